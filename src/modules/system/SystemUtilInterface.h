/*
 * Defines the contract between a web page and the SystemUtil module. The page calls the pure
 * virtual slots through QWebChannel. Results that a slot cannot return at once come back later as
 * signals. SystemUtil overrides each slot as a plain method without redeclaring it, so every
 * operation appears once in the meta-object that QWebChannel publishes.
 */
#pragma once

#include <QString>

#include "webhost/ModuleBase.h"

// The page API of the "SystemUtil" module: its signals and its JavaScript-callable operations,
// declared as pure virtual slots (the meta-object QWebChannel publishes) that SystemUtil
// implements. The slots keep the order of the page API's slot list; a group added later goes in
// at its place in that list, not at the end. The signals keep their order and parameter names,
// which the pages see.
//
// Guarantees nothing by itself. Signals may be emitted on any thread; QWebChannel delivers them
// to the page. Slots are called on the GUI thread.

namespace ostrel_lumio {

class SystemUtilInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit SystemUtilInterface(QObject* parent = nullptr);
    ~SystemUtilInterface() override;

signals:
    void onDownloadProgress(QString customData, int progress);
    void onDownloadSucc(QString customData, QString filePath);
    // Uploads::moduleCallbacks emits both upload signals through postToModule on a guarded
    // pointer, so a module destroyed before the upload ends receives neither. The percent it
    // reports never drops, not even when a failed attempt is retried.
    void onUploadLogProgress(int progress);
    void onUploadLogSucc(bool isSucc, QString logUrl);
    void onGetDeviceType(QString deviceType);
    void onGetClipboard(QString type, QString content);
    // This signal is getMd5's only answer, since that slot returns nothing. The digest is computed
    // on the task pool, emitted on the GUI thread in call order, and is empty for anything that is
    // not a regular file.
    void onGetMd5(QString fileName, QString md5);
    // Carries the same text getWindowInfo returns. It is emitted after each window-changing slot
    // has acted, and never when the page has no view or window.
    void onWindowChange(QString windowInfo);
    void onWindowClose(QString windowName);
    void onTimerTick(QString tag);
    void onRecvMsg(QString fromPage, QString msg);

public slots:
    virtual void setBMove(bool bMove) = 0;
    virtual void minWindow() = 0;
    virtual bool maxNormalWindow() = 0;
    // closeWindow and restart may end the process, so a page must not rely on anything after the
    // call, including a return.
    virtual void closeWindow() = 0;
    virtual void restart() = 0;
    virtual void changeSize(int iWidth, int iHeight) = 0;
    virtual QString getResourceVersion() = 0;
    virtual QString getShellVersion() = 0;
    virtual QString getDeviceId() = 0;
    virtual void getDeviceType() = 0;
    virtual void logError(QString msg) = 0;
    virtual void logWarn(QString msg) = 0;
    virtual void logInfo(QString msg) = 0;
    virtual void logDebug(QString msg) = 0;
    virtual void downloadFile(QString strUrl, QString fileName, bool chooseFile, QString strUserData) = 0;
    virtual void executeExe(QString strFilePath) = 0;
    virtual QString executeDmg(QString strFilePath) = 0;
    virtual void uploadLog() = 0;
    virtual void uploadLogFile(QString ossInfo) = 0;
    virtual void uploadFile(QString ossInfo, QString filePath) = 0;
    virtual void getClipboard() = 0;
    // Returns nothing; the digest arrives later through onGetMd5.
    virtual void getMd5(QString path) = 0;
    virtual bool updateRcc(QString rccPath) = 0;
    virtual void setWindowTitle(QString title) = 0;
    virtual bool setCustomData(QString section, QString key, QString value) = 0;
    virtual QString getCustomData(QString section, QString key) = 0;
    virtual QString getOsType() = 0;
    virtual QString getAppName() = 0;
    virtual QString getMac() = 0;
    virtual QString getDeviceName() = 0;
    virtual void manualCrash() = 0;
    virtual bool setInfoForCrash(QString info) = 0;
    virtual QString getCrashInfo() = 0;
    virtual bool clearCrashInfo() = 0;
    virtual QString simulateDevice(QString deviceType) = 0;
    virtual bool isVideoDriverInstalled() = 0;
    virtual bool setVolumeLevel(int level) = 0;
    virtual int getVolumeLevel() = 0;
    virtual float getDpiScale() = 0;
    virtual QString getWindowInfo() = 0;
    virtual void addWindowActiveListener() = 0;
    virtual void addWindowCloseListener() = 0;
    virtual void removeWindowCloseListener() = 0;
    virtual void addSystemEventListener() = 0;
    virtual void setDesktopMultiClickType(int type) = 0;
    virtual void setDesktopMultiClickDialog(QString content, QString okText, QString cancelText) = 0;
    virtual void lockScreen(bool isOpen) = 0;
    virtual QString getPluginInfo() = 0;
    virtual void showMax() = 0;
    virtual void showMin() = 0;
    virtual void showNormal() = 0;
    virtual void showTopmost(bool isTopmost) = 0;
    virtual void showFull() = 0;
    virtual void show() = 0;
    virtual void showMessageBox(QString msg) = 0;
    virtual void showInTaskManager(bool isShow, QString windowState) = 0;
    virtual QString grabWindow(bool needCompress, int compressWidth) = 0;
    virtual QString selectScreenShotDir(QString specialFodler) = 0;
    virtual QString getScreenShotDir() = 0;
    virtual bool deleteLocalFile(QString localFilePath) = 0;
    virtual void setTimeout(QString tag, int second) = 0;
    virtual void setInterval(QString tag, int second) = 0;
    virtual bool clearTimerTask(QString tag) = 0;
    virtual int getTimerSecond(QString tag) = 0;
    virtual bool clearCache() = 0;
    virtual int getCacheSize() = 0;
    virtual QString getSystemType() = 0;
    virtual void showWindowButton(QString jsonArray) = 0;
    virtual void hideWindowButton(QString jsonArray) = 0;
    virtual void enableWindowButton(QString jsonArray) = 0;
    virtual void disableWindowButton(QString jsonArray) = 0;
    // When the setting actually changes, this call may end the process and never return.
    virtual void switchDpiScaling(bool isOpen) = 0;
    virtual QString getAvailableGeometry() = 0;
    virtual bool loadRcc(QString path) = 0;
    // sendPageMessage reaches the other page's module before it returns. onRecvPageMessage is
    // declared as a slot too, so a page can call it directly as well as receive through it.
    virtual bool sendPageMessage(QString name, QString msg) = 0;
    virtual void onRecvPageMessage(QString fromPage, QString msg) = 0;
    virtual int getAppBit() = 0;
    virtual void openUrl(QString url) = 0;
};

} // namespace ostrel_lumio
