#pragma once

// Asks a window to close the way a window manager does (close button, Alt+F4): a WM_DELETE_WINDOW
// client message on Qt's X connection. Takes the window's native id (QWidget::winId()).
void sendWindowManagerClose(unsigned long window);
