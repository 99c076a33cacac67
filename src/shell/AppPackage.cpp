#include "shell/AppPackage.h"

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/RccCheck.h"
#include "Log/log_helper.h"
#include "common/JsonObject.h"
#include "common/StringUtil.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QResource>
#include <QSaveFile>

#include <mutex>

namespace {

std::mutex configMutex;
AppConfig keptConfig;

// What the last loadAppResource registered, or why it registered nothing (GUI thread).
QString registeredPackage;
QString registrationProblem;

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QStringList stringElements(JsonObject& json, const char* key)
{
    QStringList list;
    std::vector<JsonObject*> elements = json.getArray(key);
    for (JsonObject* element : elements) {
        list << fromUtf8(element->asString());
    }
    JsonObject::freeList(elements);
    return list;
}

void parseWebPageConfig(JsonObject& page, AppConfig& config)
{
    WebPageConfig web;
    web.webName = fromUtf8(page.getString("webName"));
    web.title = fromUtf8(page.getString("title"));
    web.height = page.getInt("height");
    web.width = page.getInt("width");
    web.framelessWindow = page.getBool("framelessWindow");
    web.urls = stringElements(page, "url");
    config.webPages << web;
}

bool isEmpty(const AppConfig& config)
{
    return config.version.isEmpty() && config.webPages.isEmpty();
}

// Image names come from the package: they must not leave the image folder.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && !name.contains(QLatin1String(".."));
}

// Streams `source` into `target`, which is renamed into place only by commit.
bool copyInto(const QString& source, QSaveFile& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = in.read(buffer, sizeof buffer);
        if (read < 0) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        if (target.write(buffer, read) != read) {
            return false;
        }
    }
}

// QSaveFile links its finished copy under "<name>.XXXXXX" (six letters) before renaming it over
// the target; a process killed between the two leaves that copy, which nothing reads and
// nothing else would remove. A live writer's copy exists only for the moment between the two.
void removeAbandonedCopies(const QString& destination)
{
    const QFileInfo target(destination);
    const QRegularExpression copyName("^" + QRegularExpression::escape(target.fileName()) + "\\.[A-Za-z]{6}$");
    QDir folder = target.absoluteDir();
    const QStringList names = folder.entryList({target.fileName() + ".*"}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (copyName.match(name).hasMatch() && folder.remove(name)) {
            LogInfo("removed an abandoned temporary copy: %s", toNativeStdString(folder.filePath(name)).c_str());
        }
    }
}

bool replaceWithCopy(const QString& source, const QString& destination)
{
    removeAbandonedCopies(destination);
    QSaveFile target(destination);
    return copyInto(source, target) && target.commit();
}

// Registers the package at `path` once it has passed the check: Qt's loader trusts every offset
// in the file. "" when registered, else why not.
QString registerPackage(const QString& path)
{
    if (path.isEmpty()) {
        return QStringLiteral("none named");
    }
    const QString problem = rccFileProblem(path);
    if (!problem.isEmpty()) {
        LogWarning("应用包无效：%s：%s", toNativeStdString(path).c_str(), problem.toUtf8().constData());
        return problem;
    }
    return QResource::registerResource(path) ? QString() : QStringLiteral("refused by Qt's resource loader");
}

} // namespace

bool loadAppResource()
{
    QString main = rccPath();
    QString backup;
    if (main.isEmpty() || !QFileInfo(main).isFile()) {
        main = appPath(AppRccFile);
        backup = appPath(BackupRccFile);
    }
    registeredPackage = main;
    registrationProblem.clear();
    const QString mainProblem = registerPackage(main);
    if (!mainProblem.isEmpty()) {
        LogError("加载程序资源失败,试图加载备份资源...");
        registeredPackage = backup;
        const QString backupProblem = registerPackage(backup);
        if (!backupProblem.isEmpty()) {
            LogError("加载程序备份资源失败 ");
            registeredPackage.clear();
            registrationProblem = QStringLiteral("%1: %2; backup %3: %4")
                                      .arg(main, mainProblem, backup.isEmpty() ? QStringLiteral("-") : backup,
                                           backupProblem);
        }
    }
    copyAppImages();
    // The success line names the package that is in use; with none there is no success to tell.
    if (!registeredPackage.isEmpty())
        LogError("加载资源成功：%s", toNativeStdString(registeredPackage).c_str());
    return true;
}

