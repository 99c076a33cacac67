/*
 * Builds the settings window's widget tree in code, with no layouts: every widget sits at a fixed
 * rectangle. setupUi names the window if it has no name and sizes it. It then fills a white inner
 * panel with a close button, a grey strip, a three-page tab widget with its tabs on the left, a
 * separator line and a title label. The helpers in the anonymous namespace give each widget its
 * parent, its object name and, when the rectangle is not null, its geometry. Each pointer is
 * stored in the matching Ui_SettingWidget member for the window's own code, and the last step
 * shows the first page.
 */
#include "windows/Ui_SettingWidget.h"

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>

namespace {

// A null parent leaves the widget parentless until addTab or setWidget adopts it. QRect() is null,
// so passing it keeps the widget's default geometry.
template <typename T>
T* make(QWidget* parent, const char* name, const QRect& geometry)
{
    T* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    if (!geometry.isNull())
        widget->setGeometry(geometry);
    return widget;
}

// Every radio button is 95 by 20 at (x, y) inside its group box, so buttons in a group differ only
// in x, e.g. 10, 110 and 230.
QRadioButton* radio(QWidget* parent, const char* name, int x, int y, const QString& text)
{
    QRadioButton* button = make<QRadioButton>(parent, name, QRect(x, y, 95, 20));
    button->setText(text);
    return button;
}

QGroupBox* group(QWidget* parent, const char* name, const QRect& geometry, const QString& title)
{
    QGroupBox* box = make<QGroupBox>(parent, name, geometry);
    box->setTitle(title);
    return box;
}

// Returns a changed copy of the widget's font; the widget keeps its font until the caller passes
// the copy to setFont.
QFont pointSize(const QWidget* widget, int size)
{
    QFont font = widget->font();
    font.setPointSize(size);
    return font;
}

// UTF-8 rich text for the FAQ page's label; setupUi reads it with fromUtf8 and shows it with
// RichText format.
const char* const faqText =
    "<html><head/><body>"
    "<p>1.启动报一串英文错误，或者白屏，黑屏怎么办？</p>"
    "<p><span style=\" color:#0091ff;\">答:使用渲染模式:CPU,禁用硬件加速。</span></p>"
    "<p>2.播放视频只有声音，画面不动怎么办？</p>"
    "<p><span style=\" color:#0091ff;\">答：禁用硬件加速。</span></p>"
    "<p>3.操作卡顿怎么办</p>"
    "<p><span style=\" color:#0091ff;\">答：查看“配置信息”中显卡是否可用，如果不可用，使用渲染模式:</span></p>"
    "<p><span style=\" color:#0091ff;\">CPU,禁用硬件加速，如果可用，切换到OpenGl渲染。</span></p>"
    "<p>4.双击桌面显示一张图，然后消失了没有反应怎么办？</p>"
    "<p><span style=\" color:#0091ff;\">答：点击下方的“关闭进程”按钮，再双打开客户端。</span></p>"
    "<p><br/></p>"
    "<p><br/></p>"
    "</body></html>";

// Pure ASCII, so fromLatin1 reads it unchanged; hover and pressed share one darker fill.
const char* const blueButtonStyle =
    "QPushButton{background:#66b1ff;border:1px solid #0091FF;border-radius:4px;color:#FFFFFF;"
    "min-width:100px;min-height:20px;padding:4px;}\n"
    "QPushButton:hover{background:#409eff;}\n"
    "QPushButton:pressed{background:#409eff;}";

} // namespace

