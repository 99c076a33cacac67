/*
 * Implements the module factory and the start-up of configured pages. addCreator fills a table of
 * JavaScript names to creators, and createModule calls the creator for a name, turning its
 * exceptions into null. initPages goes through the app configuration. For each named page it picks
 * a start address with startUrl, records that address's origin and creates and registers the view.
 * startUrl reads the -serve option and appends the suffix from setUrlSuffix, so that suffix must
 * be set before initPages.
 */
#include "webhost/RegisterFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <exception>

#include "Log/log_helper.h"
#include "shell/AppPackage.h"
#include "shell/Arguments.h"
#include "webhost/AppOrigins.h"
#include "webhost/CWebEngine.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"

namespace ostrel_lumio {

namespace {

bool isWebAddress(const QString& entry)
{
    return entry.startsWith(QLatin1String("http://")) || entry.startsWith(QLatin1String("https://"));
}

// "qrc:/app/index.html" names the resource ":/app/index.html".
bool resourceExists(const QString& entry)
{
    QString resource = entry;
    resource.remove(QStringLiteral("qrc"));
    return QFile::exists(resource);
}

} // namespace

RegisterFactory::RegisterFactory() : QObject(nullptr) {}

RegisterFactory* RegisterFactory::instance()
{
    // Never destroyed: views and modules may still be released after main returns.
    static RegisterFactory* factory = new RegisterFactory;
    return factory;
}

void RegisterFactory::addCreator(const QString& jsName, Creator creator)
{
    if (creator)
        creators.insert(jsName, std::move(creator));
    else
        creators.remove(jsName);
}

bool RegisterFactory::hasCreator(const QString& jsName) const
{
    return creators.contains(jsName);
}

void RegisterFactory::setUrlSuffix(const QString& suffix)
{
    urlSuffix = suffix;
}

QString RegisterFactory::getUrlSuffix() const
{
    return urlSuffix;
}

QString RegisterFactory::startUrl(const QStringList& urls) const
{
    QString start;
    for (const QString& entry : urls) {
        if (isWebAddress(entry)) {
            start = entry;
            break;
        }
        if (entry.startsWith(QLatin1String("qrc:"))) {
            // A later entry may still replace a qrc: address whose resource is missing.
            start = entry;
            if (resourceExists(entry))
                break;
            continue;
        }
        // A relative path is resolved against the working directory.
        const QString path = QDir(entry).absolutePath();
        if (QFileInfo(path).isFile()) {
            // The view takes addresses, not paths.
            start = QUrl::fromLocalFile(path).toString();
            break;
        }
    }
    // -serve replaces whatever the list gave, even an empty result.
    const QString serve = argumentValue(QStringLiteral("serve"));
    if (!serve.isEmpty())
        start = serve;
    // The suffix is appended even when no address was found.
    return start + urlSuffix;
}

bool RegisterFactory::initPages(const QString& appName)
{
    Q_UNUSED(appName);
    const AppConfig config = appConfig();
    if (config.webPages.isEmpty()) {
        LogError("未配置启动页面信息");
        return false;
    }
    try {
        for (const WebPageConfig& page : config.webPages) {
            if (page.webName.isEmpty()) {
                LogError("当前页面名称为空");
                continue;
            }
            const QString address = startUrl(page.urls);
            // The origin is recorded before the view is created, so it is already known when the
            // view loads its address.
            addAppOrigin(address);
            // A page name configured twice keeps its first view.
            createPage(page.webName, address);
        }
    } catch (const std::exception& error) {
        LogError("创建页面失败: %s", error.what());
        return false;
    } catch (...) {
        LogError("创建页面失败");
        return false;
    }
    return true;
}

ModuleBase* RegisterFactory::createModule(const QString& jsName)
{
    // An unknown name gives an empty Creator, hence null.
    const Creator creator = creators.value(jsName);
    if (!creator)
        return nullptr;
    try {
        return creator();
    } catch (const std::exception& error) {
        LogError("创建模块失败 %s: %s", jsName.toUtf8().constData(), error.what());
    } catch (...) {
        LogError("创建模块失败 %s", jsName.toUtf8().constData());
    }
    return nullptr;
}

} // namespace ostrel_lumio
