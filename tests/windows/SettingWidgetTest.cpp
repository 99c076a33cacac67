/*
 * Tests the settings window: in-process for how it reads and writes the Config section of the
 * shared configuration, and in child processes for checks that need a separate display or a
 * separate executable. The same test binary, started again with TARN_TEST_ROLE, runs one of three
 * registered roles: it prints the status labels, acts as a client with page processes, or clicks
 * the close-processes button. workingMachine and brokenMachine supply the MachineFacts that the
 * window treats as detected hardware. configText reads back the three keys the window writes when
 * it is built or clicked. SetUpTestSuite calls usePrivatePublicRoot before asking for the
 * application.
 */
#include "windows/SettingWidget.h"
#include "shell/AppPaths.h"
#include "shell/RenderProfile.h"
#include "common/Settings.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/GuiApplication.h"
#include "support/PrivatePublicRoot.h"
#include "support/TestFiles.h"
#include "support/Xvfb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// Driver available and vendor driver present, with OpenGL 4.6; the status test expects green
// "working" and "installed" labels for these facts.
MachineFacts workingMachine()
{
    MachineFacts facts;
    facts.osName = "Debian GNU/Linux 12 (bookworm)";
    facts.gpuName = "Example Graphics 7";
    facts.videoDriverAvailable = true;
    facts.vendorDriver = true;
    facts.deviceName = "ThinkPad X1";
    facts.openGlVersion = "4.6";
    return facts;
}

// Leaves the GPU name and both driver flags at MachineFacts' defaults; the status test expects
// these facts to show as Unknown and as red unavailable and not-installed labels.
MachineFacts brokenMachine()
{
    MachineFacts facts;
    facts.osName = "Debian GNU/Linux 12 (bookworm)";
    facts.deviceName = "Unknown";
    facts.openGlVersion = "2.1";
    return facts;
}

// Flushes after each line so a parent reading through a pipe sees the line at once, even while
// this process keeps running, as the client role does while it sleeps.
void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Roles: this test program, started again with TARN_TEST_ROLE set, plays a settings window on a
// display of the test's choosing, or a client that ends with its page processes.

int statusRole()
{
    // Called before the QApplication is built.
    enableHighDpi();
    // QApplication keeps references to argc and argv for its whole lifetime, so they are static
    // and outlive it.
    static int argc = 1;
    static char name[] = "setting";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Any value other than "working" picks the broken facts.
    const bool working = qEnvironmentVariable("TARN_TEST_FACTS") == "working";
    SettingWidget window(working ? workingMachine() : brokenMachine(), nullptr);
    for (const char* label : {"lblOpSystem", "lblGraphicCardType", "lblGraphicCardStatus", "lblGraphicDriver",
                              "lblDevice", "lblOpenGlVersion", "lblDisplayCount", "lblDisplayInfo"}) {
        QLabel* found = window.findChild<QLabel*>(label);
        // Exit code 2 marks a missing label, so it is told apart from a mismatch in the printed
        // text.
        if (!found)
            return 2;
        // Newlines in a label become a literal backslash and n, so each label stays on one output
        // line; for example, two screens give "1600*1000 125%\n1280*720 125%\n" on one line,
        // followed by the style sheet in braces.
        say(QByteArray(label) + "=" + found->text().toUtf8().replace('\n', "\\n") + " {" + found->styleSheet().toUtf8() + "}");
    }
    return 0;
}

// A client with page processes: one started directly, one below a shell, as Chromium's zygote
// starts renderers.
int clientRole()
{
    const QString pages = qEnvironmentVariable("TARN_TEST_PAGE_PROGRAM");
    // Both processes are left on the heap and never waited for, so the role ends with them still
    // running.
    auto* direct = new QProcess;
    direct->start(pages, {"60"});
    auto* shell = new QProcess;
    // bash receives the page program as $0, starts it in the background, echoes its pid and waits,
    // so this page process is a grandchild of the client rather than a direct child.
    shell->start("bash", {"-c", "\"$0\" 60 & echo $!; wait", pages});
    // Exits with 2 if the direct page process does not start, or if the shell echoes no pid,
    // within 10 seconds.
    if (!direct->waitForStarted(10000) || !shell->waitForReadyRead(10000))
        return 2;
    say("page " + QByteArray::number(direct->processId()));
    say("page " + shell->readLine().trimmed());
    // "ready" is the marker the parent's linesUntil waits for; the lines before it carry the two
    // page pids.
    say("ready");
    // Sleeps as long as its page processes run, so within the test the client ends early only if
    // something ends it.
    QThread::sleep(60);
    return 0;
}

