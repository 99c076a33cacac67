/*
 * Carries out window requests from pages. Each public function finds the top-level widget of the
 * view registered under a page name and changes its state, flags, size, title or size limits,
 * checking the application's screen lock in some of them. The anonymous-namespace helpers wrap Qt
 * flag changes so that a window Qt hides on such a change is shown again, and so that clearing the
 * tool type never turns a parented window into a child. Ending the program goes through a
 * replaceable closer. The only lasting state is that closer and the keyboard hook.
 */
#include "webhost/WindowHelper.h"

#include <QDebug>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QSysInfo>
#include <QWidget>

#include <json/value.h>

#include <utility>

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/ProcessUtil.h"
#include "shell/SystemInfo.h"
#include "shell/WindowsKeyboardHook.h"
#include "common/JsonObject.h"
#include "webhost/CWebEngine.h"
#include "webhost/FramelessWindow.h"
#include "webhost/PageRegistry.h"
#include "webhost/PageText.h"
#include "webhost/WebviewWidget.h"

namespace WindowHelper {

namespace {

// Large enough to mean "no limit" to every window manager (Qt's own limit is far larger).
constexpr int FreeMaximumSide = 99999;
// The minimum size that enableWindowButton restores when it frees a window's size limits.
constexpr int FreeMinimumSide = 10;

std::function<void()>& programCloser()
{
    // Allocated once and never deleted, so the function object stays valid through static
    // destruction at exit.
    static auto* closer = new std::function<void()>;
    return *closer;
}

void endProgram()
{
    // Taken as a copy, so a closer that calls setProgramCloser while running does not destroy
    // itself. An empty closer falls back to closeProgram.
    const std::function<void()> closer = programCloser();
    if (closer) {
        closer();
        return;
    }
    closeProgram();
}

// Made by the first lockScreen and kept for the rest of the process.
WindowsKeyboardHook* keyboardHook()
{
    static auto* hook = new WindowsKeyboardHook;
    return hook;
}

// Windows 8 and 8.1 leave the tool flag as it is (their taskbar treats tool windows apart).
bool keepsToolFlag()
{
    const QString version = QSysInfo::productVersion();
    // productVersion is compared as text, so only exactly "8" and "8.1" match.
    return version == QLatin1String("8") || version == QLatin1String("8.1");
}

// Qt hides a window whose flags change; the page did not ask for that.
void applyFlags(QWidget* window, Qt::WindowFlags flags)
{
    // Unchanged flags skip setWindowFlags altogether, so no hide-and-show happens.
    if (flags == window->windowFlags())
        return;
    const bool wasVisible = window->isVisible();
    window->setWindowFlags(flags);
    // Shown again only when it was visible before, so a hidden window stays hidden.
    if (wasVisible && !window->isVisible())
        window->show();
}

void setFlag(QWidget* window, Qt::WindowType flag, bool on)
{
    applyFlags(window, on ? window->windowFlags() | flag : window->windowFlags() & ~Qt::WindowFlags(flag));
}

// Qt::Tool shares its bits with Qt::Window: clearing it bit by bit would turn a window with a
// parent into a child widget, so the window type goes back to a plain window instead.
void setToolFlag(QWidget* window, bool on)
{
    Qt::WindowFlags flags = window->windowFlags();
    // Turning the tool flag off changes only a window whose type is exactly Tool. It keeps its
    // other flags and becomes a plain Window.
    if (on)
        flags |= Qt::Tool;
    else if ((flags & Qt::WindowType_Mask) == Qt::Tool)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Window;
    applyFlags(window, flags);
}

void addState(QWidget* window, Qt::WindowState state)
{
    window->setWindowState(window->windowState() | state);
}

QRect availableGeometry(const QWidget* window)
{
    // A FramelessWindow answers for itself. Other windows use the screen at their screen index,
    // the primary screen when that index is out of range, and an empty rect when there is no
    // screen.
    if (const auto* frameless = qobject_cast<const FramelessWindow*>(window))
        return frameless->availableScreenGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = screenNumberOf(window);
    if (index >= 0 && index < screens.size())
        return screens.at(index)->availableGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry() : QRect();
}

// The texts of a JSON array's elements ("" for an element that is not text); false when the text
// is not a JSON array.
bool buttonNames(const QString& jsonArray, QStringList& names)
{
    // Names are appended to the caller's list, not put in its place, and each one is also logged.
    const JsonObject parsed = JsonObject::fromString(jsonArray.toUtf8().toStdString());
    const Json::Value& array = parsed.value();
    if (!array.isArray())
        return false;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const Json::Value& element = array[i];
        names << (element.isString() ? QString::fromStdString(element.asString()) : QString());
        qDebug().noquote() << names.last();
    }
    return true;
}

QString stateName(Qt::WindowStates state)
{
    // Checked in this order, so a window both minimised and maximised reports "min", and one both
    // maximised and full screen reports "max".
    if (state & Qt::WindowMinimized)
        return QStringLiteral("min");
    if (state & Qt::WindowMaximized)
        return QStringLiteral("max");
    if (state & Qt::WindowFullScreen)
        return QStringLiteral("full");
    return QStringLiteral("normal");
}

} // namespace

