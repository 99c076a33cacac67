#include "modules/system/SystemUtil.h"

#include <QDebug>
#include <QMap>
#include <QMessageBox>
#include <QRect>

#include <utility>

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "shell/NativeEventFilter.h"
#include "shell/ProcessUtil.h"
#include "shell/SystemInfo.h"
#include "common/JsonObject.h"
#include "common/Settings.h"
#include "webhost/CWebEngine.h"
#include "webhost/FramelessWindow.h"
#include "webhost/PageRegistry.h"
#include "webhost/WindowHelper.h"

namespace ostrel_lumio {

namespace {

const char* const JsObjName = "SystemUtil";

std::function<void()>& restartAction()
{
    static auto* action = new std::function<void()>;
    return *action;
}

void restartProgram()
{
    const std::function<void()> action = restartAction();
    if (action) {
        action();
        return;
    }
    restartApplication();
}

// Which module registered the system-event listener of a page name, so that a module going away
// takes back only its own listener, never one a newer module registered under the same name.
QMap<QString, const SystemUtil*>& systemEventOwners()
{
    static auto* owners = new QMap<QString, const SystemUtil*>;
    return *owners;
}

} // namespace

SystemUtil::SystemUtil(QObject* parent) : SystemUtilInterface(parent)
{
    setJsObjName(QLatin1String(JsObjName));
}

SystemUtil::~SystemUtil()
{
    dropListeners();
}

void SystemUtil::setRestartAction(std::function<void()> action)
{
    restartAction() = std::move(action);
}

void SystemUtil::dropListeners()
{
    if (activeListenerView)
        activeListenerView->addWindowActiveListener(ModuleBase::getPageName(), {});
    if (closeListenerWindow)
        closeListenerWindow->setCloseCallback({});
    QMap<QString, const SystemUtil*>& owners = systemEventOwners();
    if (!systemEventKey.isEmpty() && owners.value(systemEventKey) == this) {
        NativeEventFilter::addListener(systemEventKey, {});
        owners.remove(systemEventKey);
    }
}

void SystemUtil::noticeWindowChange()
{
    // No window, no information: the page would get a text that is not JSON.
    const QString info = getWindowInfo();
    if (!info.isEmpty())
        emit onWindowChange(info);
}

void SystemUtil::emitSystemEvent(const QString& eventName)
{
    const QString info = getWindowInfo();
    if (info.isEmpty())
        return;
    JsonObject event = JsonObject::fromString(info.toUtf8().toStdString());
    event.setString("eventType", eventName.toUtf8().toStdString());
    emit onWindowChange(QString::fromStdString(event.toStyledString()));
}

void SystemUtil::setBMove(bool bMove)
{
    if (!servesCalls())
        return;
    WindowHelper::setBMove(getPageName(), bMove);
}

void SystemUtil::minWindow()
{
    if (!servesCalls())
        return;
    WindowHelper::minWindow(getPageName());
    noticeWindowChange();
}

bool SystemUtil::maxNormalWindow()
{
    if (!servesCalls())
        return false;
    const bool maximised = WindowHelper::maxNormalWindow(getPageName());
    noticeWindowChange();
    return maximised;
}

void SystemUtil::closeWindow()
{
    if (!servesCalls())
        return;
    WindowHelper::closeWindow(getPageName());
}

void SystemUtil::restart()
{
    if (!servesCalls())
        return;
    LogInfo("重启程序");
    restartProgram();
}

void SystemUtil::changeSize(int iWidth, int iHeight)
{
    if (!servesCalls())
        return;
    WindowHelper::changeSize(getPageName(), iWidth, iHeight);
    noticeWindowChange();
}

void SystemUtil::setWindowTitle(QString title)
{
    if (!servesCalls())
        return;
    WindowHelper::setWindowTitle(getPageName(), title);
}

float SystemUtil::getDpiScale()
{
    if (!servesCalls())
        return 0;
    return static_cast<float>(screenPixelRatio(screenNumberOf(WindowHelper::pageWindow(getPageName()))));
}

QString SystemUtil::getWindowInfo()
{
    if (!servesCalls())
        return QString();
    return WindowHelper::getWindowInfo(getPageName());
}

void SystemUtil::addWindowActiveListener()
{
    if (!servesCalls())
        return;
    const QString page = getPageName();
    CWebEngine* view = getPage(page);
    if (!view)
        return;
    const QPointer<SystemUtil> module(this);
    view->addWindowActiveListener(page, [module](bool) {
        if (module)
            module->noticeWindowChange();
    });
    activeListenerView = view;
}

void SystemUtil::addWindowCloseListener()
{
    if (!servesCalls())
        return;
    auto* window = qobject_cast<FramelessWindow*>(WindowHelper::pageWindow(getPageName()));
    if (!window)
        return;
    const QPointer<SystemUtil> module(this);
    const QString page = getPageName();
    window->setCloseCallback([module, page] {
        if (module)
            emit module->onWindowClose(page);
    });
    closeListenerWindow = window;
}

void SystemUtil::removeWindowCloseListener()
{
    if (!servesCalls())
        return;
    if (auto* window = qobject_cast<FramelessWindow*>(WindowHelper::pageWindow(getPageName())))
        window->setCloseCallback({});
    closeListenerWindow = nullptr;
}

void SystemUtil::addSystemEventListener()
{
    if (!servesCalls())
        return;
    const QString page = getPageName();
    if (page.isEmpty())
        return;
    const QPointer<SystemUtil> module(this);
    NativeEventFilter::addListener(page, [module](QString eventName) {
        if (module)
            module->emitSystemEvent(eventName);
    });
    systemEventOwners().insert(page, this);
    systemEventKey = page;
}

void SystemUtil::lockScreen(bool isLock)
{
    if (!servesCalls())
        return;
    WindowHelper::lockScreen(getPageName(), isLock);
    noticeWindowChange();
}

void SystemUtil::showMax()
{
    if (!servesCalls())
        return;
    WindowHelper::showMax(getPageName());
    noticeWindowChange();
}

void SystemUtil::showMin()
{
    if (!servesCalls())
        return;
    WindowHelper::showMin(getPageName());
    noticeWindowChange();
}

void SystemUtil::showNormal()
{
    if (!servesCalls())
        return;
    WindowHelper::showNormal(getPageName());
    noticeWindowChange();
}

void SystemUtil::showTopmost(bool isTopmost)
{
    if (!servesCalls())
        return;
    WindowHelper::showTopmost(getPageName(), isTopmost);
}

void SystemUtil::showFull()
{
    if (!servesCalls())
        return;
    WindowHelper::showFull(getPageName());
    noticeWindowChange();
}

void SystemUtil::show()
{
    if (!servesCalls())
        return;
    WindowHelper::show(getPageName());
    noticeWindowChange();
}

void SystemUtil::showMessageBox(QString msg)
{
    if (!servesCalls())
        return;
    const QString title = QStringLiteral("提示");
    if (isNonInteractive()) {
        showInformation(title, msg);
        return;
    }
    QMessageBox::information(WindowHelper::pageWindow(getPageName()), title, msg, QMessageBox::Yes);
}

void SystemUtil::showInTaskManager(bool isShow, QString windowState)
{
    if (!servesCalls())
        return;
    WindowHelper::showInTaskManager(getPageName(), isShow, windowState);
}

void SystemUtil::showWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::showWindowButton(getPageName(), jsonArray);
}

