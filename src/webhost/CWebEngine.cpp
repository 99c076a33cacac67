#include "webhost/CWebEngine.h"

#include <QAction>
#include <QChildEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <utility>

#include "Log/log_helper.h"
#include "shell/MessageBoxes.h"
#include "shell/PackagedResources.h"
#include "shell/ProcessUtil.h"
#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/CustomWebEnginePage.h"

namespace ostrel_lumio {

namespace {

const char* const AndroidUserAgent =
    "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/103.0.5060.114 Mobile Safari/537.36 Edg/103.0.1264.62";

const char* const SdkScriptName = "tarnsdk";

std::function<void()>& renderExitAction()
{
    static auto* action = new std::function<void()>;
    return *action;
}

} // namespace

CWebEngine::CWebEngine(QWidget* parent) : QWebEngineView(parent)
{
    ensurePackagedResources();
    channel = new QWebChannel(this);
    pageBridge = new bridge(this);
    customPage = new CustomWebEnginePage(pageName);
    setPage(customPage);
    channel->registerObject(QStringLiteral("bridge"), pageBridge);
    customPage->setWebChannel(channel);
    customPage->setBackgroundColor(Qt::transparent);
    setAttribute(Qt::WA_TranslucentBackground);
    defaultUserAgent = QWebEngineProfile::defaultProfile()->httpUserAgent();
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QWebEngineView::renderProcessTerminated, this, &CWebEngine::onRenderProcessTerminated);
    connect(customPage, &QWebEnginePage::urlChanged, this, &CWebEngine::followDocument);
    // The end of a navigation: the Stop action turning off. Not loadFinished, which comes a turn
    // later and may follow the start of the next navigation.
    connect(customPage->action(QWebEnginePage::Stop), &QAction::changed, this, &CWebEngine::onLoadingMayHaveStopped);
}

CWebEngine::~CWebEngine()
{
    // The page outlives the view until the event loop runs; the channel goes with the view now.
    customPage->setWebChannel(nullptr);
    customPage->deleteLater();
}

QString CWebEngine::sdkScript()
{
    const QString afterStatement = QStringLiteral("\t\t\t\t\t\t  ");
    return QStringLiteral("var secScript = document.createElement(\"script\");") + afterStatement
        + QStringLiteral("secScript.setAttribute(\"type\", \"text/javascript\");") + afterStatement
        + QStringLiteral("secScript.setAttribute(\"src\", \"qrc:/scripts/tarnsdk.js\");") + afterStatement
        + QStringLiteral("document.body.insertBefore(secScript, document.body.lastChild);") + QLatin1Char(' ');
}

void CWebEngine::setRenderExitAction(std::function<void()> action)
{
    renderExitAction() = std::move(action);
}

bool CWebEngine::loadUrl(const QString& address)
{
    url = address;
    load(QUrl(address, QUrl::TolerantMode));
    injectSdkScript();
    return true;
}

QString CWebEngine::getUrl() const
{
    return url;
}

void CWebEngine::injectSdkScript()
{
    // A script run now would reach the outgoing document. A document-ready script reaches the
    // document of the load just asked for, and every later one, once each.
    QWebEngineScriptCollection& scripts = customPage->scripts();
    if (!scripts.findScript(QLatin1String(SdkScriptName)).isNull())
        return;
    QWebEngineScript script;
    script.setName(QLatin1String(SdkScriptName));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(sdkScript());
    scripts.insert(script);
}

void CWebEngine::runJavaScript(const QString& script)
{
    if (QWebEnginePage* current = page())
        current->runJavaScript(script, [](const QVariant&) {});
}

void CWebEngine::setPageName(const QString& name)
{
    pageName = name;
    pageBridge->setPageName(name);
    customPage->setPageName(name);
}

void CWebEngine::followDocument(const QUrl& address)
{
    customPage->noteShown(address);
    if (customPage->withholdsChannel())
        return;
    const bool attached = customPage->webChannel() != nullptr;
    if (showsAppDocument(address) == attached)
        return;
    if (attached)
        LogWarning("页面 %s 打开了非本应用地址，断开通道：%s", pageName.toUtf8().constData(),
                   address.toString(QUrl::RemoveQuery).toUtf8().constData());
    // Setting the channel again gives the current document a new transport.
    customPage->setWebChannel(attached ? nullptr : channel);
    // The document's connections still talk to the transport it had, or its SDK script may have
    // run before this one came: the SDK script moves them to it or connects now.
    if (!attached)
        runJavaScript(QStringLiteral("window.tarn && window.tarn.transportChanged && window.tarn.transportChanged(); 0"));
}

