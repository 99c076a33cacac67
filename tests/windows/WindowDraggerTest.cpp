/*
 * Tests WindowDragger through a frameless window that forwards its press, move and release
 * handlers to it. sendMouse builds each event from a global screen point and delivers it
 * synchronously, so the window position can be checked right after each call. The test expects a
 * drag only between a press and its release, with the window moved by how far the pointer has gone
 * since the press, for the left and the right button alike.
 */
#include "windows/WindowDragger.h"
#include "support/GuiApplication.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A frameless window that forwards its mouse handlers, as the windows that use the dragger do.
class DraggedWindow : public QWidget {
public:
    DraggedWindow() { setWindowFlags(Qt::Window | Qt::FramelessWindowHint); }
    WindowDragger dragger{this};

protected:
    void mousePressEvent(QMouseEvent* event) override { dragger.press(event); }
    void mouseMoveEvent(QMouseEvent* event) override { dragger.move(event); }
    void mouseReleaseEvent(QMouseEvent*) override { dragger.release(); }
};

void sendMouse(QWidget& window, QEvent::Type type, const QPoint& global, Qt::MouseButton button)
{
    // The local point is taken from the window's current position, so it changes as the window
    // moves; the expected positions come from global points alone.
    const QPointF local = window.mapFromGlobal(global);
    // A release reports no buttons held; a move reports the dragging button held but none as the
    // button that changed.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
}

class Dragging : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(guiApplication(), nullptr) << "no QApplication"; }
};

} // namespace

TEST_F(Dragging, TheWindowFollowsThePointerFromPressToRelease)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        DraggedWindow window;
        window.setGeometry(100, 80, 200, 150);
        window.show();
        ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
        const QPoint start = window.pos();

        sendMouse(window, QEvent::MouseMove, start + QPoint(40, 40), Qt::NoButton);
        EXPECT_EQ(window.pos(), start) << "a move without a press drags nothing";

        sendMouse(window, QEvent::MouseButtonPress, start + QPoint(10, 12), button);
        EXPECT_TRUE(window.dragger.isDragging());
        sendMouse(window, QEvent::MouseMove, start + QPoint(30, 22), button);
        // Press at (10,12) and move to (30,22), both from start: the window moves by (20,10).
        EXPECT_EQ(window.pos(), start + QPoint(20, 10));
        sendMouse(window, QEvent::MouseMove, start + QPoint(-5, 60), button);
        // The offset is measured from the press rather than from the previous move: (-5,60) minus
        // (10,12) gives (-15,48).
        EXPECT_EQ(window.pos(), start + QPoint(-15, 48));

        sendMouse(window, QEvent::MouseButtonRelease, start + QPoint(-5, 60), button);
        EXPECT_FALSE(window.dragger.isDragging());
        sendMouse(window, QEvent::MouseMove, start + QPoint(200, 200), Qt::NoButton);
        EXPECT_EQ(window.pos(), start + QPoint(-15, 48)) << "the release ends the drag";
    }
}
