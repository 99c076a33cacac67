#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Read-only stand-in for the Windows registry: one INI file per root and view in the registry
// folder, named "<root>.32.ini" or "<root>.64.ini" (HKEY_LOCAL_MACHINE.32.ini, ...). A group is
// a key path below the root written with "/" for "\", e.g.
//   [SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Google Chrome]
//   DisplayName=Google Chrome
//   InstallLocation=/opt/google/chrome
// The folder is TARN_REGISTRY_DIR, else $XDG_CONFIG_HOME/tarn/registry/.
//
// Guarantees: a key reads its file once, when it is opened. Subkeys come in ascending order, as
// QSettings lists them. A value is read whole, as the text after the first "=" with surrounding
// blanks and one pair of surrounding double quotes removed (commas stay: "a, b" is one text).
// Key paths and value names compare exactly (case-sensitive); "\" and "/" both separate keys.
// A missing or unreadable file is an empty key; lines that are no group and no value are skipped.
// Does not: write anything, or follow later changes of the file.
// Reentrant; any thread.
namespace platform {

enum class RegistryView { Bits32, Bits64 };

// The folder of the registry files, ending with "/".
QString registryFolder();

class RegistryKey {
public:
    // root: "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"; path below the root.
    RegistryKey(const QString& root, RegistryView view, const QString& path);

    // The names of the key's direct subkeys, ascending.
    QStringList subkeys() const;
    // The value `name`, which may lead through subkeys ("Google Chrome/DisplayName"); "" when
    // missing.
    QString value(const QString& name) const;

private:
    QMap<QString, QString> values; // by path relative to this key
};

} // namespace platform
