#include "shell/AppLocks.h"

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/MessageBoxes.h"
#include "shell/ProcessUtil.h"
#include "shell/StartFailure.h"
#include "platform/Processes.h"
#include "common/IniFile.h"
#include "common/Settings.h"
#include "Log/log_helper.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QWidget>

#include <string>

namespace {

struct Locks {
    QLockFile* global = nullptr;
    QLockFile* application = nullptr;
    // A confirmed takeover, and the running instance it ended (0: none could be ended).
    bool takingOver = false;
    qint64 endedInstance = 0;
};

// Created on first use and kept until the process ends.
Locks& locks()
{
    static Locks held;
    return held;
}

QLockFile* createLock(int kind)
{
    const QString path = appPath(kind);
    ensureDirectory(QFileInfo(path).absolutePath());
    auto* lock = new QLockFile(path);
    // An instance runs for hours: only an owner that is gone makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    return lock;
}

// What stopped `lock` from being taken, naming its file, for the start-up's failure line.
QString lockProblem(const QLockFile& lock, QLockFile::LockError error, int kind, const char* what)
{
    const QString path = appPath(kind);
    if (error == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.getLockInfo(&pid, &host, &application))
            return QStringLiteral("%1 %2 is held by process %3").arg(what, path).arg(pid);
        return QStringLiteral("%1 %2 is held by another process").arg(what, path);
    }
    return QStringLiteral("%1 %2 cannot be created (%3)").arg(what, path, folderProblem(QFileInfo(path).absolutePath()));
}

std::string appConfigPath()
{
    return QFile::encodeName(appPath(AppConfigFile)).toStdString();
}

QString iniValue(const char* section, const char* key)
{
    IniFile ini(appConfigPath());
    return QString::fromUtf8(ini.getValue(section, key, "").c_str());
}

int multiClickType()
{
    const QString value = iniValue("Config", "MultiClickType");
    if (value.isEmpty())
        return 1;
    bool ok = false;
    const int type = value.toInt(&ok);
    return ok ? type : 0;
}

QString settingOr(Settings& settings, const QString& key, const QString& fallback)
{
    const QString value = settings.value("Config", key);
    return value.isEmpty() ? fallback : value;
}

// The process recorded in this app's lock file, if it runs this executable on this machine.
bool endRunningInstance()
{
    Locks& held = locks();
    held.takingOver = true;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!held.application || !held.application->getLockInfo(&pid, &host, &application))
        return false;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    if (!killInstance(pid))
        return false;
    held.endedInstance = pid;
    return true;
}

// The lock of the instance a confirmed takeover ended: free once that process is gone, which a
// busy machine may take a while to finish. An empty text when it was taken.
QString takeOverLock(QLockFile& lock, qint64 ended)
{
    QDeadlineTimer deadline(kTakeOverMs);
    if (ended > 0 && !platform::waitForProcessEnd(ended, int(deadline.remainingTime())))
        return QStringLiteral("the running instance (process %1) did not end within %2 ms").arg(ended).arg(kTakeOverMs);
    // Nothing was ended: only a lock whose owner is already gone is free.
    if (lock.tryLock(ended > 0 ? int(deadline.remainingTime()) : 0))
        return QString();
    if (ended > 0)
        return QStringLiteral("its lock %1 was not free within %2 ms of the running instance's end")
            .arg(appPath(AppLockFile))
            .arg(kTakeOverMs);
    return QStringLiteral("the running instance could not be ended (%1)")
        .arg(lockProblem(lock, lock.error(), AppLockFile, "its lock"));
}

} // namespace

bool lockGlobal()
{
    Locks& held = locks();
    if (!held.global) {
        // The first use of the public root creates it. Without it the lock would be a relative
        // path, taken in whatever folder the program was started from.
        if (publicRoot().isEmpty()) {
            const QString root = publicRoot(); // later calls answer the path it should have had
            reportStartFailure(
                QStringLiteral("cannot start: the public root %1 cannot be created (%2)").arg(root, folderProblem(root)));
            return false;
        }
        held.global = createLock(GlobalLockFile);
    }
    if (held.global->tryLock(2000))
        return true;
    reportStartFailure("cannot start: "
                       + lockProblem(*held.global, held.global->error(), GlobalLockFile, "the start-up lock"));
    return false;
}