int closeProcessesRole()
{
    static int argc = 1;
    static char name[] = "setting";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    SettingWidget window(workingMachine(), nullptr);
    window.show();
    // The click runs synchronously, so the visibility printed next is the state right after
    // closing the processes.
    window.findChild<QPushButton*>("btnCloseProcess")->click();
    say(window.isVisible() ? "window open" : "window closed");
    return 0;
}

// Registered during static initialisation, so a child started with TARN_TEST_ROLE can find its
// role by name.
[[maybe_unused]] const bool statusRoleRegistered = registerChildRole("setting.status", statusRole);
[[maybe_unused]] const bool clientRoleRegistered = registerChildRole("setting.client", clientRole);
[[maybe_unused]] const bool closeRoleRegistered = registerChildRole("setting.closeProcesses", closeProcessesRole);

QString sharedConfig()
{
    return appPath(SharedConfigFile);
}

void writeConfig(const QByteArray& text)
{
    writeTextFile(sharedConfig(), text);
}

QString configText()
{
    // A fresh Settings is opened on each call, so it reflects what the window has written to disk.
    Settings config(sharedConfig());
    return QString("RenderMode=%1 HardwareAcc=%2 WindowMode=%3")
        .arg(config.value("Config", "RenderMode"), config.value("Config", "HardwareAcc"),
             config.value("Config", "WindowMode"));
}

// The object names of the window's radio buttons that are checked, and of those disabled.
QString buttonState(SettingWidget& window)
{
    QStringList checked;
    QStringList disabled;
    // The fixed order keeps the joined string stable for exact comparison.
    for (const char* name : {"rbDX", "rbOpenGl", "rbCpu", "rbHCEnable", "rbHCDisable", "rbModeNative",
                             "rbModeUniversal", "rbModeShadowless"}) {
        QRadioButton* button = window.findChild<QRadioButton*>(name);
        // A missing button yields "no <name>", which makes the comparison fail visibly.
        if (!button)
            return QString("no %1").arg(name);
        if (button->isChecked())
            checked << name;
        if (!button->isEnabled())
            disabled << name;
    }
    return checked.join(' ') + " | disabled: " + disabled.join(' ');
}

QString helper(const char* name)
{
    return QString(TEST_HELPERS_DIR) + "/" + name;
}

QString copyExecutable(const QString& source, const QString& target)
{
    QDir().mkpath(QFileInfo(target).path());
    // The old file is removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target)) << target.toStdString();
    // Copies the permission bits so the copy stays executable.
    QFile::setPermissions(target, QFile::permissions(source));
    return target;
}


bool isAlive(qint64 pid)
{
    // A zero timeout makes the wait a poll: false means the process is still running. A pid of
    // zero or less counts as not alive.
    return pid > 0 && !platform::waitForProcessEnd(pid, 0);
}

class SettingWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        usePrivatePublicRoot();
        ASSERT_NE(guiApplication(), nullptr) << "no QApplication";
    }
};

} // namespace

