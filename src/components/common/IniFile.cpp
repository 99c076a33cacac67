#include "common/IniFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <iostream>

#include "Log/log_helper.h"
#include "common/AtomicFile.h"

namespace {

QString nativePath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Only spaces: tabs around a value are part of it.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool startsSection(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

bool isHeaderNamed(const std::string& line, const std::string& section)
{
    if (!startsSection(line)) {
        return false;
    }
    const auto close = line.find(']');
    return close != std::string::npos && trim(line.substr(1, close - 1)) == section;
}

// Position of the key's "=" when the line holds that key, else npos. A single
// leading "#" is ignored so that commented-out defaults are still found.
std::string::size_type keyEquals(const std::string& line, const std::string& key)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
        return std::string::npos;
    }
    std::string name = trim(line.substr(0, eq));
    if (!name.empty() && name[0] == '#') {
        name = trim(name.substr(1));
    }
    return name == key ? eq : std::string::npos;
}

// A line break inside a name or value would turn the rest into lines of their own (a new section
// or key), here or in QSettings, which also ends lines at a lone CR.
bool holdsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Index of the first line after the header that starts another section.
std::size_t sectionEnd(const std::vector<std::string>& lines, std::size_t header)
{
    std::size_t i = header + 1;
    while (i < lines.size() && !startsSection(lines[i])) {
        ++i;
    }
    return i;
}

} // namespace

IniFile::IniFile(const std::string& path) : IniFile(path, true) {}

IniFile::IniFile(const std::string& path, bool load) : loaded(load), path(path)
{
    if (loaded) {
        this->load();
    }
}

IniFile::~IniFile()
{
    if (loaded && changed && !readFailed) {
        save();
    }
}

void IniFile::load()
{
    if (readLines()) {
        if (!QFileInfo::exists(nativePath(path))) {
            // NewOnly: never truncate a file that appeared meanwhile.
            QFile created(nativePath(path));
            created.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        }
        return;
    }
    std::cout << "写入配置文件失败" << std::endl;
    readFailed = true;
}

bool IniFile::readLines()
{
    linesRead = true;
    const QString file = nativePath(path);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return !QFileInfo::exists(file);
    }
    const QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        return false;
    }
    std::string::size_type start = 0;
    const std::string text = data.toStdString();
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

void IniFile::save() const
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        // Reading drops one CR before a line feed: a line that still ends in CR keeps it only
        // when written with a CR of its own.
        if (!line.empty() && line.back() == '\r') {
            text += '\r';
        }
        text += '\n';
    }
    // A failed write leaves the original in place and no temporary behind.
    std::string error;
    if (!AtomicFile::replace(path, text, &error)) {
        LogError("配置文件保存失败：%s", error.c_str());
    }
}

std::string IniFile::getValue(const std::string& section, const std::string& key,
                              const std::string& defaultValue)
{
    if (!loaded && !linesRead) {
        readLines();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isHeaderNamed(lines[i], section)) {
            continue;
        }
        const std::size_t end = sectionEnd(lines, i);
        for (std::size_t j = i + 1; j < end; ++j) {
            const auto eq = keyEquals(lines[j], key);
            if (eq != std::string::npos) {
                const std::string rest = lines[j].substr(eq + 1);
                return trim(rest.substr(0, rest.find('#')));
            }
        }
        i = end - 1;
    }
    return defaultValue;
}

bool IniFile::setValue(const std::string& section, const std::string& key, const std::string& value)
{
    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value)) {
        LogWarning("配置项含换行，不写入：[%s] %s", section.c_str(), key.c_str());
        return false;
    }
    std::size_t header = 0;
    while (header < lines.size() && !isHeaderNamed(lines[header], section)) {
        ++header;
    }
    if (header == lines.size()) {
        lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + value);
        changed = true;
        return true;
    }

    const std::size_t end = sectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto eq = keyEquals(lines[i], key);
        if (eq == std::string::npos) {
            continue;
        }
        std::string edited = lines[i].substr(0, eq + 1) + value;
        const auto note = lines[i].find('#', eq + 1);
        if (note != std::string::npos) {
            edited += lines[i].substr(note);
        }
        if (edited != lines[i]) {
            lines[i] = std::move(edited);
            changed = true;
        }
        return true;
    }

    // Keep a blank line that separates this section from the next one last.
    std::size_t at = end;
    if (end < lines.size()) {
        at = end > header + 1 ? end - 1 : header + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
    changed = true;
    return true;
}
