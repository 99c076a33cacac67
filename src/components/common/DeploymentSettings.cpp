/*
 * Reads a key=value settings file once, on the first lookup, into a map keyed "Section/Key", and
 * answers lookups from that map under one mutex. The file is the one named by TARN_CONFIG when
 * that variable is set and non-empty, otherwise tarn.ini beside the executable; reload reads it
 * again.
 */
#include "common/DeploymentSettings.h"

#include <QFile>

#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace DeploymentSettings {

namespace {

struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::string, std::string> values; // "Section/Key" -> value
};

Store& store()
{
    static Store s;
    return s;
}

std::string executableFolder()
{
    char buffer[4096];
    // readlink does not terminate the buffer, so the string is built from the length it returns;
    // on failure the current folder is used.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A plain reader of our own: QSettings caches files by name within a process and can hand back
// the old values of a file rewritten in the same second.
void load(Store& s)
{
    s.values.clear();
    // Marked loaded even when the file cannot be opened, so a missing file yields the defaults
    // until reload is called.
    s.loaded = true;
    QFile file(QFile::decodeName(filePath().c_str()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QString section;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf('=');
        // A line with no '=', or one that starts with '=', is skipped. A key before any section
        // header is stored as "/Key", and a repeated key keeps its last value.
        if (equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // Example: TimeoutSeconds = "10" under [Render] is stored as "Render/TimeoutSeconds" ->
        // 10, without the quotes.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        s.values[(section + "/" + line.left(equals).trimmed()).toStdString()] = value.toStdString();
    }
}

} // namespace

std::string filePath()
{
    const char* configured = std::getenv("TARN_CONFIG");
    if (configured && *configured)
        return configured;
    return executableFolder() + "/tarn.ini";
}

std::string value(const std::string& section, const std::string& key, const std::string& defaultValue)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.loaded)
        load(s);
    const auto it = s.values.find(section + "/" + key);
    return it == s.values.end() ? defaultValue : it->second;
}

void reload()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    load(s);
}

} // namespace DeploymentSettings
