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
// Guarantees: a slot whose page has no view or window changes nothing and emits nothing; once the
// crash callback has started every slot answers its refusal value (nothing, false, 0 or "") and
// starts nothing.
// Listeners and the close callback it hands to views, windows and the native event filter hold
// only a guarded pointer to the module, and the module takes them back when it is destroyed, so
// no event reaches a destroyed module. Made without a page (the crash record does that), it is
// safe to call. Does not: return from closeWindow, restart or a changing switchDpiScaling when
// they end the process.
// GUI thread only (QWebChannel calls the slots there); work on other threads must reach the
// module through a queued call on a QPointer.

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
    void setWindowTitle(QString title) override;
    float getDpiScale() override;
    QString getWindowInfo() override;
    void addWindowActiveListener() override;
    void addWindowCloseListener() override;
    void removeWindowCloseListener() override;
    void addSystemEventListener() override;
    void lockScreen(bool isLock) override;
    void showMax() override;
    void showMin() override;
    void showNormal() override;
    void showTopmost(bool isTopmost) override;
    void showFull() override;
    void show() override;
    void showMessageBox(QString msg) override;
    void showInTaskManager(bool isShow, QString windowState) override;
    void showWindowButton(QString jsonArray) override;
    void hideWindowButton(QString jsonArray) override;
    void enableWindowButton(QString jsonArray) override;
    void disableWindowButton(QString jsonArray) override;
    void switchDpiScaling(bool isOpen) override;
    QString getAvailableGeometry() override;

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
