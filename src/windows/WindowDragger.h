#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Lets the user drag a frameless top-level window with the mouse. The window forwards its
// mousePressEvent, mouseMoveEvent and mouseReleaseEvent here: a press with any button starts a
// drag, moves follow the pointer while it lasts, a release ends it.
// Does not: install itself as an event filter, look at which button is held, or keep the window
// on a screen.
// Threads: GUI thread only. The window must outlive the dragger (it is usually its member).
class WindowDragger {
public:
    explicit WindowDragger(QWidget* window);

    void press(const QMouseEvent* event);
    void move(const QMouseEvent* event);
    void release();

    bool isDragging() const { return dragging_; }

private:
    QWidget* window_;
    bool dragging_ = false;
    QPoint pressOffset_;
};
