/*
 * Tests the render profile: decideRenderProfile reads an INI rule file and, from the adapter name,
 * the user's render mode, a hardware acceleration setting and a network address, chooses Chromium
 * switches and an attribute number. Other tests cover the packaged rules file, the choice between
 * packaged and downloaded rules, and applyDpiSetting, enableHighDpi and configureWebEngine, which
 * change environment variables and application attributes. Expected switch lines are built with
 * withBase from the base switches for the current user plus a GPU switch set. ProcessStateGuard
 * saves that process-wide state and puts it back after each test, and SharedFilesTest keeps the
 * shared files in a temporary public root, removing them before and after each test.
 */
#include "shell/AppPaths.h"
#include "shell/RenderProfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <unistd.h>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped at file scope.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString SandboxedBase = "--enable-local-file-accesses --disable-pinch --autoplay-policy=no-user-gesture-required "
                              "--disable-logging --enable-features=NetworkServiceInProcess";
// The order of switches matters, since whole strings are compared: --no-sandbox goes second.
const QString UnsandboxedBase = "--enable-local-file-accesses --no-sandbox --disable-pinch "
                                "--autoplay-policy=no-user-gesture-required --disable-logging "
                                "--enable-features=NetworkServiceInProcess";
// Chromium's sandbox cannot run as root; the tests run either way.
const QString Base = ::geteuid() == 0 ? UnsandboxedBase : SandboxedBase;
const QString Defaults = "--ignore-gpu-blacklist --enable-gpu-resterization --enable-oop-rasterization --gpu";
const QString Software = "--disable-gpu-rasterizer --disable-gpu";
const QString Blacklist = "--disable-gpu-rasterizer --disable-accelerated-2d-canvas --gpu";

QString withBase(const QString& gpuSwitches)
{
    // A null set gives the base alone, an empty one the base plus a trailing space: "" yields Base
    // + " ", as the case whose switches are all unknown expects.
    return gpuSwitches.isNull() ? Base : Base + " " + gpuSwitches;
}

bool publicRootIsPrivate()
{
    // Points TARN_PUBLIC_ROOT at a temporary folder only when it is unset, once per process, and
    // reports whether the public root lies under the temp path, so no test writes into a real
    // root.
    static QTemporaryDir folder;
    if (qEnvironmentVariableIsEmpty("TARN_PUBLIC_ROOT"))
        qputenv("TARN_PUBLIC_ROOT", folder.path().toUtf8());
    return publicRoot().startsWith(QDir::tempPath() + "/");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A failed ASSERT here returns from writeFile only; the calling test goes on and fails later.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Rules written as a downloaded Setting.ini would be; each test gets files of its own.
class DownloadedRules {
public:
    QString write(const QByteArray& content)
    {
        // A new numbered file for each write, so decideRenderProfile never reads rules left by an
        // earlier case.
        const QString path = folder.filePath(QString("Setting%1.ini").arg(++count));
        writeFile(path, content);
        return path;
    }

private:
    QTemporaryDir folder;
    int count = 0;
};

// Process-wide state that the render functions change, put back after each test.
class ProcessStateGuard {
public:
    ProcessStateGuard()
    {
        for (const char* name : names)
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        for (Qt::ApplicationAttribute attribute : attributes)
            savedAttributes.append(QCoreApplication::testAttribute(attribute));
        policy = QGuiApplication::highDpiScaleFactorRoundingPolicy();
    }
    ~ProcessStateGuard()
    {
        for (const Saved& s : saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
        for (int i = 0; i < attributes.size(); ++i)
            QCoreApplication::setAttribute(attributes.at(i), savedAttributes.at(i));
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(policy);
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    const QList<const char*> names = {"QTWEBENGINE_CHROMIUM_FLAGS", "QMLSCENE_DEVICE", "QT_ENABLE_HIGHDPI_SCALING",
                                      "TARN_QT_DEBUG"};
    const QList<Qt::ApplicationAttribute> attributes = {Qt::AA_UseHighDpiPixmaps, Qt::AA_UseDesktopOpenGL,
                                                        Qt::AA_UseOpenGLES, Qt::AA_UseSoftwareOpenGL};
    QList<Saved> saved;
    QList<bool> savedAttributes;
    Qt::HighDpiScaleFactorRoundingPolicy policy;
};

class SharedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp skips the test body as well, so shared files are only touched in a
        // temporary root.
        if (!publicRootIsPrivate())
            GTEST_SKIP() << "the public root is not a temporary folder";
        QFile::remove(appPath(SharedConfigFile));
        QFile::remove(appPath(OnlineSettingFile));
    }
    void TearDown() override
    {
        QFile::remove(appPath(SharedConfigFile));
        QFile::remove(appPath(OnlineSettingFile));
    }

    ProcessStateGuard state;
};

} // namespace

