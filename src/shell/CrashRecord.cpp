/*
 * Records a crash in the app's cache database and tells the user. initCrashService remembers the
 * GUI thread and registers onCrash with the crash service. onCrash sets the atomic crash mark,
 * builds a CrashInfo with currentCrashInfo, writes its styled JSON through storeCrashInfo, shows
 * the notice and shuts logging down. The GUI thread id is published through an atomic flag so the
 * crashing thread can compare it without asking Qt.
 */
#include "shell/CrashRecord.h"

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "shell/SystemInfo.h"
#include "common/JsonObject.h"
#include "common/StringUtil.h"
#include "crash/CrashService.h"
#include "database/CacheDatabase.h"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>

#include <pthread.h>

#include <atomic>
#include <vector>

namespace {

const char* const CrashSection = "Crash";

// pthread_self is async-signal-safe, unlike asking Qt which thread runs (that may allocate).
std::atomic<bool> guiThreadKnown{false};
pthread_t guiThread;

std::atomic<bool> crashed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash mark is set inside a signal handler");

bool onGuiThread()
{
    // The release store in initCrashService paired with this acquire load makes guiThread visible
    // before it is compared; a QApplication, not just a QCoreApplication, is required because the
    // notice is a widget.
    return guiThreadKnown.load(std::memory_order_acquire) && pthread_equal(pthread_self(), guiThread)
        && qobject_cast<QApplication*>(QCoreApplication::instance());
}

std::string customInfo()
{
    std::string error;
    const std::vector<components_database::DbCustomData> rows =
        components_database::QueryCustomData(CrashSection, "CustomInfo", &error);
    // Only the first row's value counts; no row or a failed query gives "".
    return rows.empty() ? std::string() : rows.front().value;
}

void showCrashNotice()
{
    const QString title = QStringLiteral("程序退出");
    const QString text = QStringLiteral("客户端异常退出，请重新启动");
    if (isNonInteractive()) {
        showInformation(title, text);
        return;
    }
    if (!onGuiThread()) {
        LogWarning("崩溃发生在非界面线程，不显示提示框");
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes);
    box.exec();
}

} // namespace

void initCrashService()
{
    guiThread = pthread_self();
    guiThreadKnown.store(true, std::memory_order_release);
    CrashService::init(shellVersion().toUtf8().toStdString(), toNativeStdString(ensuredAppPath(DumpDir)), onCrash);
}

CrashInfo currentCrashInfo()
{
    CrashInfo info;
    info.clientName = appName().toUtf8().toStdString();
    info.clientVersion = shellVersion().toUtf8().toStdString();
    info.resourceVersion = resourceVersion().toUtf8().toStdString();
    info.crashTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss zzz")).toStdString();
    info.customInfo = customInfo();
    return info;
}

std::string crashInfoText(const CrashInfo& info)
{
    JsonObject record;
    record.setString("clientName", info.clientName);
    record.setString("clientVersion", info.clientVersion);
    record.setString("resourceVersion", info.resourceVersion);
    record.setString("crashTime", info.crashTime);
    record.setString("customInfo", info.customInfo);
    return record.toStyledString();
}

bool storeCrashInfo(const CrashInfo& info)
{
    components_database::DbCustomData data;
    data.section = CrashSection;
    data.key = "CrashInfo";
    data.value = crashInfoText(info);
    std::string error;
    // An answer of 0 counts as failure, and the error text it filled in is logged.
    if (components_database::InsertOrUpdateCustomData(data, &error) == 0) {
        LogError("崩溃信息保存失败：%s", error.c_str());
        return false;
    }
    return true;
}

bool crashCallbackStarted()
{
    return crashed.load(std::memory_order_acquire);
}

void setCrashCallbackStarted(bool started)
{
    crashed.store(started, std::memory_order_release);
}

void onCrash()
{
    // Other threads and the notice's event loop keep running: pages must find no service now.
    setCrashCallbackStarted(true);
    // ShutdownLog comes last so that a failed write and the notice's log lines still reach the
    // log.
    storeCrashInfo(currentCrashInfo());
    showCrashNotice();
    ShutdownLog();
}

