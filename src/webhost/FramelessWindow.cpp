/*
 * Implements a frameless top-level window whose setup follows a configured mode. It covers three
 * jobs: flags, margins and shadow painting for each mode; routing of close requests; and turning
 * mouse input near the edges into system resizes. paintEvent, changeEvent and handleBorderMouse
 * all test the stored mode, which stays ShadowlessMode until setWindowMode runs, usually through
 * initWindowMode. Border handling filters the native QWindow because the page view covers every
 * child pixel, and the filter is attached again on each Show and WinIdChange. Spontaneous close
 * events go through systemClose, which also checks the app lock and the process-wide program
 * closer.
 */
#include "webhost/FramelessWindow.h"

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/ProcessUtil.h"
#include "shell/SystemInfo.h"
#include "common/Settings.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSysInfo>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace {

std::function<void()>& programCloser()
{
    // One closer for every window; while it is empty, systemClose falls back to closeProgram.
    static std::function<void()> closer;
    return closer;
}

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    // The top-left and bottom-right corners share one diagonal cursor, and the other two corners
    // share the other. A single side gets a horizontal or vertical arrow. Callers pass only
    // non-empty edges, so the last case means top or bottom alone.
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

FramelessWindow::FramelessWindow(QWidget* parent) : QWidget(parent) {}

FramelessWindow::~FramelessWindow() = default;

int FramelessWindow::windowModeFromText(const QString& text)
{
    if (text == QLatin1String("UniversalMode"))
        return UniversalMode;
    if (text == QLatin1String("ShadowlessMode"))
        return ShadowlessMode;
    // Any other text, the empty one included, selects NativeMode.
    return NativeMode;
}

int FramelessWindow::effectiveWindowMode(int requested, const QString& productType, const QString& productVersion)
{
    // Windows 8 draws no usable frame for the native mode's extended client area.
    if (requested == NativeMode && productType == QLatin1String("windows") && productVersion == QLatin1String("8"))
        return UniversalMode;
    return requested;
}

Qt::Edges FramelessWindow::resizeEdgesAt(const QSize& size, const QPoint& pos, int border)
{
    Qt::Edges edges;
    // In a 100x50 window with border 6, the point (2,48) is left of 6 and at or below 44, so it
    // gives Left|Bottom, a corner resize; (50,20) gives no edges. A zero or negative border, or a
    // point outside the window, gives none.
    if (border <= 0 || !QRect(QPoint(0, 0), size).contains(pos))
        return edges;
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - border)
        edges |= Qt::BottomEdge;
    return edges;
}

void FramelessWindow::setProgramCloser(std::function<void()> closer)
{
    programCloser() = std::move(closer);
}

void FramelessWindow::initWindowMode()
{
    Settings shared(appPath(SharedConfigFile));
    setWindowMode(windowModeFromText(shared.value(QStringLiteral("Config"), QStringLiteral("WindowMode"))));
}

void FramelessWindow::setWindowMode(int windowMode)
{
    // Stores the requested mode, not the effective one, which only chooses the setup below.
    mode = windowMode;
    const bool wasVisible = isVisible();
    switch (effectiveWindowMode(windowMode, QSysInfo::productType(), QSysInfo::productVersion())) {
    case NativeMode:
        // Replaces every flag rather than adding to them, so Qt::Window makes even a parented
        // widget top-level.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
        setStyleSheet(QStringLiteral("background-color:%1").arg(borderColor));
        setContentsMargins(0, 0, 0, 0);
        break;
    case UniversalMode:
        // Content sits inside a margin-wide band that paintEvent fills with the shadow; the
        // translucent background leaves the band's unpainted pixels see-through.
        setContentsMargins(margin, margin, margin, margin);
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        break;
    case ShadowlessMode:
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        break;
    // An unknown mode value changes no flags here, though it is still stored.
    default:
        break;
    }
    // Changing the flags hides a shown window.
    if (wasVisible)
        show();
}

int FramelessWindow::windowMode() const
{
    return mode;
}

int FramelessWindow::shadowMargin() const
{
    return margin;
}

void FramelessWindow::setCloseCallback(std::function<void()> callback)
{
    closeCallback = std::move(callback);
}

bool FramelessWindow::hasCloseCallback() const
{
    return static_cast<bool>(closeCallback);
}

void FramelessWindow::setResizeBorderEnabled(bool enabled)
{
    resizeBorder = enabled;
}

bool FramelessWindow::isResizeBorderEnabled() const
{
    return resizeBorder;
}

QScreen* FramelessWindow::currentScreen() const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return nullptr;
    const int index = screenNumberOf(this);
    // A negative or out-of-range index, or a null entry, falls back to the primary screen.
    if (index >= 0 && index < screens.size() && screens.at(index))
        return screens.at(index);
    return QGuiApplication::primaryScreen();
}