QWidget* pageWindow(const QString& pageName)
{
    ostrel_lumio::CWebEngine* view = getPage(pageName);
    if (!view)
        return nullptr;
    // A view without a parent widget is its own window. That counts as no window, so operations on
    // a page whose view was never placed do nothing.
    QWidget* window = view->window();
    return window == view ? nullptr : window;
}

void setNativeStyle(QWidget* window, bool on)
{
    auto* frameless = qobject_cast<FramelessWindow*>(window);
    if (!frameless)
        return;
    // The configured mode is resolved against the running system. Border and margins change only
    // when the result is NativeMode.
    const int mode = FramelessWindow::effectiveWindowMode(frameless->windowMode(), QSysInfo::productType(),
                                                          QSysInfo::productVersion());
    if (mode != FramelessWindow::NativeMode)
        return;
    frameless->setResizeBorderEnabled(on);
    // Off leaves a 1-pixel margin on each side; on removes it.
    const int margin = on ? 0 : 1;
    frameless->setContentsMargins(margin, margin, margin, margin);
}

void setBMove(const QString& pageName, bool bMove)
{
    QWidget* window = pageWindow(pageName);
    // Nothing happens while the screen is locked. The page is known to be registered here because
    // pageWindow found its view.
    if (!window || isAppLocked())
        return;
    getPage(pageName)->setBMove(bMove);
    // With two or more screens, letting the page move the window takes away the native resize band
    // and restores the 1-pixel margin; forbidding moves gives the band back.
    if (QGuiApplication::screens().size() >= 2)
        setNativeStyle(window, !bMove);
}

void minWindow(const QString& pageName)
{
    if (QWidget* window = pageWindow(pageName)) {
        window->show();
        window->showMinimized();
    }
}

bool maxNormalWindow(const QString& pageName)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return false;
    // While locked, the window is left alone and true is reported as if it were maximised.
    if (isAppLocked())
        return true;
    // Toggles: a maximised window goes to the normal state, any other to maximised, and the result
    // tells which one it became.
    const Qt::WindowState next = window->isMaximized() ? Qt::WindowNoState : Qt::WindowMaximized;
    window->setWindowState(next);
    return next == Qt::WindowMaximized;
}

void closeWindow(const QString& pageName)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return;
    // The home page always ends the program, never just its own window; while the screen is locked
    // the request is ignored.
    if (pageName == QLatin1String(HomePageName)) {
        if (isAppLocked())
            return;
        LogInfo("关闭窗口");
        endProgram();
        return;
    }
    // The last registered page ends the program instead of only closing its window.
    if (getAllPages().size() == 1) {
        endProgram();
        return;
    }
    // A close listener keeps the window open; the page goes all the same.
    window->close();
    removePage(pageName);
}

