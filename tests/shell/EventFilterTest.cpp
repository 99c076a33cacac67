/*
 * Checks that an EventFilter installed on the application drops native gestures while it exists,
 * logging one debug line for each, lets other events through, and stops acting once destroyed.
 */
#include "shell/EventFilter.h"
#include "support/GuiApplication.h"

#include <QApplication>
#include <QEvent>
#include <QNativeGestureEvent>
#include <QMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {


// Counts the events of each type that reach it.
class Target : public QWidget {
public:
    // Counted on arrival, before QWidget handles the event, so only events the filter let through
    // are counted.
    QMap<QEvent::Type, int> received;

protected:
    bool event(QEvent* event) override
    {
        ++received[event->type()];
        return QWidget::event(event);
    }
};

// A function-local static, because the message handler is a plain function with nowhere else to
// keep state.
QStringList& debugLines()
{
    static QStringList lines;
    return lines;
}

void keepDebugLines(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg)
        debugLines().append(text);
}

void sendGesture(QWidget& target)
{
    QNativeGestureEvent gesture(Qt::ZoomNativeGesture, nullptr, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), 0.5, 1, 0);
    QApplication::sendEvent(&target, &gesture);
}

} // namespace

TEST(StartUpEventFilter, DropsAndLogsNativeGesturesWhileAliveAndPassesEverythingElse)
{
    ASSERT_NE(guiApplication(), nullptr);
    Target target;
    target.setObjectName("pageView");
    debugLines().clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepDebugLines);
    {
        // Destroying the filter at the closing brace removes it from the application, so the
        // gesture sent after the block is delivered.
        EventFilter filter;
        qApp->installEventFilter(&filter);
        sendGesture(target);
        QEvent user(QEvent::User);
        QApplication::sendEvent(&target, &user);
    }
    sendGesture(target);
    qInstallMessageHandler(previous);

    // Exactly one line: only the gesture sent while the filter existed was logged.
    ASSERT_EQ(debugLines().size(), 1);
    const QString line = debugLines().first();
    EXPECT_TRUE(line.contains("EventFilter::eventFilter")) << line.toStdString();
    EXPECT_TRUE(line.contains("pageView")) << line.toStdString();
    EXPECT_TRUE(line.contains("NativeGesture")) << line.toStdString();
    EXPECT_EQ(target.received.value(QEvent::User), 1);
    // Only the gesture sent after the filter was gone arrived.
    EXPECT_EQ(target.received.value(QEvent::NativeGesture), 1);
}
