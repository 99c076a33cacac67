#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "windows/WindowDragger.h"

class QCloseEvent;
class QMouseEvent;
class QProcess;
class Ui_InstallChromeWidget;
struct InstallerDownload;

// The small frameless window of the openChromeUrl mode when Chrome is missing: it downloads
// Chrome's installer, runs it, cleans the download folder and starts Chrome (ChromeLauncher.h),
// then closes and ends the event loop with 0. Closing it (×, or the system's close) ends the loop
// with 0 at any time.
//
// The installer comes from the deployment settings [Chrome] InstallerUrl, and must match one of
// the SHA-256 digests in [Chrome] InstallerSha256 (hexadecimal, comma-separated).
// Guarantees: the installer runs only after a transfer without error (TLS verified), status 200
// and a matching digest, as an owner-only program with no arguments and no shell; it is saved as
// "chrome_installer" in a fresh owner-only folder inside the public root's Download folder, which
// is removed afterwards. Any failure (no settings, no transfer, another status, a wrong digest, an
// installer after which Chrome is still missing) shows "谷歌浏览器安装失败，请使用桌面快捷方式重新打开",
// leaves no installer behind and runs nothing; nothing is retried. A window closed or destroyed
// before the end stops the download, and its destruction waits for the download to stop (about a
// second, 10 seconds at most; after that the download removes the folder itself when it ends), then
// removes the folder with whatever the download wrote there. The wait for the installer has no
// time limit but never blocks the GUI thread.
// Threads: GUI thread; the download's callbacks reach the window by queued calls and are dropped
// once the window is gone.
class InstallChromeWidget : public QWidget {
    Q_OBJECT
public:
    explicit InstallChromeWidget(QWidget* parent = nullptr);
    ~InstallChromeWidget() override;

    void downloadInstaller();
    void installChrome();
    void launchChrome();
    // Shows a percentage; a negative one and the one shown last are ignored, and the bar never
    // goes below its starting 5.
    void setDownloadProgress(int percent);

public slots:
    void btnCloseClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct DownloadOutcome {
        int curlCode = -1;
        int httpStatus = 0;
        bool digestMatches = false;
    };

    void onDownloadFinished(const DownloadOutcome& outcome);
    void finishInstall();
    void showFailure();
    void removeInstaller();
    // Waits (bounded) until the download has stopped; after the wait the folder is the
    // download's to remove.
    void stopDownload();

    WindowDragger dragger{this};
    Ui_InstallChromeWidget* ui = nullptr;
    int lastProgress = 0;
    QString privateFolder;
    QString installerPath;
    QProcess* installer = nullptr;
    std::shared_ptr<InstallerDownload> download;
};
