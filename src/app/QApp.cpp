#include "app/QApp.h"

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "shell/CrashRecord.h"
#include "shell/EventFilter.h"
#include "shell/MessageBoxes.h"
#include "shell/NativeEventFilter.h"
#include "shell/SplashScreen.h"
#include "shell/StartFailure.h"
#include "app/StartUp.h"
#include "shell/SystemInfo.h"
#include "common/FileUtil.h"
#include "http/ServerApi.h"
#include "modules/audio/AudioModules.h"
#include "modules/classroom/ClassroomModules.h"
#include "modules/plugin/PluginModules.h"
#include "modules/system/SystemModules.h"
#include "webhost/AppOrigins.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"
#include "webhost/WebviewWidget.h"

#include <memory>

namespace ostrel_lumio {

namespace {


} // namespace

QApp::QApp(int& argc, char** argv) : QApplication(argc, argv) {}

QApp::~QApp() = default;

bool QApp::init()
{
    installNativeEventFilter(NativeEventFilter::instance());
    // Acts during the start-up only: it goes when this function returns.
    EventFilter startUpFilter;
    installEventFilter(&startUpFilter);

    resolveAppName();
    updateSplash("初始化...");
    parseLaunchLink();
    if (appName().isEmpty()) {
        reportStartFailure(
            QStringLiteral("cannot start: no app name (give -app:<name>, a launch link with app=<name>, or a package path)"));
        showInformation(QStringLiteral("提示"), QStringLiteral("请从桌面或者菜单栏中启动！"));
        return false;
    }
    if (!prepareDataDirectories()) {
        failureExitCode = -1;
        return false;
    }
    enableDevTools();
    initCrashService();
    if (!lockApplication())
        return false;
    loadAppResource();
    updateSplash("初始化组件...");
    ServerApi::initDefaultHeaders(macAddress(), desktopGeometry().size());
    ServerApi::installTokenInterceptor();
    updateSplash("初始化应用...");
    if (!createPages()) {
        LogError("初始化失败");
        const QString problem = appPackageProblem();
        reportStartFailure(QStringLiteral("cannot start: ")
                           + (problem.isEmpty() ? QStringLiteral("no page could be created (see the log)") : problem));
        showInformation(QStringLiteral("提示"), QStringLiteral("初始化失败！"));
        return false;
    }
    LogError("初始化成功");
    updateSplash("初始化窗口...");
    createMainWindow();
    // Nothing on the way to the first page needs it: it waits until the pages are on their way.
    keepDisplayOn();
    return true;
}

int QApp::initExitCode() const
{
    return failureExitCode;
}

bool QApp::createPages()
{
    // The factory must know the modules before any page can ask for one.
    registerSystemModules();
    registerClassroomModules();
    registerAudioModules();
    registerPluginModules();
    // Modules go only to the app's own pages; initPages adds the start pages' origins.
    const QString served = argumentValue(QStringLiteral("serve"));
    if (!served.isEmpty())
        addAppOrigin(served);
    RegisterFactory::instance()->setUrlSuffix(launchUrlSuffix());
    if (!RegisterFactory::instance()->initPages(appName()))
        return false;
    awaitFirstHomePageLoad();
    return true;
}

void QApp::awaitFirstHomePageLoad()
{
    // The system information probe is a whole second start of the executable: it would compete
    // with the pages for the processor, so it starts once the HomePage has loaded.
    CWebEngine* home = getPage(QLatin1String(HomePageName));
    if (!home) {
        startSystemInfoProbe();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(home, &QWebEngineView::loadFinished, this, [connection](bool ok) {
        LogInfo("首页首次加载完成：%s", ok ? "成功" : "失败");
        disconnect(*connection);
        startSystemInfoProbe();
    });
}

void QApp::createMainWindow()
{
    homeWindow = new WebviewWidget(QLatin1String(HomePageName));
    const QPointer<WebviewWidget> window = homeWindow;
    NativeEventFilter::setHomeWindowLookup([window]() -> QWidget* { return window.data(); });
    homeWindow->initWindowIcon();
    homeWindow->init(0, 0);
}

void QApp::clearDownloadDir()
{
    FileUtil::deleteFiles(ensuredAppPath(DownloadDir));
}

void QApp::cleanup()
{
    delete homeWindow.data();
    release();
}

void QApp::release()
{
    unlockApplication();
    // The crash service stays installed until the process ends.
    LogInfo("崩溃服务释放成功");
    ShutdownLog();
}

WebviewWidget* QApp::mainWindow() const
{
    return homeWindow.data();
}

} // namespace ostrel_lumio
