#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QScreen;

// A top-level window without the system's title bar, in one of three modes chosen by the user
// ([Config] WindowMode of TarnConfig.ini): NativeMode (system resizing at the borders, system
// maximise), UniversalMode (a painted ten-step shadow band inside a translucent window) and
// ShadowlessMode (a plain frameless window).
//
// Close paths: a close that comes from the window system (window manager close button, Alt+F4:
// a spontaneous close event) is swallowed while the app's screen lock is on, is handed to the
// close listener when one is set, and otherwise ends the whole program. A close asked by the
// program (QWidget::close) is handed to the close listener when one is set, else the window
// hides (it is not deleted). While the screen lock is on, minimising is undone.
//
// Guarantees: every screen lookup falls back to the primary screen, so a window that lies on no
// screen is measured against the primary one; without any screen the answers are empty rects. A
// close listener may replace or clear itself while it runs (it runs on a copy).
// Does not: move the window by dragging (the page view does), or size a maximised window itself
// (the window manager does). GUI thread only.
class FramelessWindow : public QWidget {
    Q_OBJECT

public:
    enum WindowMode { ShadowlessMode = 1, UniversalMode = 2, NativeMode = 3 };
    // Width in pixels of the band along the edges that resizes a NativeMode window.
    static constexpr int ResizeBorder = 6;

    explicit FramelessWindow(QWidget* parent = nullptr);
    ~FramelessWindow() override;

    // Stores the mode and sets up flags, attributes, style and margins for it. NativeMode makes the
    // widget a window; the other two only add the frameless hint, so a widget given a parent stays
    // a child in them. NativeMode is set up as UniversalMode on Windows 8 (effectiveWindowMode).
    void setWindowMode(int mode);
    int windowMode() const;
    // Width of the painted shadow band (UniversalMode).
    int shadowMargin() const;

    // The page's close listener; an empty function restores the normal close behaviour.
    void setCloseCallback(std::function<void()> callback);
    bool hasCloseCallback() const;

    // Whether a press on the window's border band starts a system resize (NativeMode only; never
    // while maximised, full screen or of fixed size). On by default; the window operations turn it
    // off while a page drags the window or the screen is locked.
    void setResizeBorderEnabled(bool enabled);
    bool isResizeBorderEnabled() const;

    // The screen that shows the window; the primary screen when none does. Null without screens.
    QScreen* currentScreen() const;
    // Available geometry of currentScreen(); an empty rect without screens.
    QRect availableScreenGeometry() const;

    // The mode a [Config] WindowMode text selects: "NativeMode" 3, "UniversalMode" 2,
    // "ShadowlessMode" 1, anything else 3.
    static int windowModeFromText(const QString& text);
    // The mode actually set up for a requested one: NativeMode becomes UniversalMode on a system
    // whose product type is "windows" and product version exactly "8".
    static int effectiveWindowMode(int requested, const QString& productType, const QString& productVersion);
    // Which window edges a press at `pos` (window coordinates) grabs for a system resize in a
    // window of `size`, with a grip band `border` pixels wide; no edges inside or outside the window.
    static Qt::Edges resizeEdgesAt(const QSize& size, const QPoint& pos, int border);

    // What a system close does when neither the screen lock nor a close listener stops it. The
    // default ends the program (closeProgram); tests put a recorder here. An empty function
    // restores the default.
    static void setProgramCloser(std::function<void()> closer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Sizes the page's view to the window; called by resizeEvent with the full window size.
    virtual void resizeWebView(int width, int height) = 0;

    // Reads [Config] WindowMode from TarnConfig.ini and applies it.
    void initWindowMode();

private:
    void systemClose(QCloseEvent* event);
    void watchNativeWindow();
    bool handleBorderMouse(QEvent* event);

    int mode = ShadowlessMode;
    int margin = 10;
    QString borderColor = QStringLiteral("rgb(216,216,216)");
    std::function<void()> closeCallback;
    bool resizeBorder = true;
    bool borderCursorSet = false;
};