TEST(RenderProfile, PackagedRulesAreUtf8WithByteOrderMarkAndCrlfLines)
{
    initResources();
    QFile rules(PackagedRenderRules);
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    const QByteArray content = rules.readAll();
    // The packaged file starts with the UTF-8 byte order mark, then its first section on a CRLF
    // line.
    EXPECT_TRUE(content.startsWith("\xEF\xBB\xBF[gpu]\r\n"));
    // Every newline must be part of a CRLF pair.
    EXPECT_EQ(content.count('\n'), content.count("\r\n"));
    EXPECT_TRUE(content.contains("\r\n[manual]\r\n"));
}

TEST(RenderProfile, PackagedRulesChooseByAdapterThenUserChoiceThenMachine)
{
    struct Case {
        const char* adapter;
        const char* renderMode;
        const char* hardwareAcc;
        const char* mac;
        QString gpuSwitches; // null: none at all
        int attribute;
    };
    const Case cases[] = {
        {"Intel(R) HD Graphics", "", "", "", Software, 17},
        {"Microsoft Basic Render Driver", "", "", "", Software, 17},
        {"Intel(R) G41 Express Chipset (Microsoft Corporation - WDDM 1.1)", "", "", "", Software, 17},
        {"Intel(R) G45/G43 Express Chipset", "", "", "", Software, 17},
        {"ATI Mobility Radeon HD 5400 Series", "", "", "", Blacklist, 15},
        {"Intel(R) UHD Graphics 615", "", "", "", Blacklist, 15},
        // Exact, case-sensitive matching.
        {"Intel(R) HD Graphics 620", "", "", "", Defaults, 16},
        {"intel(r) hd graphics", "", "", "", Defaults, 16},
        {"NVIDIA GeForce GTX 1050 Ti", "", "", "", Defaults, 16},
        {"", "", "", "", Defaults + " " + Software, 17},
        // The user's choice replaces the adapter's switches.
        {"Intel(R) HD Graphics", "OpenGL", "", "", Blacklist, 15},
        {"Intel(R) HD Graphics 620", "CPU", "", "", Software, 17},
        {"Intel(R) HD Graphics", "DX", "", "", Defaults, 16},
        {"Intel(R) HD Graphics", "Vulkan", "", "", QString(), 17},
        {"NVIDIA GeForce GTX 1050 Ti", "dx", "", "", QString(), 16},
        {"NVIDIA GeForce GTX 1050 Ti", "DX", "0", "", Defaults + " " + Software, 16},
        {"ATI Radeon HD 5450", "", "0", "", Blacklist + " " + Software, 15},
        {"ATI Radeon HD 5450", "", "1", "", Blacklist, 15},
        // The packaged machine list is written in upper case and so matches no real address.
        {"NVIDIA GeForce GTX 1050 Ti", "", "", "02:1a:7d:da:71:13", Defaults, 16},
    };
    // Each row gives the adapter, render mode, acceleration setting and address, and the expected
    // GPU switches and attribute; attribute 17 goes with the Software set, 16 with Defaults and 15
    // with Blacklist.
    for (const Case& c : cases) {
        const RenderDecision decision =
            decideRenderProfile(PackagedRenderRules, {c.adapter, c.renderMode, c.hardwareAcc, c.mac});
        EXPECT_EQ(decision.chromiumSwitches, withBase(c.gpuSwitches)) << c.adapter << " / " << c.renderMode;
        EXPECT_EQ(decision.attribute, c.attribute) << c.adapter << " / " << c.renderMode;
    }
}