// Building the window alone writes fallbacks. An empty config with a driver picks DX and hardware
// on, but writes only WindowMode. Without a driver it picks CPU with hardware off, disables the
// GPU choices and writes all three keys. Stored values are shown and kept, even DX with no driver;
// then only the hardware buttons are disabled. Unknown values are shown as a default but not
// rewritten, except WindowMode, which is rewritten: Fancy or nativemode becomes NativeMode.
// Lowercase cpu is written back as CPU.
TEST_F(SettingWindow, ShowsTheStoredChoicesOrTheFallbacksForTheDriverAndWritesTheFallbacks)
{
    struct Case {
        QByteArray config;
        bool driver;
        const char* buttons;
        const char* written;
    };
    const Case cases[] = {
        {"", true, "rbDX rbHCEnable rbModeNative | disabled: ", "RenderMode= HardwareAcc= WindowMode=NativeMode"},
        {"", false, "rbCpu rbHCDisable rbModeNative | disabled: rbDX rbOpenGl rbHCEnable rbHCDisable",
         "RenderMode=CPU HardwareAcc=0 WindowMode=NativeMode"},
        {"RenderMode=DX\nHardwareAcc=1\nWindowMode=UniversalMode\n", false,
         "rbDX rbHCEnable rbModeUniversal | disabled: rbHCEnable rbHCDisable",
         "RenderMode=DX HardwareAcc=1 WindowMode=UniversalMode"},
        {"RenderMode=OpenGL\nHardwareAcc=yes\nWindowMode=Fancy\n", true,
         "rbOpenGl rbHCDisable rbModeNative | disabled: ", "RenderMode=OpenGL HardwareAcc=yes WindowMode=NativeMode"},
        {"RenderMode=CPU\nHardwareAcc=0\nWindowMode=ShadowlessMode\n", true,
         "rbCpu rbHCDisable rbModeShadowless | disabled: ", "RenderMode=CPU HardwareAcc=0 WindowMode=ShadowlessMode"},
        {"RenderMode=Vulkan\nHardwareAcc=1\nWindowMode=nativemode\n", true,
         "rbDX rbHCEnable rbModeNative | disabled: ", "RenderMode=Vulkan HardwareAcc=1 WindowMode=NativeMode"},
        {"RenderMode=cpu\nHardwareAcc=0\nWindowMode=NativeMode\n", false,
         "rbCpu rbHCDisable rbModeNative | disabled: rbDX rbOpenGl rbHCEnable rbHCDisable",
         "RenderMode=CPU HardwareAcc=0 WindowMode=NativeMode"},
    };
    for (const Case& c : cases) {
        // An empty case writes an empty file; otherwise the keys go under a [Config] header.
        writeConfig(c.config.isEmpty() ? QByteArray() : "[Config]\n" + c.config);
        MachineFacts facts = workingMachine();
        facts.videoDriverAvailable = c.driver;

        SettingWidget window(facts, nullptr);

        EXPECT_EQ(buttonState(window).toStdString(), c.buttons) << c.config.constData();
        EXPECT_EQ(configText().toStdString(), c.written) << c.config.constData();
    }
}

// Choosing CPU also writes HardwareAcc=0 and checks rbHCDisable. Choosing DX or OpenGL keeps the
// stored HardwareAcc, so CPU to DX stays at 0. Every write also sets WindowMode, to NativeMode
// when none was stored.
TEST_F(SettingWindow, EachClickWritesItsChoice)
{
    struct Case {
        const char* start;
        const char* click;
        const char* written;
        const char* hardwareButton; // checked afterwards
    };
    const Case cases[] = {
        {"RenderMode=DX\nHardwareAcc=1\n", "rbCpu", "RenderMode=CPU HardwareAcc=0 WindowMode=NativeMode", "rbHCDisable"},
        {"RenderMode=DX\nHardwareAcc=1\n", "rbOpenGl", "RenderMode=OpenGL HardwareAcc=1 WindowMode=NativeMode", "rbHCEnable"},
        {"RenderMode=CPU\nHardwareAcc=0\n", "rbDX", "RenderMode=DX HardwareAcc=0 WindowMode=NativeMode", "rbHCDisable"},
        {"RenderMode=DX\nHardwareAcc=1\n", "rbHCDisable", "RenderMode=DX HardwareAcc=0 WindowMode=NativeMode", "rbHCDisable"},
        {"RenderMode=DX\nHardwareAcc=0\n", "rbHCEnable", "RenderMode=DX HardwareAcc=1 WindowMode=NativeMode", "rbHCEnable"},
        {"RenderMode=DX\nHardwareAcc=1\n", "rbModeUniversal", "RenderMode=DX HardwareAcc=1 WindowMode=UniversalMode", "rbHCEnable"},
        {"RenderMode=DX\nHardwareAcc=1\n", "rbModeShadowless", "RenderMode=DX HardwareAcc=1 WindowMode=ShadowlessMode", "rbHCEnable"},
        {"RenderMode=DX\nHardwareAcc=1\nWindowMode=ShadowlessMode\n", "rbModeNative",
         "RenderMode=DX HardwareAcc=1 WindowMode=NativeMode", "rbHCEnable"},
    };
    for (const Case& c : cases) {
        writeConfig(QByteArray("[Config]\n") + c.start);
        SettingWidget window(workingMachine(), nullptr);

        window.findChild<QRadioButton*>(c.click)->click();

        EXPECT_EQ(configText().toStdString(), c.written) << c.click;
        EXPECT_TRUE(window.findChild<QRadioButton*>(c.hardwareButton)->isChecked()) << c.click;
    }
}

