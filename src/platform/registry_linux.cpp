/*
 * Stands in for registry keys with INI-style files, one per root and view, in a folder taken from
 * TARN_REGISTRY_DIR or else under the user's config location. A RegistryKey reads its file once,
 * in its constructor, and keeps every name=value line whose group/name path lies under the
 * requested key, stored relative to that key. subkeys() and value() then only consult that map.
 * Backslashes and slashes count alike, and empty path segments are dropped.
 */
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

namespace platform {

namespace {

QString normalizedPath(QString path)
{
    // "\\Software\\\\Foo\\" becomes "Software/Foo".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

QString unquoted(QString text)
{
    text = text.trimmed();
    // Only a matching pair of outer quotes is removed: "\"a b\"" gives "a b", and a lone quote
    // stays.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

QString registryFile(const QString& root, RegistryView view)
{
    // Root "HKCU" with Bits32 gives "<folder>HKCU.32.ini"; every other view uses ".64.ini".
    return registryFolder() + root + (view == RegistryView::Bits32 ? ".32.ini" : ".64.ini");
}

} // namespace

QString registryFolder()
{
    QString folder = qEnvironmentVariable("TARN_REGISTRY_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tarn/registry";
    // The trailing slash lets registryFile append the root directly.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

RegistryKey::RegistryKey(const QString& root, RegistryView view, const QString& path)
{
    QFile file(registryFile(root, view));
    // A missing or unreadable file leaves the key with no values.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString key = normalizedPath(path);
    // The slash keeps key "Soft" from matching "Software/x"; an empty path takes the whole file.
    const QString prefix = key.isEmpty() ? key : key + QLatin1Char('/');
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString group;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = normalizedPath(line.mid(1, line.size() - 2));
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // A line with no '=' or with '=' first has no name and is skipped.
        if (equals <= 0)
            continue;
        const QString name = normalizedPath(line.left(equals).trimmed());
        if (name.isEmpty())
            continue;
        const QString full = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        // Key "Software/Foo", group "Software/Foo/Bar" and name "Size" are stored as "Bar/Size".
        if (full.startsWith(prefix))
            values.insert(full.mid(prefix.size()), unquoted(line.mid(equals + 1)));
    }
}

QStringList RegistryKey::subkeys() const
{
    QSet<QString> names;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        // Names with no slash are values of this key itself; "Bar/Size" and "Bar/Baz/X" both yield
        // "Bar", once.
        const int slash = entry.key().indexOf(QLatin1Char('/'));
        if (slash > 0)
            names.insert(entry.key().left(slash));
    }
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted;
}

QString RegistryKey::value(const QString& name) const
{
    // The name is normalized like the stored names, so "Bar\\Size" finds "Bar/Size".
    return values.value(normalizedPath(name));
}

} // namespace platform
