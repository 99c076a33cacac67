#pragma once

#include <QApplication>
#include <QPointer>

class WebviewWidget;

// The application object of the home mode: a QApplication that runs the client's start-up (init),
// holds the HomePage window and carries the orderly shut-down (cleanup, release).
//
// Guarantees: init runs its steps in order and stops at the first that fails, answering false;
// initExitCode then says how the mode ends (-1 when the data root could not be prepared, else 0).
// After a true init the HomePage window exists and the global lock has been released. The main
// window is held by a guarded pointer, so cleanup never touches a window deleted meanwhile.
// Does not: end the process itself (runHomeModule does), or undo the crash service on release.
// Threads: GUI thread only; one instance per process, created after preInit.

namespace ostrel_lumio {

class QApp : public QApplication {
    Q_OBJECT
public:
    // Both are kept by reference: Qt's application objects hold on to them.
    QApp(int& argc, char** argv);
    ~QApp() override;

    bool init();
    // How the home mode ends after init answered false.
    int initExitCode() const;

    // Deletes every file in the download folder; the folders stay.
    void clearDownloadDir();
    // After the event loop: releases the main window, then release().
    void cleanup();
    // Releases the per-app lock, logs "崩溃服务释放成功" and shuts logging down.
    void release();

    WebviewWidget* mainWindow() const;

private:
    bool createPages();
    void createMainWindow();
    // Logs the HomePage's first load and starts the system information probe after it.
    void awaitFirstHomePageLoad();

    QPointer<WebviewWidget> homeWindow;
    int failureExitCode = 0;
};

} // namespace ostrel_lumio
