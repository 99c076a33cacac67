/*
 * Turns the desktop's native power, session and system-command messages into the shell's events.
 * nativeEventFilter picks out the three message kinds, and the handlers below update the
 * process-wide sleep and lock flags and pass an event name to every registered listener. Listeners
 * and the home-window lookup live in function-local statics, so they exist before the first
 * registration. A resume from sleep also leads to the one-time prompt and restart in wakeUp.
 */
#include "shell/NativeEventFilter.h"

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/MessageBoxes.h"
#include "shell/ProcessUtil.h"
#include "platform/PowerEvents.h"

#include <QMap>
#include <QWidget>

namespace {

using Listeners = QMap<QString, std::function<void(QString)>>;

Listeners& listeners()
{
    static Listeners map;
    return map;
}

std::function<QWidget*()>& homeWindowLookup()
{
    static std::function<QWidget*()> lookup;
    return lookup;
}

// Set before the prompt is shown, so the box's nested event loop cannot run the prompt and restart
// a second time; it is never cleared, since restartApplication does not return.
bool wokenUp = false;

QWidget* homeWindow()
{
    // Null when no lookup was registered or when the lookup finds no window.
    return homeWindowLookup() ? homeWindowLookup()() : nullptr;
}

QString firstPageTitle()
{
    // An empty title when no web page is configured, so the prompt ends with its fixed text.
    const QList<WebPageConfig> pages = appConfig().webPages;
    return pages.isEmpty() ? QString() : pages.first().title;
}

// The box runs a nested event loop: a second resume that arrives meanwhile only notifies.
void wakeUp()
{
    if (wokenUp)
        return;
    wokenUp = true;
    QWidget* window = homeWindow();
    LogInfo("从睡眠中唤醒");
    if (window)
        showInformation(QStringLiteral("提示"),
                        QStringLiteral("检测到您的电脑进入睡眠模式，为了保证学习数据的同步，需要刷新") + firstPageTitle());
    LogInfo("重启程序");
    restartApplication();
}

void powerBroadcast(std::uintptr_t event)
{
    if (event == platform::PbtApmSuspend) {
        LogInfo("进入睡眠");
        setSystemSlept(true);
        NativeEventFilter::notifyListeners(QStringLiteral("sleep"));
    } else if (event == platform::PbtApmResumeAutomatic) {
        // Listeners hear "awake" while the slept flag is still set; the flag is cleared just
        // before wakeUp, which ends in a restart.
        NativeEventFilter::notifyListeners(QStringLiteral("awake"));
        setSystemSlept(false);
        wakeUp();
    }
}

void sessionChange(std::uintptr_t change)
{
    if (change == platform::WtsSessionLock) {
        LogInfo("进入锁屏");
        setSystemLocked(true);
        NativeEventFilter::notifyListeners(QStringLiteral("screenLock"));
    } else if (change == platform::WtsSessionUnlock) {
        LogInfo("解锁屏幕");
        setSystemLocked(false);
        NativeEventFilter::notifyListeners(QStringLiteral("screenUnlock"));
    }
}

void systemCommand(std::uintptr_t command)
{
    if (command == platform::ScScreenSave) {
        LogInfo("进入屏保");
        NativeEventFilter::notifyListeners(QStringLiteral("screenSave"));
    }
}

} // namespace

NativeEventFilter* NativeEventFilter::instance()
{
    static NativeEventFilter filter;
    // Runs on every call to instance, not only on the first one.
    platform::watchPowerEvents();
    return &filter;
}

void NativeEventFilter::addListener(const QString& key, std::function<void(QString)> listener)
{
    listeners().insert(key, std::move(listener));
}

void NativeEventFilter::notifyListeners(const QString& eventName)
{
    if (listeners().isEmpty())
        return;
    const Listeners copy = listeners();
    for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
        if (it.value())
            it.value()(eventName);
    }
}

void NativeEventFilter::setHomeWindowLookup(std::function<QWidget*()> lookup)
{
    homeWindowLookup() = std::move(lookup);
}

NativeEventFilter::NativeEventFilter() = default;

NativeEventFilter::~NativeEventFilter() = default;

bool NativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    // Only these two message types carry a platform::NativeMessage; for any other type the pointer
    // is not read.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return false;
    const auto* msg = static_cast<const platform::NativeMessage*>(message);
    if (!msg)
        return false;
    switch (msg->message) {
    case platform::WmPowerBroadcast:
        powerBroadcast(msg->wParam);
        break;
    case platform::WmWtsSessionChange:
        sessionChange(msg->wParam);
        break;
    case platform::WmSysCommand:
        systemCommand(msg->wParam);
        break;
    default:
        break;
    }
    return false;
}