void copyAppImages()
{
    const QString folder = ensuredAppPath(AppImageDir);
    if (!directoryExists(folder)) {
        return;
    }
    const QString name = appName();
    QStringList images = appConfig().extraImgs;
    images << name + ".ico" << QStringLiteral("splashScreen.png");
    for (const QString& image : images) {
        if (!isPlainFileName(image)) {
            LogWarning("跳过无效的图片名称：%s", toNativeStdString(image).c_str());
            continue;
        }
        const QString source = QString(":%1/appImg/%2").arg(name, image);
        if (!QFile::exists(source)) {
            continue;
        }
        // Into a temporary name first: a copy that fails keeps the old image.
        const QString target = folder + image;
        if (!replaceWithCopy(source, target)) {
            LogWarning("复制图片失败：%s", toNativeStdString(target).c_str());
        }
    }
}

QString appPackageProblem()
{
    if (registeredPackage.isEmpty()) {
        return QStringLiteral("no usable app package: ") + registrationProblem;
    }
    if (appConfig().webPages.isEmpty()) {
        return QStringLiteral("the app package %1 configures no page (webPages of config.json)").arg(registeredPackage);
    }
    return QString();
}

AppConfig appConfig()
{
    {
        std::lock_guard<std::mutex> lock(configMutex);
        if (!isEmpty(keptConfig)) {
            return keptConfig;
        }
    }
    QString file = QStringLiteral(":config.json");
    if (!QFile::exists(file)) {
        file = QString(":%1/config.json").arg(appName());
    }
    QFile in(file);
    if (!in.exists() || !in.open(QIODevice::ReadOnly)) {
        return AppConfig();
    }
    const AppConfig config = parseAppConfig(in.readAll().toStdString());

    std::lock_guard<std::mutex> lock(configMutex);
    if (isEmpty(keptConfig)) {
        keptConfig = config;
    }
    return keptConfig;
}

AppConfig parseAppConfig(const std::string& text)
{
    JsonObject json = JsonObject::fromString(text);
    if (json.isNull()) {
        LogError("解析配置失败");
        return AppConfig();
    }
    AppConfig config;
    config.version = fromUtf8(json.getString("version"));
    config.extraImgs = stringElements(json, "extraImgs");
    std::vector<JsonObject*> pages = json.getArray("webPages");
    for (JsonObject* page : pages) {
        parseWebPageConfig(*page, config);
    }
    JsonObject::freeList(pages);
    return config;
}

bool updateRccFile(const QString& path)
{
    const QString destination = appPath(AppRccFile);
    qDebug().noquote() << QString("rcc升级：src：%1 dest:%2").arg(path, destination);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qDebug().noquote() << "指定的rcc资源不存在";
        return false;
    }
    // A damaged package would replace a working one and, at the next update, its backup too.
    const QString problem = rccFileProblem(path);
    if (!problem.isEmpty()) {
        LogWarning("rcc升级失败，应用包无效：%s：%s", toNativeStdString(path).c_str(), problem.toUtf8().constData());
        return false;
    }

    // The new package is complete beside the target before anything else changes.
    removeAbandonedCopies(destination);
    QSaveFile target(destination);
    if (!copyInto(path, target)) {
        LogWarning("rcc升级失败，无法写入：%s", toNativeStdString(destination).c_str());
        return false;
    }
    if (QFileInfo(destination).isFile()) {
        const QString backup = appPath(BackupRccFile);
        if (!ensureDirectory(QFileInfo(backup).absolutePath()) || !replaceWithCopy(destination, backup)) {
            LogWarning("rcc升级失败，无法备份：%s", toNativeStdString(backup).c_str());
            target.cancelWriting();
            return false;
        }
    }
    // A rename: the registered (memory-mapped) package keeps its old file.
    if (!target.commit()) {
        LogWarning("rcc升级失败，无法替换：%s", toNativeStdString(destination).c_str());
        return false;
    }
    return true;
}
