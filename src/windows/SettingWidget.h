#pragma once

#include "shell/SystemInfo.h"
#include "windows/WindowDragger.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCloseEvent;
class QMouseEvent;
class Ui_SettingWidget;

// The settings window: a small frameless window in which the user picks the render mode,
// hardware acceleration and window mode for the client's next start, reads the machine's
// status, and can end every running client.
//
// Guarantees: each choice reaches [Config] of TarnConfig.ini before the click returns; a
// missing or unreadable value is shown by its fallback and the fallback written (an unreadable
// file is never overwritten). Closing the window (its × button, or the system's close) ends the
// event loop with 0.
// Does not: restart anything; choices take effect at the client's next start.
// Threads: GUI thread only.
class SettingWidget : public QWidget {
    Q_OBJECT
public:
    // Reads the machine's facts first, which blocks while their queries run.
    explicit SettingWidget(QWidget* parent = nullptr);
    SettingWidget(const MachineFacts& facts, QWidget* parent);
    ~SettingWidget() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void onRenderModeClicked(QAbstractButton* button);
    void onWindowModeClicked(QAbstractButton* button);
    void onHardwareAccChange(QAbstractButton* button);
    void btnCloseClicked();
    void btnCloseProcessClicked();

private:
    void fillSystemStatus();
    void setupRenderModeGroup();
    void setupHardwareAccGroup();
    void setupWindowModeGroup();

    WindowDragger dragger_{this};
    Ui_SettingWidget* ui = nullptr;
    QButtonGroup* renderModeGroup_ = nullptr;
    QButtonGroup* windowModeGroup_ = nullptr;
    QButtonGroup* hardwareAccGroup_ = nullptr;
    MachineFacts facts_;
};
