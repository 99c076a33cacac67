// INI files on disk as users and other programs leave them, read and edited through IniFile and
// Settings. The bytes split at '\0' into the file's text, a section (group), a key, a value and a
// second key. A write either reads back the same (through the same object and from the file it
// leaves behind) or, for IniFile, is refused for a line break and leaves the file as it was; an
// edit changes no other key's value.
#include <cstdio>
#include <string>

#include <QFile>
#include <QFileInfo>

#include "FuzzSupport.h"
#include "common/IniFile.h"
#include "common/Settings.h"

namespace {

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

void writeFile(const std::string& path, const std::string& content) {
    QFile file(QString::fromStdString(path));
    fuzzRequire(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "INI file opens for writing");
    file.write(content.data(), static_cast<qint64>(content.size()));
}

bool holdsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool trimmed(const std::string& text) {
    return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

// Names the line syntax can hold as they are: a section name ends at the first "]", a key at the
// first "=", both lose surrounding spaces, a line that starts with "[" is a header and a single
// "#" before a key is skipped. Every caller names its section and key by a constant of this kind.
bool plainNames(const std::string& section, const std::string& key) {
    return trimmed(section) && section.find(']') == std::string::npos && trimmed(key) &&
           key.find('=') == std::string::npos && (key.empty() || (key[0] != '#' && key[0] != '['));
}

// A value ends at the first "#" and loses surrounding spaces (page text stored this way does too).
bool representable(const std::string& section, const std::string& key, const std::string& value) {
    return plainNames(section, key) && trimmed(value) && value.find('#') == std::string::npos;
}

const char* const Missing = "\x01missing";

void checkIniFile(const std::string& path, const std::string& content, const std::string& section,
                  const std::string& key, const std::string& value, const std::string& otherKey) {
    writeFile(path, content);
    std::string otherBefore;
    {
        // Read-only: never rewrites the file, whatever is looked up.
        IniFile reader(path, false);
        reader.getValue(section, key, Missing);
        otherBefore = reader.getValue(section, otherKey, Missing);
    }
    fuzzRequire(fileBytes(path) == content, "a read-only IniFile leaves the file as it was");

    const bool refused = holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value);
    {
        IniFile editor(path);
        fuzzRequire(editor.getValue(section, otherKey, Missing) == otherBefore, "loading reads what a reader reads");
        const std::string before = editor.getValue(section, key, Missing);
        const bool stored = editor.setValue(section, key, value);
        fuzzRequire(stored == !refused, "setValue refuses exactly the line breaks");
        if (refused) {
            fuzzRequire(editor.getValue(section, key, Missing) == before, "a refused write changes nothing");
        } else if (representable(section, key, value)) {
            fuzzRequire(editor.getValue(section, key, Missing) == value, "the write reads back at once", value);
        }
        if (otherKey != key && plainNames(section, key)) {
            fuzzRequire(editor.getValue(section, otherKey, Missing) == otherBefore, "the write keeps other keys");
        }
    }
    if (refused) {
        fuzzRequire(fileBytes(path) == content, "a refused write leaves the file as it was");
        return;
    }
    IniFile reader(path, false);
    if (representable(section, key, value)) {
        fuzzRequire(reader.getValue(section, key, Missing) == value, "the write reads back from the file", value);
    }
    if (otherKey != key && plainNames(section, key)) {
        fuzzRequire(reader.getValue(section, otherKey, Missing) == otherBefore, "the file keeps other keys",
                    otherBefore);
    }
}

// QSettings takes "/" and "\" in a key as group separators and has no empty key; anything else
// is escaped on the way to the file.
void checkSettings(const std::string& path, const std::string& content, const QString& group, const QString& key,
                   const QString& value) {
    writeFile(path, content);
    {
        Settings reader(QString::fromStdString(path));
        reader.value(group, key);
    }
    fuzzRequire(fileBytes(path) == content, "reading Settings leaves the file as it was");
    {
        Settings settings(QString::fromStdString(path));
        fuzzRequire(settings.setValue(group, key, value), "Settings::setValue is always true");
    }
    if (key.isEmpty() || key.contains('/') || key.contains('\\')) {
        return;
    }
    Settings again(QString::fromStdString(path));
    fuzzRequire(again.value(group, key) == value, "a Settings write reads back from the file", value.toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static const std::string iniPath = fuzzFolder() + "/Config.ini";
    static const std::string settingsPath = fuzzFolder() + "/Settings.ini";

    FuzzParts parts(data, size);
    const std::string content = parts.next();
    const std::string section = parts.next();
    const std::string key = parts.next();
    const std::string value = parts.next();
    const std::string otherKey = parts.next();

    checkIniFile(iniPath, content, section, key, value, otherKey);
    checkSettings(settingsPath, content, QString::fromUtf8(section.c_str()), QString::fromUtf8(key.c_str()),
                  QString::fromUtf8(value.c_str()));
    QFile::remove(QString::fromStdString(iniPath));
    QFile::remove(QString::fromStdString(settingsPath));
    return 0;
}