QRect FramelessWindow::availableScreenGeometry() const
{
    const QScreen* screen = currentScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void FramelessWindow::paintEvent(QPaintEvent* event)
{
    if (mode != UniversalMode) {
        QWidget::paintEvent(event);
        return;
    }
    // Opacity for each shadow ring, from the ring next to the white content outward to the
    // faintest.
    static const int alphas[] = {50, 48, 40, 30, 25, 20, 12, 4, 2, 1};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(margin, margin, width() - 2 * margin, height() - 2 * margin), Qt::white);
    QColor shadow(0, 0, 0);
    // With the default margin of 10, all ten rings draw at insets 10 down to 1, leaving the
    // outermost pixel row clear. A margin of 4 draws only the four darkest rings, at insets 4 to
    // 1.
    const int steps = qMin(margin, static_cast<int>(sizeof(alphas) / sizeof(alphas[0])));
    for (int i = 0; i < steps; ++i) {
        const int inset = margin - i;
        shadow.setAlpha(alphas[i]);
        painter.setPen(shadow);
        painter.drawRect(QRect(inset, inset, width() - 2 * inset, height() - 2 * inset));
    }
}

void FramelessWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    qDebug() << "Resize event triggered! New size:" << event->size();
    // Passes the whole window size, shadow band included.
    resizeWebView(width(), height());
}

void FramelessWindow::closeEvent(QCloseEvent* event)
{
    // The window system's close (window manager button, Alt+F4) arrives spontaneous; a close asked
    // by the program does not.
    if (event->spontaneous()) {
        systemClose(event);
        return;
    }
    // Program close: the event is ignored so the window stays shown, and the callback runs on a
    // copy so it can replace or clear closeCallback while running.
    if (closeCallback) {
        const std::function<void()> callback = closeCallback;
        event->ignore();
        callback();
        return;
    }
    // Without a listener the close goes ahead, which hides the window.
    event->accept();
}

void FramelessWindow::systemClose(QCloseEvent* event)
{
    // Ignored first, so no path below lets the window system close the window itself; while the
    // app is locked the close is simply swallowed.
    event->ignore();
    if (isAppLocked())
        return;
    if (closeCallback) {
        const std::function<void()> callback = closeCallback;
        callback();
        return;
    }
    // Copied for the same reason as closeCallback: the closer may replace itself while it runs.
    const std::function<void()> closer = programCloser();
    if (closer) {
        closer();
        return;
    }
    closeProgram();
}

void FramelessWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates state = windowState();
        if (mode == UniversalMode) {
            // Maximised or full screen, the shadow band shrinks to one pixel; in any other state
            // it returns to margin.
            const int band = state & (Qt::WindowMaximized | Qt::WindowFullScreen) ? 1 : margin;
            setContentsMargins(band, band, band, band);
        }
        if (isAppLocked() && (state & Qt::WindowMinimized)) {
            // Restore without the minimised bit so a minimised old state cannot bounce forever.
            const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
            // Minimising a maximised window reports the old state Maximized, so the window is put
            // back maximised. Clearing the minimised bit keeps an old state that already held it
            // from asking to minimise again.
            setWindowState(old & ~Qt::WindowMinimized);
            // Base handling is skipped for the undone minimise.
            event->accept();
            return;
        }
    }
    QWidget::changeEvent(event);
}

bool FramelessWindow::event(QEvent* event)
{
    // The native window may be created at show time or replaced with a new id, so the filter is
    // attached to whichever handle exists now.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
        watchNativeWindow();
    return QWidget::event(event);
}

void FramelessWindow::watchNativeWindow()
{
    // Mouse input reaches the native window before any child (the page view covers the whole
    // window), so the border band is watched there.
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
}

bool FramelessWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only the native window's mouse moves and presses are inspected; returning true consumes the
    // event before any child sees it.
    if (watched == windowHandle() && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)) {
        if (handleBorderMouse(event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool FramelessWindow::handleBorderMouse(QEvent* event)
{
    QWindow* window = windowHandle();
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Border resizing needs NativeMode, the border enabled, a size that is not fixed, and a window
    // that is not maximised, full screen or minimised.
    const bool resizable = mode == NativeMode && resizeBorder && minimumSize() != maximumSize()
        && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    const Qt::Edges edges = resizable ? resizeEdgesAt(size(), mouse->pos(), ResizeBorder) : Qt::Edges();
    if (event->type() == QEvent::MouseButtonPress)
        return edges && mouse->button() == Qt::LeftButton && window->startSystemResize(edges);
    // While a button is held, as in a drag, the cursor is left alone.
    if (mouse->buttons() != Qt::NoButton)
        return false;
    if (edges) {
        window->setCursor(cursorFor(edges));
        borderCursorSet = true;
    } else if (borderCursorSet) {
        const QWidget* under = childAt(mouse->pos());
        window->setCursor(under ? under->cursor() : cursor());
        borderCursorSet = false;
    }
    return false;
}