bool lockApplication()
{
    Locks& held = locks();
    if (!held.application)
        held.application = createLock(AppLockFile);
    bool result = true;
    if (held.application->tryLock(2000)) {
        LogInfo("当前App未打开，正常启动");
    } else {
        const QLockFile::LockError error = held.application->error();
        LogWarning("已有App启动中，执行激活流程");
        result = activateRunningInstance();
        if (result && held.takingOver) {
            const QString problem = takeOverLock(*held.application, held.endedInstance);
            if (!problem.isEmpty()) {
                LogWarning("%s", problem.toUtf8().constData());
                reportStartFailure(QStringLiteral("cannot start: app %1: %2").arg(appName(), problem));
                result = false;
            }
        } else if (result) {
            // With policy 0 the old instance still holds it and this one runs without the lock.
            held.application->tryLock(1000);
        } else {
            const QString problem = lockProblem(*held.application, error, AppLockFile, "its lock");
            reportStartFailure(error == QLockFile::LockFailedError
                                   ? QStringLiteral("not starting: app %1 already runs (%2)").arg(appName(), problem)
                                   : QStringLiteral("cannot start: app %1: %2").arg(appName(), problem));
        }
    }
    if (held.global)
        held.global->unlock();
    return result;
}

void unlockApplication()
{
    if (locks().application)
        locks().application->unlock();
}

bool activateRunningInstance()
{
    switch (multiClickType()) {
    case 1:
        return bringMainWindowToFront();
    case 2:
        return flashMainWindow();
    case 3:
        return askSecondInstance();
    default:
        return true;
    }
}

platform::WindowHandle findMainWindow()
{
    const QString title = iniValue("Window", "HomePageTitle");
    const platform::WindowHandle window = title.isEmpty() ? 0 : platform::findTopLevelWindow(title);
    if (!window)
        LogWarning("窗口未找到，结束流程");
    return window;
}

bool bringMainWindowToFront()
{
    const platform::WindowHandle window = findMainWindow();
    if (window) {
        if (platform::showWindowNormal(window))
            LogInfo("以正常大小显示窗口成功");
        if (platform::setForegroundWindow(window))
            LogInfo("窗口置顶成功");
    }
    return false;
}

bool flashMainWindow()
{
    const platform::WindowHandle window = findMainWindow();
    if (window)
        platform::flashWindow(window, 5, 80);
    return false;
}

bool askSecondInstance()
{
    Settings settings(appPath(AppConfigFile));
    const QString content = settingOr(settings, "MultiClickDialogContent", "已有实例启动，请选择");
    const QString okText = settingOr(settings, "MultiClickDialogOkText", "继续启动，关闭旧实例");
    const QString cancelText = settingOr(settings, "MultiClickDialogCancelText", "取消启动");
    if (showQuestionBox(okText, cancelText, "启动提示", content)) {
        endRunningInstance();
        return true;
    }
    bringMainWindowToFront();
    return false;
}

void setMultiClickType(int type)
{
    Settings(appPath(AppConfigFile)).setValue("Config", "MultiClickType", QString::number(type));
}

void setMultiClickDialog(const QString& content, const QString& okText, const QString& cancelText)
{
    Settings settings(appPath(AppConfigFile));
    settings.setValue("Config", "MultiClickDialogContent", content);
    settings.setValue("Config", "MultiClickDialogOkText", okText);
    settings.setValue("Config", "MultiClickDialogCancelText", cancelText);
}

void setMainWindowTitle(QWidget* window, const QString& title)
{
    if (window)
        window->setWindowTitle(title);
    IniFile ini(appConfigPath());
    ini.setValue("Window", "HomePageTitle", title.toUtf8().toStdString());
}

bool showQuestionBox(const QString& firstButton, const QString& secondButton, const QString& title,
                     const QString& text)
{
    if (isNonInteractive())
        return askQuestion(title, text, firstButton, secondButton);
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton);
    QPushButton* first = box.addButton(firstButton, QMessageBox::YesRole);
    box.addButton(secondButton, QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == first;
}