QSize fittedSize(const QSize& available, int width, int height)
{
    const int availableWidth = available.width();
    const int availableHeight = available.height();
    const bool fits = availableWidth >= width && availableHeight >= height;
    if (fits || availableWidth <= 0 || availableHeight <= 0)
        return QSize(width, height);
    // Example: 2000×800 on 1920×1040 does not fit, giving 1820 × (1040 − 104000 / 1920) = 1820 ×
    // (1040 − 54) = 1820 × 986. The asked size is dropped in both dimensions, even the one that
    // fitted.
    return QSize(availableWidth - 100, availableHeight - availableHeight * 100 / availableWidth);
}

void changeSize(const QString& pageName, int width, int height)
{
    QWidget* window = pageWindow(pageName);
    if (!window || isAppLocked() || window->isFullScreen())
        return;
    // Any maximised or minimised state is cleared first, so the geometry set below is the window's
    // normal geometry.
    window->setWindowState(Qt::WindowNoState);
    const QRect available = availableGeometry(window);
    // Negative sizes become 0. A 0 in both passes fittedSize unchanged and makes initGeometry fall
    // back to the configured or 80 % size. A 0 in only one can still come back fitted when the
    // other does not fit.
    const QSize size = fittedSize(available.size(), qMax(width, 0), qMax(height, 0));
    // A page window resizes its view and recentres through initGeometry.
    if (auto* page = qobject_cast<WebviewWidget*>(window)) {
        page->initGeometry(size.width(), size.height());
        return;
    }
    // Not a page window: no configured size to fall back on, so an empty size keeps the current one.
    const QSize target = size.isEmpty() ? window->size() : size;
    window->setGeometry(available.left() + (available.width() - target.width()) / 2,
                        available.top() + (available.height() - target.height()) / 2, target.width(),
                        target.height());
}

void setWindowTitle(const QString& pageName, const QString& title)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return;
    const QString bounded = boundedPageText(title, "窗口标题");
    // A second start finds the running app by the stored HomePage title.
    if (pageName == QLatin1String(HomePageName))
        setMainWindowTitle(window, bounded);
    else
        window->setWindowTitle(bounded);
}

void showMax(const QString& pageName)
{
    // addState adds to the current state rather than replacing it, so a minimised window that is
    // then maximised keeps its minimised bit.
    if (QWidget* window = pageWindow(pageName))
        addState(window, Qt::WindowMaximized);
}

void showMin(const QString& pageName)
{
    if (QWidget* window = pageWindow(pageName))
        addState(window, Qt::WindowMinimized);
}

void showFull(const QString& pageName)
{
    if (QWidget* window = pageWindow(pageName))
        addState(window, Qt::WindowFullScreen);
}

void showNormal(const QString& pageName)
{
    // Unlike the three functions above, this replaces the whole state.
    if (QWidget* window = pageWindow(pageName))
        window->setWindowState(Qt::WindowNoState);
}

void showTopmost(const QString& pageName, bool on)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return;
    // showNormal follows, which also ends a maximised, minimised or full-screen state and shows a
    // hidden window.
    setFlag(window, Qt::WindowStaysOnTopHint, on);
    window->showNormal();
}

void show(const QString& pageName)
{
    if (QWidget* window = pageWindow(pageName))
        window->show();
}

QString getWindowInfo(const QString& pageName)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return QString();
    // A fresh object is built on each call; nothing is cached between calls.
    JsonObject info;
    info.setString("state", stateName(window->windowState()).toStdString());
    info.setBool("active", window->isActiveWindow());
    info.setBool("appLockScreen", isAppLocked());
    info.setBool("systemLockScreen", isSystemLocked());
    info.setBool("systemSleep", isSystemSlept());
    return QString::fromStdString(info.toStyledString());
}

