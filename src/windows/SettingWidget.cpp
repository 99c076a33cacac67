/*
 * Shows the settings window: a read-only report of the machine's system and graphics facts, plus
 * three radio groups that read and write the [Config] section of the shared configuration file.
 * The groups set render mode, hardware acceleration and window mode. Each setup method checks a
 * button from the stored value, falls back on whether a video driver is available, and may write
 * that fallback back. Each click handler writes the new choice at once, and every read or write
 * uses its own SharedConfig, whose destruction saves the file. A further button ends other
 * instances of the client.
 */
#include "windows/SettingWidget.h"

#include "windows/CustomTabStyle.h"
#include "windows/Ui_SettingWidget.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "shell/ProcessUtil.h"
#include "common/IniFile.h"
#include "common/StringUtil.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>
#include <string>

namespace {

// TarnConfig.ini, written back when the object goes.
class SharedConfig {
public:
    // Opens the shared file under the application path; each instance reads the file afresh.
    SharedConfig() : ini_(toNativeStdString(appPath(SharedConfigFile))) {}

    // A missing key reads as "", which the setup methods treat as no stored choice.
    QString value(const char* key) { return QString::fromStdString(ini_.getValue("Config", key, "")); }
    void setValue(const char* key, const QString& value) { ini_.setValue("Config", key, value.toStdString()); }

private:
    IniFile ini_;
};

void showState(QLabel* label, bool good, const char* goodText, const char* badText)
{
    label->setText(QString::fromUtf8(good ? goodText : badText));
    label->setStyleSheet(QLatin1String(good ? "color:green" : "color:red"));
}

QString displayInfo()
{
    QString text;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        text += QStringLiteral("%1*%2 %3%\n")
                    .arg(std::ceil(geometry.width() * ratio), 0, 'g', 6)
                    .arg(std::ceil(geometry.height() * ratio), 0, 'g', 6)
                    .arg(ratio * 100, 0, 'g', 6);
    }
    return text;
}

} // namespace

// Gathers the machine facts itself; the other constructor takes them from the caller.
SettingWidget::SettingWidget(QWidget* parent)
    : SettingWidget(machineFacts(), parent)
{
}

SettingWidget::SettingWidget(const MachineFacts& facts, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SettingWidget)
    , facts_(facts)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    // The size left by setupUi becomes fixed, so the window cannot be resized.
    setFixedSize(size());

    setAttribute(Qt::WA_TranslucentBackground);
    // This replaces every flag set before, including the earlier removal of the maximize button:
    // the window ends up frameless, on top and a tool window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#B2B2B2")));
    shadow->setBlurRadius(20);
    ui->widgetInner->setGraphicsEffect(shadow);

    // A widget does not own its style: the window does.
    auto* tabStyle = new CustomTabStyle;
    tabStyle->setParent(this);
    ui->tabWidget->tabBar()->setStyle(tabStyle);

    fillSystemStatus();
    connect(ui->btnClose, &QPushButton::clicked, this, &SettingWidget::btnCloseClicked);
    connect(ui->btnCloseProcess, &QPushButton::clicked, this, &SettingWidget::btnCloseProcessClicked);
    setupRenderModeGroup();
    setupHardwareAccGroup();
    setupWindowModeGroup();
}

SettingWidget::~SettingWidget()
{
    delete ui;
}

void SettingWidget::fillSystemStatus()
{
    ui->lblOpSystem->setText(facts_.osName);
    // An empty GPU name is shown as "Unknown".
    ui->lblGraphicCardType->setText(facts_.gpuName.isEmpty() ? QStringLiteral("Unknown") : facts_.gpuName);
    showState(ui->lblGraphicCardStatus, facts_.videoDriverAvailable, "正常工作（N）", "不可用（U）");
    ui->lblDevice->setText(facts_.deviceName);
    ui->lblOpenGlVersion->setText(facts_.openGlVersion);
    showState(ui->lblGraphicDriver, facts_.vendorDriver, "已安装（I）", "未安装（U）");
    ui->lblDisplayCount->setText(QString::number(QGuiApplication::screens().size()));
    ui->lblDisplayInfo->setText(displayInfo());
}

void SettingWidget::setupRenderModeGroup()
{
    renderModeGroup_ = new QButtonGroup(this);
    renderModeGroup_->addButton(ui->rbDX, 0);
    renderModeGroup_->addButton(ui->rbOpenGl, 1);
    renderModeGroup_->addButton(ui->rbCpu, 2);

    SharedConfig config;
    const QString mode = config.value("RenderMode");
    // Stored DX, OpenGL and CPU are taken as they are. With none of these stored, a machine with a
    // video driver defaults to DX without writing it. A machine without one gets CPU written and
    // its DX and OpenGL buttons disabled.
    if (mode == QLatin1String("DX")) {
        ui->rbDX->setChecked(true);
    } else if (mode == QLatin1String("OpenGL")) {
        ui->rbOpenGl->setChecked(true);
    } else if (mode == QLatin1String("CPU")) {
        ui->rbCpu->setChecked(true);
    } else if (facts_.videoDriverAvailable) {
        ui->rbDX->setChecked(true);
    } else {
        config.setValue("RenderMode", QStringLiteral("CPU"));
        ui->rbDX->setEnabled(false);
        ui->rbOpenGl->setEnabled(false);
        ui->rbCpu->setChecked(true);
    }
    connect(renderModeGroup_, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &SettingWidget::onRenderModeClicked);
}

