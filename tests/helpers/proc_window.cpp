// Shows one top-level window with the given title, prints "ready <window id>" once the window is
// on screen, then waits to be ended (at most 60 s).
// Usage: proc_window <title>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QGuiApplication app(argc, argv);
    QRasterWindow window;
    window.setTitle(QString::fromUtf8(argv[1]));
    window.resize(240, 160);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.isExposed())
            return;
        poll.stop();
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    QTimer::singleShot(60000, &app, &QGuiApplication::quit);
    return app.exec();
}
