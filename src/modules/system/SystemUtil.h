#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include "modules/system/SystemUtilInterface.h"

class FramelessWindow;

// The "SystemUtil" page module: one per page, created by the module factory when the page asks
// for it, released with the page. Its window slots act on the window of its own page through
// WindowHelper; the slots that change the window ("notice" slots: minWindow, maxNormalWindow,
// changeSize, lockScreen, showMax, showMin, showNormal, showFull, show) then emit onWindowChange
// with getWindowInfo().
//
// The other slots answer from the shell's services (device, package, custom data in the cache
// database), write page text into the log only as an argument, start programs without a shell
// (executeExe: an existing executable, absolute or on PATH; openUrl: xdg-open with one absolute
// URL), load or put in place a package only from the public root or the app's data root (links
// followed once: the package is judged, registered and copied by that resolved path), and replace
// the app package only by one that registers and configures a page. Does not: hold the package
// open between the judgement and Qt's own opens of it by name, so a folder inside those roots
// exchanged meanwhile leads Qt elsewhere; whoever may exchange it may put any package there.
// getMd5 digests only a regular file on an ordinary file system, read no further than its size
// when opened (anything else: ""); uploadFile and deleteLocalFile reach only the files of
// LocalFiles.h.
// sendPageMessage delivers to the other page's module before it returns.
// Screenshots: grabWindow writes a picture of the page's window into the screenshot folder
// (section "ScreenShot" of the custom data: "Dir", else the user's pictures, and the page's
// "FolderName", which must be one plain component; never "/", the home folder or a folder above
// it or the public root, ScreenShotFolder.h); with no usable folder or no window nothing
// is written and `succ` is false. Its path has each "/" once, and a picture written goes into
// the shell's screenshot record: only those are a page's to delete or send (LocalFiles.h). A
// JPEG is scaled to the asked width (never enlarged; 0 or less keeps the size) and written as
// the last encoding that tried to stay within 256000 bytes.
// selectScreenShotDir asks through the shell's folder chooser (modal; under the non-interactive
// mode no dialog).
//
// Guarantees: a slot whose page has no view or window changes nothing and emits nothing; once the
// crash callback has started every slot answers its refusal value (nothing, false, 0 or "") and
// starts nothing.
// Listeners and the close callback it hands to views, windows and the native event filter hold
// only a guarded pointer to the module, and the module takes them back when it is destroyed, so
// no event reaches a destroyed module. Made without a page (the crash record does that), it is
// safe to call. Does not: return from closeWindow, restart or a changing switchDpiScaling when
// they end the process.
// GUI thread only (QWebChannel calls the slots there); work on other threads must reach the
// module through a queued call on a QPointer. getMd5 digests on the task pool and emits onGetMd5
// on the GUI thread, in call order, and not at all once the module is gone.

namespace ostrel_lumio {

class CWebEngine;

class SystemUtil : public SystemUtilInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit SystemUtil(QObject* parent = nullptr);
    ~SystemUtil() override;

    // What restarting the program means. The default is restartApplication; tests put a recorder
    // here. An empty function restores the default.
    static void setRestartAction(std::function<void()> action);

    // The page API. Not declared as slots again here: QWebChannel would see every slot twice and
    // warn about an ambiguous overload on each call; the interface's slots dispatch to these.
    void setBMove(bool bMove) override;
    void minWindow() override;
    bool maxNormalWindow() override;
    void closeWindow() override;
    void restart() override;
    void changeSize(int iWidth, int iHeight) override;
    QString getResourceVersion() override;
    QString getShellVersion() override;
    QString getDeviceId() override;
    void getDeviceType() override;
    void logError(QString msg) override;
    void logWarn(QString msg) override;
    void logInfo(QString msg) override;
    void logDebug(QString msg) override;
    void downloadFile(QString strUrl, QString fileName, bool chooseFile, QString strUserData) override;
    void executeExe(QString strFilePath) override;
    QString executeDmg(QString strFilePath) override;
    void uploadLog() override;
    void uploadLogFile(QString ossInfo) override;
    void uploadFile(QString ossInfo, QString filePath) override;
    void getClipboard() override;
    void getMd5(QString path) override;
    bool updateRcc(QString rccPath) override;
    void setWindowTitle(QString title) override;
    bool setCustomData(QString section, QString key, QString value) override;
    QString getCustomData(QString section, QString key) override;
    QString getOsType() override;
    QString getAppName() override;
    QString getMac() override;
    QString getDeviceName() override;
    void manualCrash() override;
    bool setInfoForCrash(QString info) override;
    QString getCrashInfo() override;
    bool clearCrashInfo() override;
    QString simulateDevice(QString deviceType) override;
    bool isVideoDriverInstalled() override;
    bool setVolumeLevel(int level) override;
    int getVolumeLevel() override;
    float getDpiScale() override;
    QString getWindowInfo() override;
    void addWindowActiveListener() override;
    void addWindowCloseListener() override;
    void removeWindowCloseListener() override;
    void addSystemEventListener() override;
    void setDesktopMultiClickType(int type) override;
    void setDesktopMultiClickDialog(QString content, QString okText, QString cancelText) override;
    void lockScreen(bool isLock) override;
    QString getPluginInfo() override;
    void showMax() override;
    void showMin() override;
    void showNormal() override;
    void showTopmost(bool isTopmost) override;
    void showFull() override;
    void show() override;
    void showMessageBox(QString msg) override;
    void showInTaskManager(bool isShow, QString windowState) override;
    QString grabWindow(bool needCompress, int compressWidth) override;
    QString selectScreenShotDir(QString specialFodler) override;
    QString getScreenShotDir() override;
    bool deleteLocalFile(QString localFilePath) override;
    void setTimeout(QString tag, int second) override;
    void setInterval(QString tag, int second) override;
    bool clearTimerTask(QString tag) override;
    int getTimerSecond(QString tag) override;
    bool clearCache() override;
    int getCacheSize() override;
    QString getSystemType() override;
    void showWindowButton(QString jsonArray) override;
    void hideWindowButton(QString jsonArray) override;
    void enableWindowButton(QString jsonArray) override;
    void disableWindowButton(QString jsonArray) override;
    void switchDpiScaling(bool isOpen) override;
    QString getAvailableGeometry() override;
    bool loadRcc(QString path) override;
    bool sendPageMessage(QString name, QString msg) override;
    void onRecvPageMessage(QString fromPage, QString msg) override;
    int getAppBit() override;
    void openUrl(QString url) override;

public slots:
    QString getJsObjName() override;
    QString getPageName() override;

private:
    void noticeWindowChange();
    void emitSystemEvent(const QString& eventName);
    void dropListeners();

    QPointer<CWebEngine> activeListenerView;
    QPointer<FramelessWindow> closeListenerWindow;
    QString systemEventKey;
};

} // namespace ostrel_lumio
