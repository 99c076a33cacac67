#include "modules/system/ScreenShotFolder.h"

#include <QStandardPaths>

#include <string>
#include <vector>

#include "database/CacheDatabase.h"

namespace {

QString customValue(const char* section, const char* key)
{
    std::string error;
    const std::vector<components_database::DbCustomData> rows = components_database::QueryCustomData(section, key, &error);
    return rows.empty() ? QString() : QString::fromStdString(rows.front().value);
}

} // namespace

QString screenShotFolder()
{
    // A name with a slash or a dot name would put pictures (and allowed deletions) outside "Dir".
    const QString name = customValue("ScreenShot", "FolderName");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return QString();
    QString folder = customValue("ScreenShot", "Dir");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return folder + QLatin1Char('/') + name;
}
