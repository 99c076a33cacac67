#include "webhost/Bridge.h"

#include <QRect>
#include <QSize>
#include <QUrl>

#include <cmath>
#include <limits>

#include <json/value.h>

#include "Log/log_helper.h"
#include "common/JsonObject.h"
#include "shell/CrashRecord.h"
#include "webhost/CWebEngine.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/PageText.h"
#include "webhost/RegisterFactory.h"
#include "webhost/WebviewWidget.h"

namespace ostrel_lumio {

namespace {


struct PageRequest {
    QString name;
    QString url;
    QString title;
    int width = 0;
    int height = 0;
};

// A width or height as asked: whole numbers of any size, clamped to [0, INT_MAX]; below 1,
// fractions and other types read as 0 (the default size).
int pageDimension(const Json::Value& member)
{
    if (!member.isNumeric())
        return 0;
    const double asked = member.asDouble();
    if (!(asked >= 1) || std::floor(asked) != asked)
        return 0;
    return asked >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(asked);
}

// A size larger than the window's screen is limited to its available area; 0 stays the default.
QSize limitedToScreen(int width, int height, const QRect& available)
{
    if (available.isEmpty())
        return QSize(width, height);
    return QSize(qMin(width, available.width()), qMin(height, available.height()));
}

// A page whose window exists (shown, minimised or hidden by a close) comes back normal and in
// front, in the window that holds its view.
bool showExistingWindow(CWebEngine* view)
{
    auto* window = view ? qobject_cast<WebviewWidget*>(view->window()) : nullptr;
    if (!window)
        return false;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

// Addresses that would run code in the new page's context instead of loading a page.
bool isScriptAddress(const QString& address)
{
    const QString scheme = QUrl(address.trimmed(), QUrl::TolerantMode).scheme().toLower();
    return scheme == QLatin1String("javascript") || scheme == QLatin1String("data");
}

// Why the request is refused, or "" when it may be carried out.
QString refusal(const QString& pageConfig, PageRequest& request)
{
    JsonObject config = JsonObject::fromString(pageConfig.toUtf8().toStdString());
    if (!config.value().isObject())
        return QStringLiteral("not a JSON object");
    request.name = QString::fromStdString(config.getString("name"));
    request.url = QString::fromStdString(config.getString("url"));
    request.title = boundedPageText(QString::fromStdString(config.getString("title")), "页面标题");
    request.width = pageDimension(config.value()["width"]);
    request.height = pageDimension(config.value()["height"]);
    if (request.name.isEmpty())
        return QStringLiteral("no page name");
    if (request.name == QLatin1String(HomePageName))
        return QStringLiteral("the home page cannot be opened again");
    if (isScriptAddress(request.url))
        return QStringLiteral("a javascript: or data: address");
    CWebEngine* home = getPage(QLatin1String(HomePageName));
    if (!home || home->window() == home)
        return QStringLiteral("no home page window");
    return QString();
}

} // namespace

bridge::bridge(QObject* parent) : QObject(parent) {}

bridge::~bridge() = default;

bool bridge::serves(const char* slot)
{
    // Logging may already be shut down by the crash callback.
    if (crashCallbackStarted())
        return false;
    auto* ownView = qobject_cast<CWebEngine*>(parent());
    return !ownView || ownView->servesCall(slot);
}

void bridge::setPageName(const QString& name)
{
    webPageName = name;
}

QString bridge::CallNativeFunc(QString, QString, QString)
{
    if (!serves("CallNativeFunc"))
        return QString();
    return QStringLiteral("OK");
}

int bridge::RegistModule(QString moduleName)
{
    if (!serves("RegistModule"))
        return -1;
    if (getModule(webPageName, moduleName))
        return 1;
    CWebEngine* view = getPage(webPageName);
    if (!view) {
        LogWarning("页面 %s 没有视图，不能注册模块 %s", webPageName.toUtf8().constData(),
                   moduleName.toUtf8().constData());
        return -1;
    }
    ModuleBase* module = RegisterFactory::instance()->createModule(moduleName);
    if (!module) {
        LogWarning("未知模块 %s", moduleName.toUtf8().constData());
        return -1;
    }
    module->setPageName(webPageName);
    registerModule(webPageName, moduleName, module);
    view->registerObject(moduleName, module);
    return 0;
}

void bridge::SetWebPageName(QString strWebPageName)
{
    if (!serves("SetWebPageName"))
        return;
    webPageName = strWebPageName;
}

QString bridge::GetWebPageName()
{
    if (!serves("GetWebPageName"))
        return QString();
    return webPageName;
}

bool bridge::CreateNewPage(QString pageConfig)
{
    if (!serves("CreateNewPage"))
        return false;
    PageRequest request;
    const QString reason = refusal(pageConfig, request);
    if (!reason.isEmpty()) {
        LogWarning("拒绝创建页面 %s: %s", request.name.toUtf8().constData(), reason.toUtf8().constData());
        return false;
    }
    if (showExistingWindow(getPage(request.name)))
        return true;
    // A registered name without a window keeps its view; the new window shows that one.
    createPage(request.name, request.url);
    QWidget* homeWindow = getPage(QLatin1String(HomePageName))->window();
    auto* window = new WebviewWidget(request.name, homeWindow);
    window->initWindowIcon();
    window->setWindowTitle(request.title);
    const QSize size = limitedToScreen(request.width, request.height, window->availableScreenGeometry());
    window->init(size.width(), size.height());
    return true;
}

bool bridge::ClosePage(QString name)
{
    if (!serves("ClosePage"))
        return false;
    CWebEngine* view = getPage(name);
    if (!view || view->window() == view)
        return false;
    view->window()->close();
    return true;
}

} // namespace ostrel_lumio