void lockScreen(const QString& pageName, bool isLock)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return;
    // Locking turns the keyboard hook on, keeps the window on top, makes it full screen unless it
    // already is, raises and focuses it, and turns the native resize band off.
    if (isLock) {
        keyboardHook()->setHookEnabled(true);
        setFlag(window, Qt::WindowStaysOnTopHint, true);
        if (!window->isFullScreen())
            window->showFullScreen();
        window->raise();
        window->activateWindow();
        window->setFocus();
        setNativeStyle(window, false);
    } else if (isAppLocked()) {
        keyboardHook()->setHookEnabled(false);
        setFlag(window, Qt::WindowStaysOnTopHint, false);
        if (!keepsToolFlag())
            setToolFlag(window, false);
        setFlag(window, Qt::BypassWindowManagerHint, false);
        window->showMaximized();
        setNativeStyle(window, true);
    }
    // Recorded after the branches, so isAppLocked above still reads the previous state. An unlock
    // while unlocked only records false.
    setAppLocked(isLock);
}

void showInTaskManager(const QString& pageName, bool isShow, const QString& windowState)
{
    QWidget* window = pageWindow(pageName);
    if (!window)
        return;
    // A tool window that bypasses the window manager gets no taskbar entry.
    if (!keepsToolFlag())
        setToolFlag(window, !isShow);
    setFlag(window, Qt::BypassWindowManagerHint, !isShow);
    // When hidden, the window is shown full screen if the screen is locked, else normal, and
    // windowState is ignored. When shown, any windowState other than the four names leaves the
    // state as it is.
    if (!isShow) {
        if (isAppLocked())
            window->showFullScreen();
        else
            window->showNormal();
        return;
    }
    // "min" deliberately shows the window normal: a window without taskbar entry cannot come back.
    if (windowState == QLatin1String("min") || windowState == QLatin1String("normal"))
        window->showNormal();
    else if (windowState == QLatin1String("max"))
        window->showMaximized();
    else if (windowState == QLatin1String("full"))
        window->showFullScreen();
}

void showWindowButton(const QString&, const QString& jsonArray)
{
    // The window draws no buttons of its own; the names are only read.
    QStringList names;
    buttonNames(jsonArray, names);
}

void hideWindowButton(const QString&, const QString& jsonArray)
{
    QStringList names;
    buttonNames(jsonArray, names);
}

// Either "max" or "all" removes the size limits so the window is freely resizable again. Any other
// list, or text that is not an array, does nothing.
void enableWindowButton(const QString& pageName, const QString& jsonArray)
{
    QStringList names;
    if (!buttonNames(jsonArray, names))
        return;
    QWidget* window = pageWindow(pageName);
    if (!window || !(names.contains(QStringLiteral("max")) || names.contains(QStringLiteral("all"))))
        return;
    window->setMaximumSize(FreeMaximumSide, FreeMaximumSide);
    window->setMinimumSize(FreeMinimumSide, FreeMinimumSide);
}

// Only "max" is accepted here, not "all". Equal minimum and maximum sizes pin the window at its
// current size.
void disableWindowButton(const QString& pageName, const QString& jsonArray)
{
    QStringList names;
    if (!buttonNames(jsonArray, names))
        return;
    QWidget* window = pageWindow(pageName);
    if (!window || !names.contains(QStringLiteral("max")))
        return;
    const QSize fixed = window->size();
    window->setMinimumSize(fixed);
    window->setMaximumSize(fixed);
}

int getNativeVideoView(const QString& pageName, int x, int y, int width, int height, bool native)
{
    // A window that is not a WebviewWidget, or no window at all, answers 0.
    auto* window = qobject_cast<WebviewWidget*>(pageWindow(pageName));
    return window ? window->createNativeVideoView(x, y, width, height, native) : 0;
}

// An empty function makes endProgram use closeProgram again.
void setProgramCloser(std::function<void()> closer)
{
    programCloser() = std::move(closer);
}

} // namespace WindowHelper