TEST(RenderProfile, MachineListsOverrideEverythingAndTheLastListedKeyWins)
{
    DownloadedRules downloaded;
    const QString rules = downloaded.write("[chrome_flags]\n"
                                           "software=--disable-gpu-rasterizer --disable-gpu\n"
                                           "blacklist=--disable-gpu-rasterizer --disable-accelerated-2d-canvas --gpu\n"
                                           "[manual]\n"
                                           "cpulist=aa:bb:cc:dd:ee:01, aa:bb:cc:dd:ee:03\n"
                                           "opengllist=aa:bb:cc:dd:ee:03\n"
                                           "dxlist=aa:bb:cc:dd:ee:02, aa:bb:cc:dd:ee:03\n"
                                           "otherlist=aa:bb:cc:dd:ee:04\n"
                                           "CPULIST=aa:bb:cc:dd:ee:05\n");
    struct Case {
        const char* mac;
        QString gpuSwitches;
        int attribute;
    };
    // Every call below uses render mode DX and acceleration "0", so an address that matches no
    // list gives Defaults plus Software with 16; a listed address replaces both.
    const Case cases[] = {
        {"aa:bb:cc:dd:ee:01", Software, 17},
        {"aa:bb:cc:dd:ee:02", Defaults, 16},
        {"aa:bb:cc:dd:ee:03", Blacklist, 15}, // cpulist, dxlist, opengllist: the last one counts
        {"AA:BB:CC:DD:EE:01", Defaults + " " + Software, 16},
        {"aa:bb:cc:dd:ee:04", Defaults + " " + Software, 16},
        {"aa:bb:cc:dd:ee:05", Defaults + " " + Software, 16},
    };
    for (const Case& c : cases) {
        const RenderDecision decision = decideRenderProfile(rules, {"Some Adapter", "DX", "0", c.mac});
        EXPECT_EQ(decision.chromiumSwitches, withBase(c.gpuSwitches)) << c.mac;
        EXPECT_EQ(decision.attribute, c.attribute) << c.mac;
    }

    // An empty list, a list of blanks and an empty address must match nothing, leaving the
    // defaults.
    const QString emptyLists = downloaded.write("[manual]\ncpulist=\ndxlist=, ,\n");
    const RenderDecision noAddress = decideRenderProfile(emptyLists, {"Some Adapter", "", "", ""});
    EXPECT_EQ(noAddress.chromiumSwitches, withBase(Defaults));
    EXPECT_EQ(noAddress.attribute, 16);
}

TEST(RenderProfile, DownloadedRulesKeepOnlyKnownSwitchesAndAttributes)
{
    DownloadedRules downloaded;
    struct Case {
        const char* name;
        QByteArray rules;
        const char* renderMode;
        QString gpuSwitches;
        int attribute;
    };
    const Case cases[] = {
        {"unknown switches are dropped",
         "[gpu]\nodd=Odd GPU\n[chrome_flags]\n"
         "odd=--disable-gpu --renderer-cmd-prefix=gdb   --no-sandbox --enable-logging=stderr\n",
         "", "--disable-gpu", 16},
        {"switches that turn protections off are unknown",
         "[gpu]\nodd=Odd GPU\n[chrome_flags]\nodd=--disable-web-security --disable-site-isolation-trials "
         "--allow-running-insecure-content --gpu\n",
         "", "--gpu", 16},
        {"a known switch with another value is unknown",
         "[gpu]\nodd=Odd GPU\n[chrome_flags]\nodd=--autoplay-policy=user-gesture-required --gpu\n", "", "--gpu", 16},
        {"the dx set can be replaced, within the known switches",
         "[chrome_flags]\ndx=--gpu --in-process-gpu --disable-gpu-rasterizer\n", "DX", "--gpu --disable-gpu-rasterizer",
         16},
        {"a set of unknown switches only is empty",
         "[gpu]\nodd=Odd GPU\n[chrome_flags]\nodd=--js-flags=--expose-gc\n", "", "", 16},
        {"attributes other than 15, 16 and 17 are skipped",
         "[gpu]\na=Odd GPU\nb=Odd GPU\nc=Odd GPU\nd=Odd GPU\n[gl_flag]\na=abc\nb=0\nc=15\nd=17\n", "", Defaults, 15},
        {"the last matching switch set wins, the first matching attribute",
         "[gpu]\na=Odd GPU\nb=Other GPU, Odd GPU\n[chrome_flags]\na=--disable-gpu\nb=--gpu\n[gl_flag]\na=17\nb=15\n", "",
         "--gpu", 17},
        {"a switch set missing from the rules adds an empty item",
         "[chrome_flags]\nsoftware=--disable-gpu\n", "OpenGL", "", 15},
        {"a comma makes a value a list, whose text is no switch",
         "[gpu]\nodd=Odd GPU\n[chrome_flags]\nodd=--disable-gpu, --gpu\n", "", "", 16},
    };
    // Each case writes its own rules file and names the adapter "Odd GPU", which only the rules in
    // that file mention.
    for (const Case& c : cases) {
        const RenderDecision decision = decideRenderProfile(downloaded.write(c.rules), {"Odd GPU", c.renderMode, "", ""});
        EXPECT_EQ(decision.chromiumSwitches, withBase(c.gpuSwitches)) << c.name;
        EXPECT_EQ(decision.attribute, c.attribute) << c.name;
    }
}

TEST(RenderProfile, BaseSwitchesKeepWebSecurityAndTheSandboxWhereItRuns)
{
    // The sandboxed base keeps the sandbox; the other adds --no-sandbox, and which one applies
    // depends on running as root.
    EXPECT_EQ(baseChromiumSwitches(true).join(' '), SandboxedBase);
    EXPECT_EQ(baseChromiumSwitches(false).join(' '), UnsandboxedBase);
    EXPECT_EQ(chromiumSandboxCanRun(), ::geteuid() != 0);
}