// The window has a fixed size of 656x421 because the minimum and the maximum are equal.
TEST_F(SettingWindow, IsAFixedFramelessToolWindowWithFlatVerticalTabs)
{
    writeConfig("");
    SettingWidget window(workingMachine(), nullptr);
    EXPECT_EQ(window.windowTitle(), "设置");
    EXPECT_EQ(window.minimumSize(), QSize(656, 421));
    EXPECT_EQ(window.maximumSize(), QSize(656, 421));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);

    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "渲染设置");
    EXPECT_EQ(tabs->tabText(1), "配置信息");
    EXPECT_EQ(tabs->tabText(2), "FAQ");
    window.show();
    QTabBar* bar = tabs->tabBar();
    // Waits for the layout: the three tabs, each 50 pixels high, stand in a column, so the bar is
    // at least 150 pixels high once it is shown.
    ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible() && bar->height() >= 150; }));
    EXPECT_EQ(bar->tabRect(1).size(), QSize(120, 50));

    // The selected tab is white, the others light grey.
    QImage image(bar->size(), QImage::Format_ARGB32);
    // A black fill keeps unpainted pixels distinct from both expected tab colours.
    image.fill(Qt::black);
    bar->render(&image);
    // Samples 3 pixels inside the tab's corner, so the pixel is the tab's fill rather than its
    // edge.
    EXPECT_EQ(image.pixelColor(bar->tabRect(0).topLeft() + QPoint(3, 3)), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(bar->tabRect(2).topLeft() + QPoint(3, 3)), QColor(0xef, 0xef, 0xf1));

    auto* faq = window.findChild<QLabel*>("label_3");
    ASSERT_NE(faq, nullptr);
    EXPECT_TRUE(faq->text().contains("<span style=\" color:#0091ff;\">答：点击下方的“关闭进程”按钮，再双打开客户端。</span>"));
}

TEST_F(SettingWindow, StatusTabShowsTheFactsAndEveryScreen)
{
    struct Case {
        const char* facts;
        QStringList screens;
        const char* scale;
        QStringList lines;
    };
    const QList<Case> cases = {
        {"working",
         {"1600x1000", "1280x720"},
         "1.25",
         {"lblOpSystem=Debian GNU/Linux 12 (bookworm) { color:#0091ff;}",
          "lblGraphicCardType=Example Graphics 7 { color:#0091ff;}",
          "lblGraphicCardStatus=正常工作（N） {color:green}", "lblGraphicDriver=已安装（I） {color:green}",
          "lblDevice=ThinkPad X1 { color:#0091ff;}", "lblOpenGlVersion=4.6 { color:#0091ff;}",
          "lblDisplayCount=2 { color:#0091ff;}", "lblDisplayInfo=1600*1000 125%\\n1280*720 125%\\n { color:#0091ff;}"}},
        {"broken",
         {"1600x1000"},
         "1",
         {"lblOpSystem=Debian GNU/Linux 12 (bookworm) { color:#0091ff;}", "lblGraphicCardType=Unknown { color:#0091ff;}",
          "lblGraphicCardStatus=不可用（U） {color:red}", "lblGraphicDriver=未安装（U） {color:red}",
          "lblDevice=Unknown { color:#0091ff;}", "lblOpenGlVersion=2.1 { color:#0091ff;}",
          "lblDisplayCount=1 { color:#0091ff;}", "lblDisplayInfo=1600*1000 100%\\n { color:#0091ff;}"}},
    };
    for (const Case& c : cases) {
        XvfbServer server(c.screens, false);
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"})
            environment.remove(name);
        environment.insert("DISPLAY", server.display());
        environment.insert("QT_FONT_DPI", "96");
        environment.insert("QT_SCALE_FACTOR", c.scale);
        // Each child gets its own public root inside a temporary folder.
        environment.insert("TARN_PUBLIC_ROOT", folder.filePath("public"));
        environment.insert("TARN_TEST_ROLE", "setting.status");
        environment.insert("TARN_TEST_FACTS", c.facts);

        const ChildResult result = runChild(platform::ownExecutablePath(), {}, 30000, environment);

        ASSERT_TRUE(result.finished) << c.facts;
        EXPECT_EQ(result.exitCode, 0) << c.facts << result.standardError.toStdString();
        QStringList lines;
        // Only lines that start with "lbl" are compared, so any other output from the child is
        // ignored.
        for (const QString& line : QString::fromUtf8(result.standardOutput).split('\n')) {
            if (line.startsWith("lbl"))
                lines << line;
        }
        EXPECT_EQ(lines.join('\n').toStdString(), c.lines.join('\n').toStdString());
    }
}

