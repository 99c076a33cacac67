#pragma once

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QWidget;

// The settings window's form: every widget under its object name, laid out at fixed places on
// a 656 by 421 window. setupUi creates the widgets as children of the window, which owns them.
// Does not: connect anything or read any setting.
// Threads: GUI thread only.
class Ui_SettingWidget {
public:
    QWidget* widgetInner = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* widget = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tab = nullptr;
    QGroupBox* gbRenderMode = nullptr;
    QRadioButton* rbDX = nullptr;
    QRadioButton* rbOpenGl = nullptr;
    QRadioButton* rbCpu = nullptr;
    QGroupBox* gbHardwareAcc = nullptr;
    QRadioButton* rbHCEnable = nullptr;
    QRadioButton* rbHCDisable = nullptr;
    QGroupBox* gbHardwareAcc_2 = nullptr;
    QRadioButton* rbModeNative = nullptr;
    QRadioButton* rbModeUniversal = nullptr;
    QRadioButton* rbModeShadowless = nullptr;
    QWidget* tab_2 = nullptr;
    QLabel* label = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_10 = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* label_8 = nullptr;
    QLabel* label_9 = nullptr;
    QLabel* lblOpSystem = nullptr;
    QLabel* lblGraphicCardType = nullptr;
    QLabel* lblGraphicCardStatus = nullptr;
    QLabel* lblGraphicDriver = nullptr;
    QLabel* lblDevice = nullptr;
    QLabel* lblOpenGlVersion = nullptr;
    QLabel* lblDisplayCount = nullptr;
    QLabel* lblDisplayInfo = nullptr;
    QWidget* tab_3 = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QLabel* label_3 = nullptr;
    QPushButton* btnCloseProcess = nullptr;
    QFrame* line = nullptr;
    QLabel* label_2 = nullptr;

    void setupUi(QWidget* window);
};
