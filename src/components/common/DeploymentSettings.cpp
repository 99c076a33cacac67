#include "common/DeploymentSettings.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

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
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void load(Store& s)
{
    s.values.clear();
    QSettings settings(QFile::decodeName(filePath().c_str()), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (const QString& key : settings.allKeys())
        s.values[key.toStdString()] = settings.value(key).toString().toStdString();
    s.loaded = true;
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