TEST(RenderProfile, UnreadableRulesLeaveTheBuiltInDefaults)
{
    QTemporaryDir folder;
    // A missing rules file leaves Defaults and 16 even for an adapter the packaged rules send to
    // Software.
    const RenderDecision decision = decideRenderProfile(folder.filePath("missing.ini"), {"Intel(R) HD Graphics", "", "", ""});
    EXPECT_EQ(decision.chromiumSwitches, withBase(Defaults));
    EXPECT_EQ(decision.attribute, 16);
}

TEST_F(SharedFilesTest, DownloadedRulesAreUsedOnlyWhenTheyHaveContent)
{
    // An empty downloaded file falls back to the packaged rules; any content, even a lone section
    // header, makes the downloaded file win.
    EXPECT_EQ(renderRulesFile(), PackagedRenderRules);
    writeFile(appPath(OnlineSettingFile), "");
    EXPECT_EQ(renderRulesFile(), PackagedRenderRules);
    writeFile(appPath(OnlineSettingFile), "[gpu]\n");
    EXPECT_EQ(renderRulesFile(), appPath(OnlineSettingFile));
}

TEST_F(SharedFilesTest, DpiSettingIsOnUnlessExactlyZero)
{
    struct Case {
        const char* config; // nullptr: no TarnConfig.ini
        bool on;
    };
    const Case cases[] = {
        {nullptr, true},
        {"[Config]\n", true},
        {"[Config]\nEnableDpiScaling=0\n", false},
        {"[Config]\nEnableDpiScaling = 0 # off\n", false},
        {"[Config]\nEnableDpiScaling=1\n", true},
        {"[Config]\nEnableDpiScaling=false\n", true},
        {"[Other]\nEnableDpiScaling=0\n", true},
    };
    // Each case starts with the config file removed, then writes it when the row has one.
    for (const Case& c : cases) {
        QFile::remove(appPath(SharedConfigFile));
        if (c.config)
            writeFile(appPath(SharedConfigFile), c.config);
        applyDpiSetting();
        if (!c.config) {
            EXPECT_FALSE(QFile::exists(appPath(SharedConfigFile))) << "reading must not create the file";
        }
        const char* row = c.config ? c.config : "no file";
        // On means the high-DPI pixmaps attribute, the variable "1" and PassThrough rounding; off
        // means "0" and Unset.
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps), c.on) << row;
        EXPECT_EQ(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), c.on ? "1" : "0") << row;
        EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
                  c.on ? Qt::HighDpiScaleFactorRoundingPolicy::PassThrough : Qt::HighDpiScaleFactorRoundingPolicy::Unset)
            << row;
    }

    // enableHighDpi turns scaling on even when the config file turns it off.
    writeFile(appPath(SharedConfigFile), "[Config]\nEnableDpiScaling=0\n");
    enableHighDpi();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    EXPECT_EQ(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), "1");
    EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy(), Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

TEST_F(SharedFilesTest, ConfigureWebEngineAppliesTheUsersRenderMode)
{
    writeFile(appPath(SharedConfigFile), "[Config]\nRenderMode=CPU\n");
    // A downloaded rules file replaces the packaged one, switch by switch.
    writeFile(appPath(OnlineSettingFile), "[chrome_flags]\nsoftware=--disable-gpu --single-process\n");
    qunsetenv("QMLSCENE_DEVICE");
    qunsetenv("TARN_QT_DEBUG");
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, false);

    // The user's CPU mode picks the downloaded software set; --single-process is dropped as
    // unknown and the quiet logging switches are added.
    configureWebEngine();

    // Chromium's own log quiet below fatal: WebRTC's lines need the negative verbosity too.
    EXPECT_EQ(QString::fromUtf8(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")),
              withBase("--disable-gpu --log-level=3 --v=-1"));
    // The CPU mode also switches Qt Quick and OpenGL to software rendering.
    EXPECT_EQ(qgetenv("QMLSCENE_DEVICE"), "softwarecontext");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL));
}

TEST_F(SharedFilesTest, ChromiumLogsOnlyWhenADeveloperAsks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1", " --enable-logging=stderr"},
        {"0", " --log-level=3 --v=-1"},
        {"", " --log-level=3 --v=-1"},
    };
    // Only "1" turns Chromium's logging on; "0" and an empty value both get the quiet switches,
    // which appear exactly once.
    for (const auto& [value, last] : cases) {
        qputenv("TARN_QT_DEBUG", value);
        configureWebEngine();
        const QString switches = QString::fromUtf8(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
        EXPECT_TRUE(switches.startsWith(Base) && switches.endsWith(last)) << value << ": " << switches.toStdString();
        // For "" the first character is the terminating NUL, so it counts as not '1'.
        EXPECT_EQ(switches.count("--log-level"), *value == '1' ? 0 : 1) << value;
    }
}