void SystemUtil::hideWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::hideWindowButton(getPageName(), jsonArray);
}

void SystemUtil::enableWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::enableWindowButton(getPageName(), jsonArray);
}

void SystemUtil::disableWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::disableWindowButton(getPageName(), jsonArray);
}

void SystemUtil::switchDpiScaling(bool isOpen)
{
    if (!servesCalls())
        return;
    const QString group = QStringLiteral("Config");
    const QString key = QStringLiteral("EnableDpiScaling");
    QString before;
    {
        Settings shared(appPath(SharedConfigFile));
        before = shared.value(group, key);
        if (before.isEmpty())
            before = QStringLiteral("1");
        shared.setValue(group, key, isOpen ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // High-DPI scaling is read once at start-up, so a change needs a new process.
    if (before != (isOpen ? QLatin1String("1") : QLatin1String("0")))
        restartProgram();
}

QString SystemUtil::getAvailableGeometry()
{
    if (!servesCalls())
        return QString();
    const QRect screen = realScreenInfo(screenNumberOf(WindowHelper::pageWindow(getPageName())));
    JsonObject size;
    size.setInt("width", screen.width());
    size.setInt("height", screen.height());
    const QString text = QString::fromStdString(size.toStyledString());
    qDebug().noquote() << QStringLiteral("屏幕分辨率:") + text;
    return text;
}

QString SystemUtil::getJsObjName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getJsObjName();
}

QString SystemUtil::getPageName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio
