/*
 * Keeps at most one splash in a guarded pointer and creates it lazily. updateSplash calls
 * showSplash on the first message, finishSplash hands the splash to the window and forgets it, and
 * disableSplash turns later messages into no-ops. Only updateSplash reads the enabled flag.
 */
#include "shell/SplashScreen.h"

#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSplashScreen>

namespace {

// QPointer turns null by itself if the splash is deleted elsewhere, so the null checks below stay
// valid.
QPointer<QSplashScreen> splash;
bool splashEnabled = true;

QString splashImagePath()
{
    // The Qt resource built from appName() is tried before the copy in the app folder; an empty
    // result means no splash.
    const QString packaged = QString(":%1/splashScreen.png").arg(appName());
    if (QFile::exists(packaged)) {
        return packaged;
    }
    const QString copied = appPath(SplashImageFile);
    return QFile::exists(copied) ? copied : QString();
}

QScreen* screenUnderPointer()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

bool showSplash()
{
    const QString image = splashImagePath();
    if (image.isEmpty()) {
        return false;
    }
    const QPixmap pixmap(image);
    if (pixmap.isNull()) {
        LogWarning("splashscreen图片无法读取：%s", toNativeStdString(image).c_str());
        return false;
    }
    splash = new QSplashScreen(screenUnderPointer(), pixmap);
    splash->show();
    LogInfo("显示splashscreen");
    return true;
}

void updateSplash(const std::string& text)
{
    if (!splashEnabled) {
        return;
    }
    // A failed showSplash leaves the pointer null, so every later message tries the image again.
    if (!splash && !showSplash()) {
        return;
    }
    LogInfo("更新splashscreen %s", text.c_str());
    splash->showMessage(QString("<div style='color:#FFF;font-size:15px'>%1").arg(QString::fromStdString(text)),
                        Qt::AlignBottom | Qt::AlignLeft, Qt::white);
    QCoreApplication::processEvents();
}

void finishSplash(QWidget* window)
{
    if (!splash) {
        return;
    }
    // The pointer is cleared first so later calls see no splash; deleteLater leaves the deletion
    // to the event loop.
    QSplashScreen* finished = splash;
    splash = nullptr;
    finished->finish(window);
    finished->deleteLater();
}

void disableSplash()
{
    splashEnabled = false;
}

bool isSplashEnabled()
{
    return splashEnabled;
}