void SettingWidget::setupHardwareAccGroup()
{
    hardwareAccGroup_ = new QButtonGroup(this);
    hardwareAccGroup_->addButton(ui->rbHCEnable, 0);
    hardwareAccGroup_->addButton(ui->rbHCDisable, 1);

    SharedConfig config;
    const QString value = config.value("HardwareAcc");
    if (!value.isEmpty()) {
        (value == QLatin1String("1") ? ui->rbHCEnable : ui->rbHCDisable)->setChecked(true);
    } else if (facts_.videoDriverAvailable) {
        ui->rbHCEnable->setChecked(true);
    } else {
        ui->rbHCDisable->setChecked(true);
        config.setValue("HardwareAcc", QStringLiteral("0"));
    }
    // Without a video driver both buttons are disabled, whatever was stored.
    if (!facts_.videoDriverAvailable) {
        ui->rbHCEnable->setEnabled(false);
        ui->rbHCDisable->setEnabled(false);
    }
    connect(hardwareAccGroup_, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &SettingWidget::onHardwareAccChange);
}

void SettingWidget::setupWindowModeGroup()
{
    windowModeGroup_ = new QButtonGroup(this);
    windowModeGroup_->addButton(ui->rbModeNative, 0);
    windowModeGroup_->addButton(ui->rbModeUniversal, 1);
    windowModeGroup_->addButton(ui->rbModeShadowless, 2);

    SharedConfig config;
    const QString mode = config.value("WindowMode");
    if (mode == QLatin1String("UniversalMode")) {
        ui->rbModeUniversal->setChecked(true);
    } else if (mode == QLatin1String("ShadowlessMode")) {
        ui->rbModeShadowless->setChecked(true);
    } else {
        // An empty or unknown value is rewritten as NativeMode; a stored NativeMode is not written
        // again.
        if (mode != QLatin1String("NativeMode"))
            config.setValue("WindowMode", QStringLiteral("NativeMode"));
        ui->rbModeNative->setChecked(true);
    }
    connect(windowModeGroup_, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &SettingWidget::onWindowModeClicked);
}

void SettingWidget::onRenderModeClicked(QAbstractButton*)
{
    static const char* const modes[] = {"DX", "OpenGL", "CPU"};
    const int id = renderModeGroup_->checkedId();
    // Button ids 0 to 2 index modes; -1, when nothing is checked, falls back to DX.
    const QString mode = QLatin1String(id >= 0 && id < 3 ? modes[id] : "DX");
    SharedConfig config;
    if (mode == QLatin1String("CPU")) {
        // CPU rendering forces hardware acceleration off. setChecked does not emit buttonClicked,
        // so the value is written here rather than by onHardwareAccChange.
        ui->rbHCDisable->setChecked(true);
        config.setValue("HardwareAcc", QStringLiteral("0"));
    }
    config.setValue("RenderMode", mode);
}

void SettingWidget::onWindowModeClicked(QAbstractButton*)
{
    static const char* const modes[] = {"NativeMode", "UniversalMode", "ShadowlessMode"};
    const int id = windowModeGroup_->checkedId();
    // Same mapping by button id, with NativeMode when nothing is checked.
    SharedConfig().setValue("WindowMode", QLatin1String(id >= 0 && id < 3 ? modes[id] : "NativeMode"));
}

void SettingWidget::onHardwareAccChange(QAbstractButton*)
{
    const int id = hardwareAccGroup_->checkedId();
    // Id 0 writes "1" and id 1 writes "0"; when nothing is checked, nothing is written.
    if (id == 0 || id == 1)
        SharedConfig().setValue("HardwareAcc", QLatin1String(id == 0 ? "1" : "0"));
}

void SettingWidget::btnCloseClicked()
{
    close();
}

void SettingWidget::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // A tool window does not end the application when it closes, and this is the mode's only one.
    QCoreApplication::exit(0);
}

void SettingWidget::btnCloseProcessClicked()
{
    // Ends the other instances and their page processes, then tells the user to reopen the client;
    // this window stays open.
    killOtherInstancesAndTheirPageProcesses();
    showInformation(QStringLiteral("提示"), QStringLiteral("进程已结束，请重新打开客户端"));
}

void SettingWidget::mousePressEvent(QMouseEvent* event)
{
    dragger_.press(event);
}

void SettingWidget::mouseReleaseEvent(QMouseEvent*)
{
    dragger_.release();
}

void SettingWidget::mouseMoveEvent(QMouseEvent* event)
{
    dragger_.move(event);
}
