#pragma once

#include <QString>

#include <memory>

class QSettings;

// Thin accessor over an INI file through QSettings, text stored as UTF-8.
//
// Guarantees: key lookups are case-sensitive; every setValue reaches disk
// before it returns, or is logged and answered false (the file is then left
// as it was: QSettings writes a temporary file and renames it).
// Does not: report read failures (a missing value reads as "").
// Meant to live briefly on the stack; use it on one thread at a time.
class Settings {
public:
    explicit Settings(const QString& path);
    ~Settings();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The value as text, or "" when the group holds no key of exactly that name.
    QString value(const QString& group, const QString& key);
    // Writes and syncs at once. False, logged, when the file could not be written.
    bool setValue(const QString& group, const QString& key, const QString& value);

private:
    std::unique_ptr<QSettings> settings;
};
