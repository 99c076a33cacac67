#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// A private X server for tests that need a display. Starts Xvfb on a free display number and
// points DISPLAY at it (and clears WAYLAND_DISPLAY) for this process and its children; stops it
// on destruction. Construct one per test process, before any QApplication, e.g. in main() or a
// gtest Environment. The wait for the server is bounded.
class XvfbServer {
public:
    XvfbServer(int width = 1600, int height = 1000);
    // One screen per entry ("1600x1000"); with exportDisplay false, DISPLAY is left alone and the
    // server is only for children the test starts with display().
    XvfbServer(const QStringList& screens, bool exportDisplay);
    ~XvfbServer();

    bool isRunning() const;
    QString display() const; // ":N"

private:
    std::unique_ptr<QProcess> process_;
    QString display_;
};

// Installs a gtest environment that starts one Xvfb for the whole test program and sets the
// environment that Qt WebEngine needs here (software rendering, no sandbox when root).
void useXvfbForAllTests();