void Ui_SettingWidget::setupUi(QWidget* window)
{
    // A name the caller set beforehand is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("SettingWidget"));
    window->resize(656, 421);

    // The 656 by 421 window leaves margins around this 610 by 378 panel at (20, 20): 20 px left
    // and top, 26 px right, 23 px bottom.
    widgetInner = make<QWidget>(window, "widgetInner", QRect(20, 20, 610, 378));
    // The declarations have no selector, so Qt applies them to the panel and to every child that
    // sets none of its own; the strip and the separator set their own background.
    widgetInner->setStyleSheet(QStringLiteral("background: #FFFFFF;\nborder-radius: 8px;\n"));

    // Nothing is connected here; its clicks reach the window only through connections made
    // elsewhere.
    btnClose = make<QPushButton>(widgetInner, "btnClose", QRect(580, 0, 31, 31));
    btnClose->setFont(pointSize(btnClose, 16));
    btnClose->setStyleSheet(QStringLiteral("color:#5E5E5E"));
    btnClose->setText(QStringLiteral("×"));

    // The strip behind the vertical tabs, so it is made before the tab widget.
    widget = make<QWidget>(widgetInner, "widget", QRect(0, 40, 120, 341));
    widget->setStyleSheet(QStringLiteral("background:#efeff1;"));

    // Same origin and height as the strip; with its tab bar on the West side, the tabs sit over
    // that 120 px column and the pane draws no border.
    tabWidget = make<QTabWidget>(widgetInner, "tabWidget", QRect(0, 40, 601, 341));
    tabWidget->setStyleSheet(QStringLiteral("QTabWidget::pane { border: 0; }\n"));
    tabWidget->setTabPosition(QTabWidget::West);

    // Made without a parent or geometry; addTab below hands it to the tab widget.
    tab = make<QWidget>(nullptr, "tab", QRect());
    // The three group boxes stack at y 20, 90 and 180 on this page.
    gbRenderMode = group(tab, "gbRenderMode", QRect(20, 20, 521, 61), QStringLiteral("渲染模式"));
    rbDX = radio(gbRenderMode, "rbDX", 10, 20, QStringLiteral("DX9"));
    rbOpenGl = radio(gbRenderMode, "rbOpenGl", 110, 20, QStringLiteral("OpenGL"));
    rbCpu = radio(gbRenderMode, "rbCpu", 230, 20, QStringLiteral("CPU"));
    gbHardwareAcc = group(tab, "gbHardwareAcc", QRect(20, 90, 541, 80), QStringLiteral("硬件加速"));
    rbHCEnable = radio(gbHardwareAcc, "rbHCEnable", 10, 30, QStringLiteral("启用"));
    rbHCDisable = radio(gbHardwareAcc, "rbHCDisable", 110, 30, QStringLiteral("禁用"));
    gbHardwareAcc_2 = group(tab, "gbHardwareAcc_2", QRect(20, 180, 541, 80), QStringLiteral("窗口模式"));
    rbModeNative = radio(gbHardwareAcc_2, "rbModeNative", 10, 30, QStringLiteral("原生"));
    rbModeUniversal = radio(gbHardwareAcc_2, "rbModeUniversal", 110, 30, QStringLiteral("通用"));
    rbModeShadowless = radio(gbHardwareAcc_2, "rbModeShadowless", 220, 30, QStringLiteral("兼容模式"));
    tabWidget->addTab(tab, QStringLiteral("渲染设置"));

    tab_2 = make<QWidget>(nullptr, "tab_2", QRect());
    // Holds the address of each Ui member so that the loop can both create a label and store it in
    // that member.
    struct Row {
        QLabel** caption;
        const char* captionName;
        const char* captionText;
        QLabel** value;
        const char* valueName;
    };
    const Row rows[] = {
        {&label, "label", "操作系统：", &lblOpSystem, "lblOpSystem"},
        {&label_4, "label_4", "显卡型号：", &lblGraphicCardType, "lblGraphicCardType"},
        {&label_5, "label_5", "显卡状态：", &lblGraphicCardStatus, "lblGraphicCardStatus"},
        {&label_10, "label_10", "显卡驱动：", &lblGraphicDriver, "lblGraphicDriver"},
        {&label_6, "label_6", "设备名称：", &lblDevice, "lblDevice"},
        {&label_7, "label_7", "OpenGL版本：", &lblOpenGlVersion, "lblOpenGlVersion"},
        {&label_8, "label_8", "显示器数量：", &lblDisplayCount, "lblDisplayCount"},
        {&label_9, "label_9", "显示器信息：", &lblDisplayInfo, "lblDisplayInfo"},
    };
    // The rows are 30 px apart from y 20, so the eight rows sit at 20, 50, …, 230 in array order;
    // each value label shows "TextLabel" until the window sets it.
    int y = 20;
    for (const Row& row : rows) {
        *row.caption = make<QLabel>(tab_2, row.captionName, QRect(20, y, 111, 20));
        (*row.caption)->setText(QString::fromUtf8(row.captionText));
        *row.value = make<QLabel>(tab_2, row.valueName, QRect(140, y, 371, 20));
        (*row.value)->setText(QStringLiteral("TextLabel"));
        (*row.value)->setStyleSheet(QStringLiteral(" color:#0091ff;"));
        y += 30;
    }
    // The last value label, which starts at y 230, grows to 81 px (ending at 311) and is
    // top-aligned, so its text starts level with its caption.
    lblDisplayInfo->resize(371, 81);
    lblDisplayInfo->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    tabWidget->addTab(tab_2, QStringLiteral("配置信息"));

    tab_3 = make<QWidget>(nullptr, "tab_3", QRect());
    scrollArea = make<QScrollArea>(tab_3, "scrollArea", QRect(10, 0, 571, 331));
    // The content widget is resized to the scroll area's viewport instead of keeping its own size.
    scrollArea->setWidgetResizable(true);
    // Stays parentless while its children are added; setWidget below gives it to the scroll area.
    scrollAreaWidgetContents = make<QWidget>(nullptr, "scrollAreaWidgetContents", QRect(0, 0, 569, 329));
    label_3 = make<QLabel>(scrollAreaWidgetContents, "label_3", QRect(20, 10, 531, 251));
    // Forced to rich text so the HTML markup is rendered rather than guessed at.
    label_3->setTextFormat(Qt::RichText);
    label_3->setText(QString::fromUtf8(faqText));
    // Sits below the FAQ label, which ends at y 261; nothing connects its clicks here.
    btnCloseProcess = make<QPushButton>(scrollAreaWidgetContents, "btnCloseProcess", QRect(350, 290, 112, 32));
    btnCloseProcess->setCursor(QCursor(Qt::PointingHandCursor));
    btnCloseProcess->setStyleSheet(QString::fromLatin1(blueButtonStyle));
    btnCloseProcess->setText(QStringLiteral("关闭进程"));
    scrollArea->setWidget(scrollAreaWidgetContents);
    tabWidget->addTab(tab_3, QStringLiteral("FAQ"));

    // One pixel tall at y 39, just above the tab widget's top edge at 40, across the panel's full
    // width.
    line = make<QFrame>(widgetInner, "line", QRect(0, 39, 610, 1));
    line->setStyleSheet(QStringLiteral("background:#EFEFF1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    label_2 = make<QLabel>(widgetInner, "label_2", QRect(20, 10, 53, 16));
    label_2->setFont(pointSize(label_2, 14));
    label_2->setText(QStringLiteral("设置"));

    // Shows the first page added, the one with the radio-button groups.
    tabWidget->setCurrentIndex(0);
}
