/*
 * Holds the start-up steps that stand alone. preInit takes the global lock, then starts logging,
 * sets widget attributes, fetches the online render rules and configures the web engine, all
 * before the application object exists; the other steps run from the home application's init.
 * secondsSetting turns a [Render] value into a positive number of seconds for the rules download.
 */
#include "app/StartUp.h"

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "shell/ProcessUtil.h"
#include "shell/RenderProfile.h"
#include "shell/StartFailure.h"
#include "common/DeploymentSettings.h"
#include "common/IniFile.h"
#include "common/StringUtil.h"
#include "database/CacheDatabase.h"
#include "http/SyncRequests.h"
#include "modules/system/Uploads.h"
#include "platform/DisplayKeepAwake.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr long DefaultConnectTimeoutSeconds = 3;
constexpr long DefaultTimeoutSeconds = 10;

// A positive whole number from the deployment settings, else the default.
long secondsSetting(const char* key, long defaultSeconds)
{
    // An empty value falls back silently; only a value that is present but unusable gets a
    // warning.
    const std::string text = DeploymentSettings::value("Render", key);
    if (text.empty())
        return defaultSeconds;
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale value left by an earlier call must be cleared
    // first.
    errno = 0;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    // "12" gives 12; "12s" stops at 's' and is rejected; "0" and "-5" fail the positive test; a
    // value past the long range sets ERANGE. strtol skips leading spaces, so " 12" passes.
    if (errno != 0 || end == text.c_str() || *end != '\0' || seconds <= 0) {
        LogWarning("[Render] %s 无效：%s", key, text.c_str());
        return defaultSeconds;
    }
    return seconds;
}

} // namespace

bool preInit()
{
    if (!lockGlobal())
        return false;
    // Logging starts right after the lock so the render-rules fetch below can log;
    // prepareDataDirectories later moves the log into the app's own folder.
    initGlobalLog();
    applyDpiSetting();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // Qt WebEngine shares its GL context with the widgets; it must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    fetchOnlineRenderRules();
    configureWebEngine();
    return true;
}

void initGlobalLog()
{
    InitLog(toNativeStdString(ensuredAppPath(PublicLogDir)));
    LogInfo("日志初始化成功");
}

bool fetchOnlineRenderRules()
{
    const std::string url = DeploymentSettings::value("Render", "RulesUrl");
    if (url.empty()) {
        LogInfo("未配置在线渲染配置地址，跳过下载");
        return false;
    }
    // Every other start waits on the global lock meanwhile: a dead network must not hold it long.
    HttpClient::TransferTimeouts timeouts;
    // With nothing configured, the connection gets 3 seconds and the whole download gets 10.
    timeouts.connectSeconds = secondsSetting("ConnectTimeoutSeconds", DefaultConnectTimeoutSeconds);
    timeouts.totalSeconds = secondsSetting("TimeoutSeconds", DefaultTimeoutSeconds);
    const std::string path = toNativeStdString(appPath(OnlineSettingFile));
    const bool downloaded = HttpClient::downloadSync(url, path, {}, timeouts).ok;
    LogInfo("在线配置下载%s", downloaded ? "成功" : "失败");
    return downloaded;
}

bool prepareDataDirectories()
{
    setAppFilePath(QCoreApplication::applicationFilePath());
    if (!initDataRoot()) {
        reportStartFailure(QStringLiteral("cannot start: no data folder for app %1: %2").arg(appName(), dataRootProblem()));
        showInformation(QStringLiteral("提示"),
                        QStringLiteral("创建缓存文件夹失败，当前系统路径中包含特殊字符或没有创建文件夹权限！请联系技术支持"));
        return false;
    }
    components_database::SetDbPath(appPath(CacheDbFile).toUtf8().toStdString());
    ChangeAppLogDir(toNativeStdString(ensuredAppPath(LogDir)));
    Uploads::removeAbandonedArchives();
    return true;
}

void startSystemInfoProbe()
{
    // Only the -module: argument is passed, so the second start runs the getSystemInfo entry of
    // the start-mode table; a failure to start is only logged.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("-module:getSystemInfo")}))
        LogWarning("系统信息探测进程启动失败");
}

void enableDevTools()
{
    // Read-only: the shared file is neither created nor rewritten here.
    IniFile shared(toNativeStdString(appPath(SharedConfigFile)), false);
    // A missing key reads as the empty default, so only an explicit "1" turns the tools on; "true"
    // does not.
    if (shared.getValue("Config", "EnableDevtools", "") != "1")
        return;
    LogInfo("开启开发者工具服务，端口：5566");
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "5566");
}

void keepDisplayOn()
{
    platform::keepDisplayAwake(appName().toUtf8().toStdString(), "classroom running",
                               [](bool ok, const std::string& detail) {
                                   if (!ok)
                                       LogWarning("保持屏幕常亮失败：%s", detail.c_str());
                               });
}