// Two clients run from a copied executable, each with two page processes, giving four pids.
// Alongside them run a page program that no client started and a program of the same name at
// another path. After the click the settings window stays open and shows its message, the clients
// and their page processes end, and both strangers keep running.
TEST_F(SettingWindow, CloseProcessesEndsOtherClientsOfThisExecutableAndTheirPageProcessesOnly)
{
    QTemporaryDir folder;
    // A copy of this program stands for the client's executable, so that the test programs
    // running beside this one are not clients.
    const QString program = copyExecutable(platform::ownExecutablePath(), folder.filePath("ours/tarn"));
    // The page program copy carries the name QtWebEngineProcess, under a folder of its own.
    const QString pages = copyExecutable(helper("proc_sleeper"), folder.filePath("pages/QtWebEngineProcess"));
    const QString namesake = copyExecutable(helper("proc_sleeper"), folder.filePath("elsewhere/tarn"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_PUBLIC_ROOT", folder.filePath("public"));
    environment.insert("TARN_TEST_PAGE_PROGRAM", pages);
    // Set so the child's message box answers at once instead of waiting for a user.
    environment.insert("TARN_NONINTERACTIVE", "1");

    QProcessEnvironment clientEnvironment = environment;
    clientEnvironment.insert("TARN_TEST_ROLE", "setting.client");
    std::vector<std::unique_ptr<RunningChild>> clients;
    QList<qint64> clientPages;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<RunningChild>(program, QStringList(), clientEnvironment));
        // linesUntil returns an empty list if "ready" never arrives, which the assertion catches.
        const QList<QByteArray> lines = clients.back()->linesUntil("ready");
        ASSERT_FALSE(lines.isEmpty()) << "client " << i << " did not come up";
        for (const QByteArray& line : lines) {
            if (line.startsWith("page "))
                clientPages << line.mid(5).toLongLong();
        }
    }
    // Two clients, each reporting two page pids.
    ASSERT_EQ(clientPages.size(), 4);
    RunningChild strangerPage(pages, {"60"}, environment);
    RunningChild stranger(namesake, {"60"}, environment);
    // Both strangers must be running before the click, or their survival would prove nothing.
    ASSERT_FALSE(strangerPage.linesUntil("ready").isEmpty());
    ASSERT_FALSE(stranger.linesUntil("ready").isEmpty());

    QProcessEnvironment settingsEnvironment = environment;
    settingsEnvironment.insert("TARN_TEST_ROLE", "setting.closeProcesses");
    const ChildResult settings = runChild(program, {}, 30000, settingsEnvironment);

    ASSERT_TRUE(settings.finished);
    EXPECT_EQ(settings.exitCode, 0) << settings.standardError.toStdString();
    EXPECT_TRUE(settings.standardOutput.contains("window open\n")) << settings.standardOutput.toStdString();
    // The message may appear on either stream, so both are searched.
    EXPECT_TRUE((settings.standardOutput + settings.standardError).contains("进程已结束，请重新打开客户端"))
        << settings.standardError.toStdString();
    for (auto& client : clients)
        EXPECT_TRUE(client->waitForEnd());
    for (qint64 page : clientPages)
        EXPECT_TRUE(platform::waitForProcessEnd(page, 5000)) << "page process " << page;
    EXPECT_TRUE(isAlive(strangerPage.pid())) << "another program's page process";
    EXPECT_TRUE(isAlive(stranger.pid())) << "a program of the same name elsewhere";
}
