/*
 * Creates the test program's QApplication once, on a private X server, and offers a loop that
 * pumps events until a condition holds.
 */
#include "support/GuiApplication.h"

#include "support/Xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

QApplication* guiApplication()
{
    static std::unique_ptr<XvfbServer> server;
    if (!QCoreApplication::instance()) {
        server = std::make_unique<XvfbServer>();
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps references to argc and argv, so they must outlive it; static storage
        // does that.
        static int argc = 1;
        static char name[] = "tarn_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // After the time-out done is asked once more, so a condition met during the last pass
        // still counts.
        if (clock.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