void CWebEngine::onLoadingMayHaveStopped()
{
    if (customPage->action(QWebEnginePage::Stop)->isEnabled())
        return;
    // A navigation that never left (a 204, a download): the document still shown gets the channel
    // back. A load from native code commits without a change of address: its document gets it now.
    if (customPage->withholdsChannel())
        customPage->noteLoadingStopped();
    followDocument(customPage->url());
}

bool CWebEngine::showsAppDocument(const QUrl& address) const
{
    // The address of a new load asked for by native code is shown before its document exists, while
    // the history's current entry is still the committed one; for a history navigation it is the
    // other way round. Only when both are the app's is the app's document shown.
    return isAppUrl(address) && isAppUrl(customPage->history()->currentItem().url());
}

bool CWebEngine::servesCall(const char* caller)
{
    const QUrl address = customPage->url();
    if (showsAppDocument(address))
        return true;
    if (address != refusedAddress) {
        refusedAddress = address;
        LogWarning("拒绝非本应用页面调用 %s: %s", caller, address.toString(QUrl::RemoveQuery).toUtf8().constData());
    }
    return false;
}

QString CWebEngine::getPageName() const
{
    return pageName;
}

void CWebEngine::registerObject(const QString& name, QObject* object)
{
    channel->registerObject(name, object);
}

bridge* CWebEngine::getBridge() const
{
    return pageBridge;
}

QWebChannel* CWebEngine::getChannel() const
{
    return channel;
}

CustomWebEnginePage* CWebEngine::getCustomPage() const
{
    return customPage;
}

void CWebEngine::setBMove(bool move)
{
    bMove = move;
}

bool CWebEngine::getBMove() const
{
    return bMove;
}

void CWebEngine::addWindowActiveListener(const QString& key, WindowActiveListener listener)
{
    windowActiveListeners.insert(key, std::move(listener));
}

void CWebEngine::notifyWindowActive(bool active)
{
    if (windowActiveListeners.isEmpty())
        return;
    const QMap<QString, WindowActiveListener> listeners = windowActiveListeners;
    for (const WindowActiveListener& listener : listeners) {
        if (listener)
            listener(active);
    }
}

bool CWebEngine::setUserAgent(const QString& kind)
{
    if (kind == QLatin1String("Android")) {
        QWebEngineProfile::defaultProfile()->setHttpUserAgent(QLatin1String(AndroidUserAgent));
        return true;
    }
    if (kind == QLatin1String("Default")) {
        restoreDefaultUserAgent();
        return true;
    }
    return false;
}

void CWebEngine::restoreDefaultUserAgent()
{
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(defaultUserAgent);
}

bool CWebEngine::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded && renderChild.isNull()) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            renderChild = static_cast<QWidget*>(child);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool CWebEngine::windowIsFixed() const
{
    return (window()->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) != 0;
}

bool CWebEngine::eventFilter(QObject* object, QEvent* event)
{
    if (object == renderChild.data()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (!windowIsFixed()) {
                pressGlobalPos = static_cast<QMouseEvent*>(event)->globalPos();
                QWidget* frame = parentWidget() ? parentWidget() : window();
                windowTopLeft = frame->frameGeometry().topLeft();
            }
            break;
        case QEvent::MouseButtonRelease:
            bMove = false;
            break;
        case QEvent::MouseMove:
            if (!windowIsFixed() && bMove)
                window()->move(windowTopLeft + (static_cast<QMouseEvent*>(event)->globalPos() - pressGlobalPos));
            break;
        case QEvent::WindowActivate:
            notifyWindowActive(true);
            break;
        case QEvent::WindowDeactivate:
            notifyWindowActive(false);
            break;
        case QEvent::Close:
            QCoreApplication::quit();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(object, event);
}

void CWebEngine::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    LogInfo("render crashed:%d %d", static_cast<int>(status), exitCode);
    showInformation(QStringLiteral("提示"), QStringLiteral("检测渲染程序退出，为了保证正常使用，请关闭其他软件并重启本应用"));
    LogInfo("重启程序");
    const std::function<void()> action = renderExitAction();
    if (action)
        action();
    else
        restartApplication();
}

} // namespace ostrel_lumio
