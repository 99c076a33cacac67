#include "windows/WindowDragger.h"

#include <QMouseEvent>
#include <QWidget>

WindowDragger::WindowDragger(QWidget* window)
    : window_(window)
{
}

void WindowDragger::press(const QMouseEvent* event)
{
    dragging_ = true;
    pressOffset_ = event->globalPos() - window_->frameGeometry().topLeft();
}

void WindowDragger::move(const QMouseEvent* event)
{
    if (!dragging_)
        return;
    // The offset is the press point inside the frame, so the point under the pointer stays put.
    window_->move(window_->mapToGlobal(event->pos() - pressOffset_));
}

void WindowDragger::release()
{
    dragging_ = false;
}
