#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QWidget;

// What a page may do to its own window: minimise, maximise, full screen, size, title, stay on top,
// taskbar presence, the application's screen lock, fixed or free size, dragging, and closing.
// Every operation takes the page's name first and acts on the top-level widget of the view
// registered under it (normally the page's WebviewWidget).
//
// Guarantees: a name with no registered view, or a view that sits in no window, makes every
// operation do nothing (getWindowInfo answers "", maxNormalWindow false, getNativeVideoView 0);
// nothing is kept of a window between calls, so a window whose page was removed is never reached
// through here. Page input (sizes, JSON texts, state names) never crashes. Flag changes that make
// Qt hide a window show it again. Does not: check the screen lock for closing pages other than
// "HomePage"; keep any state apart from the keyboard hook made by the first lockScreen.
// GUI thread only.
namespace WindowHelper {

// The top-level widget of the page's view; null when the page has no view or no window.
QWidget* pageWindow(const QString& pageName);

// The system resize band and the 1-pixel frame of a NativeMode page window: `on` gives resizing
// at the borders and no margin, off takes both away. Other windows and modes are left alone.
void setNativeStyle(QWidget* window, bool on);

void setBMove(const QString& pageName, bool bMove);
void minWindow(const QString& pageName);
// True when the window is maximised afterwards; true without any change while the screen is locked.
bool maxNormalWindow(const QString& pageName);
// "HomePage" ends the program unless the screen is locked; another page ends it when it is the
// only registered one, else its window is closed (or its close listener called) and the page is
// removed from the registry.
void closeWindow(const QString& pageName);
// Normal state, fitted into the available area of the window's screen, centred there. Nothing
// while the screen is locked or the window is full screen. A size of 0 (or less) takes the
// page's configured size.
void changeSize(const QString& pageName, int width, int height);
// The title is cut to MaxPageTextLength (PageText.h); the HomePage's is also stored, unless it
// holds a line break (then it is only shown).
void setWindowTitle(const QString& pageName, const QString& title);
void showMax(const QString& pageName);
void showMin(const QString& pageName);
void showFull(const QString& pageName);
void showNormal(const QString& pageName);
void showTopmost(const QString& pageName, bool on);
void show(const QString& pageName);
// The styled JSON object with the members active, appLockScreen, state ("min", "max", "full" or
// "normal"), systemLockScreen and systemSleep.
QString getWindowInfo(const QString& pageName);
void lockScreen(const QString& pageName, bool isLock);
void showInTaskManager(const QString& pageName, bool isShow, const QString& windowState);
// The button operations take a JSON array of names ("max", "all", ...); any other text does nothing.
void showWindowButton(const QString& pageName, const QString& jsonArray);
void hideWindowButton(const QString& pageName, const QString& jsonArray);
void enableWindowButton(const QString& pageName, const QString& jsonArray);
void disableWindowButton(const QString& pageName, const QString& jsonArray);
int getNativeVideoView(const QString& pageName, int x, int y, int width, int height, bool native);

// The size a window of width × height gets on an available area: as asked when it fits or the
// area has no size, else W − 100 by H − H·100 / W (the screen's aspect ratio, integer arithmetic).
QSize fittedSize(const QSize& available, int width, int height);

// What closing the program means here. The default is closeProgram; tests put a recorder here.
// An empty function restores the default.
void setProgramCloser(std::function<void()> closer);

} // namespace WindowHelper
