/*
 * Implements the "SystemUtil" page module, whose slots act for the page that calls them: they
 * check servesCalls, then work through the page's name with WindowHelper, the custom-data
 * database, settings or the shell helpers, and answer with a value, a JSON text or a signal.
 * Window changes are reported by emitting onWindowChange with the window information JSON. Results
 * that arrive on other threads (downloads, MD5, clipboard) go back through QPointer-guarded posts,
 * so a deleted module receives nothing. Listeners registered with a view, a window or the native
 * event filter are remembered, and dropListeners takes them back when the module is destroyed.
 * Resource packages are accepted only from the app's folders and only after they pass validation.
 */
#include "modules/system/SystemUtil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QResource>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "Log/log_helper.h"
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/FolderChooser.h"
#include "shell/MessageBoxes.h"
#include "shell/NativeEventFilter.h"
#include "shell/ProcessUtil.h"
#include "shell/RccCheck.h"
#include "shell/SystemInfo.h"
#include "modules/system/CacheFolders.h"
#include "modules/system/Downloads.h"
#include "modules/system/LocalFiles.h"
#include "modules/system/ScreenShotFolder.h"
#include "modules/system/ScreenShotRecord.h"
#include "common/JsonObject.h"
#include "common/FileMd5.h"
#include "common/PathConfinement.h"
#include "common/Settings.h"
#include "common/StringUtil.h"
#include "common/TimeUtil.h"
#include "database/CacheDatabase.h"
#include "modules/system/Clipboard.h"
#include "modules/system/TimerUtils.h"
#include "modules/system/Uploads.h"
#include "platform/SystemVolume.h"
#include "thread/ThreadPool.h"
#include "webhost/CWebEngine.h"
#include "webhost/FramelessWindow.h"
#include "webhost/PageRegistry.h"
#include "webhost/PageText.h"
#include "webhost/WindowHelper.h"

namespace ostrel_lumio {

namespace {

// The JS object name given to every instance in the constructor; sendPageMessage also uses it to
// find the SystemUtil module of another page.
const char* const JsObjName = "SystemUtil";

// A process-wide restart hook, allocated once and never freed, so it outlives static destruction.
// It stays empty until setRestartAction sets it.
std::function<void()>& restartAction()
{
    static auto* action = new std::function<void()>;
    return *action;
}

void restartProgram()
{
    // The hook is copied before it is called, so an action that replaces the hook while it runs
    // does not destroy the function being executed.
    const std::function<void()> action = restartAction();
    if (action) {
        action();
        return;
    }
    // With no hook set, the default application restart is used.
    restartApplication();
}

// A stored value as text, whole: the ANSI conversion stops at a NUL, so the parts between NULs
// are converted one by one and the NULs kept.
QString storedText(const std::string& value)
{
    // Text that is valid UTF-8 is taken as it is; anything else is treated as ANSI and converted
    // piece by piece.
    if (IsUtf8(value.data(), value.size()))
        return QString::fromStdString(value);
    QString text;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type nul = value.find('\0', start);
        // When no NUL is left, nul is npos and the count wraps to a huge value, so substr takes
        // the rest of the string. For example, "ab\0c" yields "ab", a kept QChar(0), then "c".
        text += QString::fromStdString(AnsiToUtf8(value.substr(start, nul - start)));
        if (nul == std::string::npos)
            return text;
        text += QChar(0);
        start = nul + 1;
    }
}

// Which module registered the system-event listener of a page name, so that a module going away
// takes back only its own listener, never one a newer module registered under the same name.
QMap<QString, const SystemUtil*>& systemEventOwners()
{
    // Allocated once and never freed, so modules destroyed late can still consult it. Maps each
    // page name to the module whose listener is currently registered under it.
    static auto* owners = new QMap<QString, const SystemUtil*>;
    return *owners;
}

// The program of a page's command line: an absolute path to an executable file, or a bare name
// found on PATH. "" otherwise, so nothing relative to the working folder is ever started.
QString executableFor(const QString& program)
{
    const QFileInfo info(program);
    // An absolute path is accepted only when it names a regular executable file; otherwise the
    // answer is "".
    if (info.isAbsolute())
        return info.isFile() && info.isExecutable() ? program : QString();
    // An empty name and any relative path with a slash, such as "./tool" or "bin/tool", are
    // refused. findExecutable answers "" when PATH has no match.
    if (program.isEmpty() || program.contains(QLatin1Char('/')))
        return QString();
    return QStandardPaths::findExecutable(program);
}

// Whether the config.json a package holds configures a page. Looked up where appConfig looks:
// at the package root, else in the folder named after the app.
bool configuresAPage(const QString& root)
{
    // The package root is tried first. The app-named folder is tried only when the root has no
    // config.json.
    QFile config(QStringLiteral(":%1/config.json").arg(root));
    if (!config.exists())
        config.setFileName(QStringLiteral(":%1/%2/config.json").arg(root, appName()));
    // An unreadable or missing config counts as configuring no page.
    if (!config.open(QIODevice::ReadOnly))
        return false;
    JsonObject json = JsonObject::fromString(config.readAll().toStdString());
    // A non-empty "webPages" array means at least one page. The element objects are released with
    // freeList before the answer is returned.
    std::vector<JsonObject*> pages = json.getArray("webPages");
    const bool hasPage = !pages.empty();
    JsonObject::freeList(pages);
    return hasPage;
}

// Any qrc: document of a registered package has every native power: a package comes only from
// the app's own folders (the public root, or the data root where its downloads land). The path
// resolved once, which is then what is judged and acted on; "" when refused.
QString judgedPackage(const QString& path, const char* slot)
{
    // The path is resolved once; an empty result means it could not be resolved and is refused.
    const QString resolved = PathConfinement::resolved(path);
    // The path must be a regular file that lies inside one of the app folder roots. Otherwise a
    // warning naming the calling slot is logged and "" is answered.
    if (!resolved.isEmpty() && QFileInfo(resolved).isFile() &&
        PathConfinement::liesInsideAny(resolved, appFolderRoots()))
        return resolved;
    LogWarning("%s：资源包不是应用文件夹内的文件，不加载：%s", slot, toNativeStdString(path).c_str());
    return QString();
}

// A package that would leave the app without a page at the next start is refused before it
// replaces the working one. It is mapped under a root of its own for the look, so the registered
// app package stays what the pages see.
bool isUsableAppPackage(const QString& path)
{
    // rccFileProblem describes what is wrong with the file, or is empty when it found nothing.
    const QString problem = rccFileProblem(path);
    if (!problem.isEmpty()) {
        LogWarning("rcc升级失败，应用包无效：%s：%s", toNativeStdString(path).c_str(), problem.toUtf8().constData());
        return false;
    }
    // A fresh 128-bit UUID makes the probe's root unique per check: "/tarn-update-check-" followed
    // by 32 hex digits. The probe therefore never shadows the root of the registered app package.
    const QString root = QStringLiteral("/tarn-update-check-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!QResource::registerResource(path, root)) {
        LogWarning("rcc升级失败，无法加载：%s", toNativeStdString(path).c_str());
        return false;
    }
    const bool usable = configuresAPage(root);
    // The probe is unregistered right after the config lookup, whatever it found, so the candidate
    // does not stay mapped.
    QResource::unregisterResource(path, root);
    if (!usable)
        LogWarning("rcc升级失败，应用包没有配置页面：%s", toNativeStdString(path).c_str());
    return usable;
}

// The JPEG bytes of a screenshot: scaled to `width` (never enlarged; 0 or less keeps the size),
// then encoded at falling quality until it fits the limit or quality 10 was tried. The last
// encoding is what gets written, so the limit is not undone by a second encoding.
QByteArray compressedJpeg(const QImage& picture, int width)
{
    // The limit is 256000 bytes per encoded screenshot.
    const int limit = 256000;
    QSize size = picture.size();
    // For example, a 1920x1080 picture with width 960 becomes 960x540. A width of 2500 or 0 keeps
    // 1920x1080. The height is truncated toward zero.
    if (width > 0 && width < picture.width())
        size = QSize(width, static_cast<int>(width * (static_cast<double>(picture.height()) / picture.width())));
    // IgnoreAspectRatio does not distort the picture, because the target size above already keeps
    // the ratio.
    const QPixmap pixmap = QPixmap::fromImage(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    QByteArray encoded;
    // At most ten attempts are made, at qualities 100, 90, and so on down to 10.
    for (int quality = 100; quality > 0; quality -= 10) {
        QByteArray attempt;
        QBuffer buffer(&attempt);
        buffer.open(QIODevice::WriteOnly);
        // A failed save keeps the previous encoding, so the answer is empty only when every
        // attempt failed.
        if (pixmap.save(&buffer, "JPG", quality))
            encoded = attempt;
        // The loop stops at the first encoding that fits. When none fits, the quality 10 result is
        // returned even though it is over the limit.
        if (!encoded.isEmpty() && encoded.size() <= limit)
            break;
    }
    return encoded;
}

// The folder ends in "/" when the page's sub-folder name is empty, and a stored "Dir" may hold
// "//" itself: the answered path has each separator once.
QString picturePath(const QString& folder, const QString& name)
{
    // For example, folder "/home/u/Pictures/" and name "a.png" give "/home/u/Pictures//a.png",
    // which becomes "/home/u/Pictures/a.png". A leading "//" is collapsed too.
    static const QRegularExpression repeatedSlashes(QStringLiteral("/{2,}"));
    return QString(folder + QLatin1Char('/') + name).replace(repeatedSlashes, QStringLiteral("/"));
}

} // namespace

SystemUtil::SystemUtil(QObject* parent) : SystemUtilInterface(parent)
{
    setJsObjName(QLatin1String(JsObjName));
}

SystemUtil::~SystemUtil()
{
    // Takes back the view, window and native-event registrations made by this module, so none of
    // them keep callbacks of a destroyed module.
    dropListeners();
}

void SystemUtil::setRestartAction(std::function<void()> action)
{
    restartAction() = std::move(action);
}

void SystemUtil::dropListeners()
{
    // Empty callbacks are passed to the view and the window this module registered with, replacing
    // its own.
    if (activeListenerView)
        activeListenerView->addWindowActiveListener(ModuleBase::getPageName(), {});
    if (closeListenerWindow)
        closeListenerWindow->setCloseCallback({});
    QMap<QString, const SystemUtil*>& owners = systemEventOwners();
    // The native listener is removed only while this module still owns the key, so a newer module
    // registered for the same page name keeps its listener.
    if (!systemEventKey.isEmpty() && owners.value(systemEventKey) == this) {
        NativeEventFilter::addListener(systemEventKey, {});
        owners.remove(systemEventKey);
    }
}

void SystemUtil::noticeWindowChange()
{
    // No window, no information: the page would get a text that is not JSON.
    const QString info = getWindowInfo();
    if (!info.isEmpty())
        emit onWindowChange(info);
}

void SystemUtil::emitSystemEvent(const QString& eventName)
{
    // Without window information there is nothing to attach the event to, so nothing is emitted.
    const QString info = getWindowInfo();
    if (info.isEmpty())
        return;
    JsonObject event = JsonObject::fromString(info.toUtf8().toStdString());
    // The page receives the window information object with an added "eventType" field, on the same
    // onWindowChange signal that plain window changes use.
    event.setString("eventType", eventName.toUtf8().toStdString());
    emit onWindowChange(QString::fromStdString(event.toStyledString()));
}

void SystemUtil::setBMove(bool bMove)
{
    // As in the other page-facing methods below, nothing is done when servesCalls is false, and
    // the method answers its empty value: nothing, false, 0 or "".
    if (!servesCalls())
        return;
    WindowHelper::setBMove(getPageName(), bMove);
}

void SystemUtil::minWindow()
{
    if (!servesCalls())
        return;
    WindowHelper::minWindow(getPageName());
    noticeWindowChange();
}

bool SystemUtil::maxNormalWindow()
{
    if (!servesCalls())
        return false;
    // The helper's answer is returned after the page has been told of the new window state.
    const bool maximised = WindowHelper::maxNormalWindow(getPageName());
    noticeWindowChange();
    return maximised;
}

void SystemUtil::closeWindow()
{
    if (!servesCalls())
        return;
    WindowHelper::closeWindow(getPageName());
}

void SystemUtil::restart()
{
    if (!servesCalls())
        return;
    LogInfo("重启程序");
    // Runs the hook set by setRestartAction if there is one, otherwise the default restart.
    restartProgram();
}

void SystemUtil::changeSize(int iWidth, int iHeight)
{
    if (!servesCalls())
        return;
    WindowHelper::changeSize(getPageName(), iWidth, iHeight);
    noticeWindowChange();
}

void SystemUtil::setWindowTitle(QString title)
{
    if (!servesCalls())
        return;
    WindowHelper::setWindowTitle(getPageName(), title);
}

float SystemUtil::getDpiScale()
{
    if (!servesCalls())
        return 0;
    // The device pixel ratio of the screen that shows the page's window.
    return static_cast<float>(screenPixelRatio(screenNumberOf(WindowHelper::pageWindow(getPageName()))));
}

QString SystemUtil::getWindowInfo()
{
    if (!servesCalls())
        return QString();
    return WindowHelper::getWindowInfo(getPageName());
}

void SystemUtil::addWindowActiveListener()
{
    if (!servesCalls())
        return;
    const QString page = getPageName();
    CWebEngine* view = getPage(page);
    if (!view)
        return;
    // The callback holds only a QPointer, so a notification that arrives after the module is
    // deleted does nothing.
    const QPointer<SystemUtil> module(this);
    view->addWindowActiveListener(page, [module](bool) {
        if (module)
            module->noticeWindowChange();
    });
    // Remembered so that dropListeners can clear this registration when the module goes away.
    activeListenerView = view;
}

void SystemUtil::addWindowCloseListener()
{
    if (!servesCalls())
        return;
    // Only a FramelessWindow carries a close callback. For any other window nothing is registered
    // and the page never gets onWindowClose.
    auto* window = qobject_cast<FramelessWindow*>(WindowHelper::pageWindow(getPageName()));
    if (!window)
        return;
    const QPointer<SystemUtil> module(this);
    const QString page = getPageName();
    // The page name is captured by value at registration, so the signal names the page that
    // registered.
    window->setCloseCallback([module, page] {
        if (module)
            emit module->onWindowClose(page);
    });
    closeListenerWindow = window;
}

void SystemUtil::removeWindowCloseListener()
{
    if (!servesCalls())
        return;
    // Clears the callback when the window is frameless. The remembered window is forgotten either
    // way, so dropListeners leaves it alone later.
    if (auto* window = qobject_cast<FramelessWindow*>(WindowHelper::pageWindow(getPageName())))
        window->setCloseCallback({});
    closeListenerWindow = nullptr;
}

void SystemUtil::addSystemEventListener()
{
    if (!servesCalls())
        return;
    const QString page = getPageName();
    // A page without a name would register under "", so nothing is registered for it.
    if (page.isEmpty())
        return;
    const QPointer<SystemUtil> module(this);
    NativeEventFilter::addListener(page, [module](QString eventName) {
        if (module)
            module->emitSystemEvent(eventName);
    });
    // This module becomes the owner and replaces any earlier module for the same page name. The
    // earlier module's destructor then leaves this listener in place.
    systemEventOwners().insert(page, this);
    systemEventKey = page;
}

void SystemUtil::lockScreen(bool isLock)
{
    if (!servesCalls())
        return;
    WindowHelper::lockScreen(getPageName(), isLock);
    noticeWindowChange();
}

void SystemUtil::showMax()
{
    if (!servesCalls())
        return;
    WindowHelper::showMax(getPageName());
    noticeWindowChange();
}

void SystemUtil::showMin()
{
    if (!servesCalls())
        return;
    WindowHelper::showMin(getPageName());
    noticeWindowChange();
}

void SystemUtil::showNormal()
{
    if (!servesCalls())
        return;
    WindowHelper::showNormal(getPageName());
    noticeWindowChange();
}

void SystemUtil::showTopmost(bool isTopmost)
{
    if (!servesCalls())
        return;
    WindowHelper::showTopmost(getPageName(), isTopmost);
}

void SystemUtil::showFull()
{
    if (!servesCalls())
        return;
    WindowHelper::showFull(getPageName());
    noticeWindowChange();
}

void SystemUtil::show()
{
    if (!servesCalls())
        return;
    WindowHelper::show(getPageName());
    noticeWindowChange();
}

void SystemUtil::showMessageBox(QString msg)
{
    if (!servesCalls())
        return;
    const QString title = QStringLiteral("提示");
    // In non-interactive mode showInformation is used instead of a modal box.
    if (isNonInteractive()) {
        showInformation(title, msg);
        return;
    }
    // A blocking modal box whose parent is the page's window; it has one Yes button.
    QMessageBox::information(WindowHelper::pageWindow(getPageName()), title, msg, QMessageBox::Yes);
}

void SystemUtil::showInTaskManager(bool isShow, QString windowState)
{
    if (!servesCalls())
        return;
    WindowHelper::showInTaskManager(getPageName(), isShow, windowState);
}

QString SystemUtil::grabWindow(bool needCompress, int compressWidth)
{
    if (!servesCalls())
        return QString();
    // The answer starts as a failure with empty paths, so the early return and the normal path
    // both give the same three fields.
    JsonObject answer;
    answer.setBool("succ", false);
    answer.setString("local", std::string());
    answer.setString("url", std::string());
    QWidget* window = WindowHelper::pageWindow(getPageName());
    // Without a window, no folder is looked up, and one failure branch covers both causes.
    const QString folder = window ? getScreenShotDir() : QString();
    if (folder.isEmpty()) {
        LogWarning("截图失败：没有窗口或截图文件夹不可用");
        return QString::fromStdString(answer.toStyledString());
    }
    const QImage picture = window->grab().toImage();
    const QString stamp = QString::fromStdString(TimeUtil::dateTimeString());
    // The extension follows needCompress: ".jpg" for the compressed encoding, ".png" otherwise.
    const QString path = picturePath(folder, stamp + QLatin1String(needCompress ? ".jpg" : ".png"));
    bool written = false;
    if (needCompress) {
        const QByteArray jpeg = compressedJpeg(picture, compressWidth);
        QFile file(path);
        // Counts as written only when an encoding exists, the file opened, every byte was written
        // and the flush succeeded.
        written = !jpeg.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size() && file.flush();
    } else {
        // QImage::save picks PNG from the ".png" suffix of the path.
        written = picture.save(path);
    }
    // Only what the shell wrote is a page's to delete or send later, whatever the folder holds.
    if (written)
        ScreenShotRecord::appRecord().remember(PathConfinement::resolved(path));
    // "local" and "url" name the intended file even when succ is false.
    answer.setBool("succ", written);
    answer.setString("local", path.toUtf8().toStdString());
    answer.setString("url", QUrl::fromLocalFile(path).toString().toUtf8().toStdString());
    return QString::fromStdString(answer.toStyledString());
}

QString SystemUtil::selectScreenShotDir(QString specialFodler)
{
    if (!servesCalls())
        return QString();
    const QString section = QStringLiteral("ScreenShot");
    const QString dirKey = QStringLiteral("Dir");
    // FolderName is the page's sub-folder, which the screenshot folder lookup appends below the
    // stored Dir.
    const QString name = getCustomData(section, QStringLiteral("FolderName"));
    const QString stored = getCustomData(section, dirKey);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A special folder name is stored at once, without a dialog. "MY_DOCUMENTS", "DESKTOP" and
    // "MY_PICTURES" map to the Documents, Desktop and Pictures locations.
    if (!specialFodler.isEmpty()) {
        QString folder;
        if (specialFodler == QLatin1String("MY_DOCUMENTS"))
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        else if (specialFodler == QLatin1String("DESKTOP"))
            folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        else if (specialFodler == QLatin1String("MY_PICTURES"))
            folder = pictures;
        setCustomData(section, dirKey, folder);
        return folder;
    }
    // The dialog opens at the stored folder, or at Pictures when none is stored.
    const QString start = stored.isEmpty() ? pictures : stored;
    QString chosen = chooseFolder(WindowHelper::pageWindow(getPageName()), QStringLiteral("请选截图保存位置..."), start);
    if (chosen.isEmpty())
        return start;
    // The page's sub-folder is appended again by getScreenShotDir; cut only the one ending.
    const QString ending = QLatin1Char('/') + name;
    // For example, with name "shots" a choice of "/home/u/Pictures/shots" is stored as
    // "/home/u/Pictures", so pictures land in ".../shots" rather than ".../shots/shots".
    if (!name.isEmpty() && chosen.endsWith(ending))
        chosen.chop(ending.size());
    setCustomData(section, dirKey, chosen);
    // A folder that never serves as the screenshot folder counts as none: not usable either.
    const QString folder = screenShotFolder();
    // The choice is kept only when the resulting screenshot folder is exactly the choice plus the
    // sub-folder and that folder can be created.
    if (folder == chosen + QLatin1Char('/') + name && ensureDirectory(folder))
        return chosen;
    // Otherwise the previous start folder is restored. If that still gives no usable folder,
    // Pictures is stored. The empty answer tells the page its choice was refused.
    setCustomData(section, dirKey, start);
    if (getScreenShotDir().isEmpty())
        setCustomData(section, dirKey, pictures);
    return QString();
}

QString SystemUtil::getScreenShotDir()
{
    if (!servesCalls())
        return QString();
    const QString folder = screenShotFolder();
    // Answers "" when the folder cannot be created; grabWindow treats that as a failed grab.
    return ensureDirectory(folder) ? folder : QString();
}

void SystemUtil::showWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::showWindowButton(getPageName(), jsonArray);
}

void SystemUtil::hideWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::hideWindowButton(getPageName(), jsonArray);
}

void SystemUtil::enableWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::enableWindowButton(getPageName(), jsonArray);
}

void SystemUtil::disableWindowButton(QString jsonArray)
{
    if (!servesCalls())
        return;
    WindowHelper::disableWindowButton(getPageName(), jsonArray);
}

void SystemUtil::switchDpiScaling(bool isOpen)
{
    if (!servesCalls())
        return;
    const QString group = QStringLiteral("Config");
    const QString key = QStringLiteral("EnableDpiScaling");
    QString before;
    {
        // The Settings object lives only in this block, so it is gone before any restart begins.
        Settings shared(appPath(SharedConfigFile));
        before = shared.value(group, key);
        // A missing value counts as "1", meaning scaling is on. For example, with nothing stored,
        // isOpen false stores "0" and restarts, while isOpen true stores "1" and does not restart.
        if (before.isEmpty())
            before = QStringLiteral("1");
        shared.setValue(group, key, isOpen ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // High-DPI scaling is read once at start-up, so a change needs a new process.
    if (before != (isOpen ? QLatin1String("1") : QLatin1String("0")))
        restartProgram();
}

QString SystemUtil::getAvailableGeometry()
{
    if (!servesCalls())
        return QString();
    // The width and height of the screen that shows the page's window, answered as {"width":…,
    // "height":…} and echoed to the debug log.
    const QRect screen = realScreenInfo(screenNumberOf(WindowHelper::pageWindow(getPageName())));
    JsonObject size;
    size.setInt("width", screen.width());
    size.setInt("height", screen.height());
    const QString text = QString::fromStdString(size.toStyledString());
    qDebug().noquote() << QStringLiteral("屏幕分辨率:") + text;
    return text;
}

QString SystemUtil::getResourceVersion()
{
    if (!servesCalls())
        return QString();
    return resourceVersion();
}

QString SystemUtil::getShellVersion()
{
    if (!servesCalls())
        return QString();
    return shellVersion();
}

QString SystemUtil::getDeviceId()
{
    if (!servesCalls())
        return QString();
    return deviceId();
}

void SystemUtil::getDeviceType()
{
    if (!servesCalls())
        return;
    const QString model = deviceModel();
    // The model is delivered through onGetDeviceType, not as a return value, and then logged.
    emit onGetDeviceType(model);
    LogInfo("getDeviceType:%s", toNativeStdString(model).c_str());
}

void SystemUtil::logError(QString msg)
{
    if (!servesCalls())
        return;
    LogError("%s", msg.toUtf8().constData());
}

void SystemUtil::logWarn(QString msg)
{
    if (!servesCalls())
        return;
    LogWarning("%s", msg.toUtf8().constData());
}

void SystemUtil::logInfo(QString msg)
{
    if (!servesCalls())
        return;
    LogInfo("%s", msg.toUtf8().constData());
}

// There is no debug severity: pages' debug lines are kept at ERROR.
void SystemUtil::logDebug(QString msg)
{
    if (!servesCalls())
        return;
    LogError("%s", msg.toUtf8().constData());
}

void SystemUtil::downloadFile(QString strUrl, QString fileName, bool chooseFile, QString strUserData)
{
    if (!servesCalls())
        return;
    // Progress and result arrive on HTTP workers: to the GUI thread in their order, and not at
    // all once the module is gone.
    const QPointer<SystemUtil> module(this);
    // Both callbacks share this guarded route, so progress and success reach the GUI thread only
    // while the module exists.
    const auto toModule = [module](std::function<void(SystemUtil*)> emitter) { postToModule(module, emitter); };
    downloadFileAsync(
        strUrl, fileName, chooseFile, strUserData,
        [toModule](const QString& userData, int percent) {
            toModule([userData, percent](SystemUtil* target) { emit target->onDownloadProgress(userData, percent); });
        },
        [toModule](const QString& userData, const QString& localPath) {
            toModule([userData, localPath](SystemUtil* target) { emit target->onDownloadSucc(userData, localPath); });
        });
}

void SystemUtil::executeExe(QString strFilePath)
{
    if (!servesCalls())
        return;
    // No shell: quotes group words, nothing else in the text is interpreted.
    QStringList arguments = QProcess::splitCommand(strFilePath);
    const QString program = arguments.isEmpty() ? QString() : executableFor(arguments.takeFirst());
    if (program.isEmpty()) {
        LogWarning("executeExe：找不到可执行程序：%s", strFilePath.toUtf8().constData());
        return;
    }
    LogInfo("executeExe：%s", strFilePath.toUtf8().constData());
    // The process is started detached: it is not waited on, and no exit code reaches the page.
    if (!QProcess::startDetached(program, arguments))
        LogWarning("executeExe：启动失败：%s", strFilePath.toUtf8().constData());
}

// Disk images are opened by "open" on the desktop this API was made for; here "open" is missing
// or a different program, so nothing is started.
QString SystemUtil::executeDmg(QString strFilePath)
{
    if (!servesCalls())
        return QString();
    // The command is only built and logged. Nothing runs, and the answer is always "". Doubled
    // slashes in the path are reduced to one first.
    const QString command = QStringLiteral("open %1").arg(strFilePath.replace(QLatin1String("//"), QLatin1String("/")));
    qDebug().noquote() << QStringLiteral("执行命令：") + command;
    return QString();
}

void SystemUtil::uploadLog()
{
    if (!servesCalls())
        return;
    Uploads::uploadGlobalLogs(Uploads::moduleCallbacks(this, "uploadLog:%s %s"));
}

void SystemUtil::uploadLogFile(QString ossInfo)
{
    if (!servesCalls())
        return;
    // When the helper refuses to start, the page is told at once through onUploadLogSucc(false,
    // "uploading").
    if (!Uploads::uploadLogsWithCredentials(ossInfo, Uploads::moduleCallbacks(this, nullptr)))
        emit onUploadLogSucc(false, QStringLiteral("uploading"));
}

void SystemUtil::uploadFile(QString ossInfo, QString filePath)
{
    if (!servesCalls())
        return;
    Uploads::uploadFileWithCredentials(ossInfo, filePath, Uploads::moduleCallbacks(this, "uploadFile:%s %s"));
}

void SystemUtil::getClipboard()
{
    if (!servesCalls())
        return;
    const QPointer<SystemUtil> module(this);
    // The callback may run on the GUI thread or on a pool worker.
    pasteFromClipboard([module](const QString& type, const QString& content) {
        const auto deliver = [module, type, content] {
            if (module)
                emit module->onGetClipboard(type, content);
        };
        // An upload answers on a pool worker: to the GUI thread, never to a module that went.
        QCoreApplication* application = QCoreApplication::instance();
        // Delivers directly when no application object exists or the call is already on the GUI
        // thread.
        if (!application || QThread::currentThread() == application->thread())
            deliver();
        else
            QMetaObject::invokeMethod(application, deliver, Qt::QueuedConnection);
        // The answer is logged on whichever thread called the callback.
        logClipboardAnswer(type, content);
    });
}

void SystemUtil::getMd5(QString path)
{
    if (!servesCalls())
        return;
    const QPointer<SystemUtil> module(this);
    // The MD5 is computed on a pool worker, so hashing a large file does not block the GUI thread.
    components_thread::postTask([module, path] {
        const QString md5 = QString::fromStdString(fileMd5(path));
        // The result is posted back to the GUI thread and dropped when the module no longer
        // exists.
        postToModule(module, [path, md5](SystemUtil* target) { emit target->onGetMd5(path, md5); });
        LogInfo("getMd5:%s %s", toNativeStdString(path).c_str(), md5.toUtf8().constData());
    });
}

bool SystemUtil::updateRcc(QString rccPath)
{
    if (!servesCalls())
        return false;
    // The resolved path is the one validated and then installed, so the checks and the replacement
    // act on the same file.
    const QString package = judgedPackage(rccPath, "updateRcc");
    // A package that fails validation or configures no page never replaces the working one.
    if (package.isEmpty() || !isUsableAppPackage(package))
        return false;
    return updateRccFile(package);
}

bool SystemUtil::setCustomData(QString section, QString key, QString value)
{
    if (!servesCalls())
        return false;
    components_database::DbCustomData data;
    data.id = -1;
    data.section = section.toUtf8().toStdString();
    data.key = key.toUtf8().toStdString();
    data.value = value.toUtf8().toStdString();
    std::string error;
    // A non-zero result from the database counts as success.
    if (components_database::InsertOrUpdateCustomData(data, &error) != 0) {
        const std::string entry = data.section + " " + data.key + " " + data.value;
        LogError("设置消息自定义信息成功：%s", entry.c_str());
        return true;
    }
    LogError("设置消息自定义信息失败：%s", error.c_str());
    return false;
}

QString SystemUtil::getCustomData(QString section, QString key)
{
    if (!servesCalls())
        return QString();
    std::string error;
    const std::vector<components_database::DbCustomData> rows =
        components_database::QueryCustomData(section.toUtf8().toStdString(), key.toUtf8().toStdString(), &error);
    // Only the first matching row is used. No row answers "", and values that are not UTF-8 are
    // converted by storedText.
    return rows.empty() ? QString() : storedText(rows.front().value);
}

QString SystemUtil::getOsType()
{
    if (!servesCalls())
        return QString();
    return osName();
}

QString SystemUtil::getAppName()
{
    if (!servesCalls())
        return QString();
    return appName();
}

QString SystemUtil::getMac()
{
    if (!servesCalls())
        return QString();
    return macAddress();
}

QString SystemUtil::getDeviceName()
{
    if (!servesCalls())
        return QString();
    return deviceName();
}

// The fault an integer division by zero raises, unhandled: the crash service writes the dump and
// runs the crash callback, which stores the record the next start reads.
void SystemUtil::manualCrash()
{
    if (!servesCalls())
        return;
    std::raise(SIGFPE);
}

bool SystemUtil::setInfoForCrash(QString info)
{
    if (!servesCalls())
        return false;
    // Stored under Crash/CustomInfo, apart from Crash/CrashInfo, which getCrashInfo and
    // clearCrashInfo use.
    return setCustomData(QStringLiteral("Crash"), QStringLiteral("CustomInfo"), info);
}

QString SystemUtil::getCrashInfo()
{
    if (!servesCalls())
        return QString();
    return getCustomData(QStringLiteral("Crash"), QStringLiteral("CrashInfo"));
}

// Answers false whatever happened: pages were written against that answer.
bool SystemUtil::clearCrashInfo()
{
    if (!servesCalls())
        return false;
    // Clearing stores an empty value rather than removing the row, so getCrashInfo then answers
    // "".
    setCustomData(QStringLiteral("Crash"), QStringLiteral("CrashInfo"), QString());
    return false;
}

QString SystemUtil::simulateDevice(QString deviceType)
{
    if (!servesCalls())
        return QString();
    // The answers are the texts "true" and "false", not booleans. An empty type or a page with no
    // view answers "false".
    if (deviceType.isEmpty())
        return QStringLiteral("false");
    CWebEngine* view = getPage(getPageName());
    if (!view)
        return QStringLiteral("false");
    // The given text becomes the user agent of the page's view.
    view->setUserAgent(deviceType);
    return QStringLiteral("true");
}

bool SystemUtil::isVideoDriverInstalled()
{
    if (!servesCalls())
        return false;
    return isVideoDriverAvailable();
}

bool SystemUtil::setVolumeLevel(int level)
{
    if (!servesCalls())
        return false;
    return platform::setSystemVolume(level);
}

int SystemUtil::getVolumeLevel()
{
    if (!servesCalls())
        return 0;
    // A volume that cannot be read answers 0, the same as a volume of 0.
    return platform::systemVolume().value_or(0);
}

void SystemUtil::setDesktopMultiClickType(int type)
{
    if (!servesCalls())
        return;
    setMultiClickType(type);
}

void SystemUtil::setDesktopMultiClickDialog(QString content, QString okText, QString cancelText)
{
    if (!servesCalls())
        return;
    // Each text passes through boundedPageText, with a label naming the field it fills.
    setMultiClickDialog(boundedPageText(content, "多开提示内容"), boundedPageText(okText, "多开确认按钮"),
                        boundedPageText(cancelText, "多开取消按钮"));
}

QString SystemUtil::getPluginInfo()
{
    if (!servesCalls())
        return QString();
    // The file is read from the executable's folder and answered whole, without checking it is
    // JSON. A file that cannot be opened answers "".
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/plugin_info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool SystemUtil::deleteLocalFile(QString localFilePath)
{
    if (!servesCalls())
        return false;
    return deleteFileInAppFolders(localFilePath);
}

void SystemUtil::setTimeout(QString tag, int second)
{
    if (!servesCalls())
        return;
    const QPointer<SystemUtil> module(this);
    // false makes a one-shot task. Its firing emits onTimerTick with the tag, and nothing once the
    // module is gone.
    TimerUtils::addTask(tag, second, false, [module](const QString& firing) {
        if (module)
            emit module->onTimerTick(firing);
    });
}

void SystemUtil::setInterval(QString tag, int second)
{
    if (!servesCalls())
        return;
    const QPointer<SystemUtil> module(this);
    // true makes a repeating task that fires on the same signal as setTimeout.
    TimerUtils::addTask(tag, second, true, [module](const QString& firing) {
        if (module)
            emit module->onTimerTick(firing);
    });
}

bool SystemUtil::clearTimerTask(QString tag)
{
    if (!servesCalls())
        return false;
    return TimerUtils::removeTask(tag);
}

int SystemUtil::getTimerSecond(QString tag)
{
    if (!servesCalls())
        return 0;
    return TimerUtils::elapsedSeconds(tag);
}

bool SystemUtil::clearCache()
{
    if (!servesCalls())
        return false;
    return FileUtil::clearCache();
}

int SystemUtil::getCacheSize()
{
    if (!servesCalls())
        return 0;
    return FileUtil::getCacheSizeMb();
}

// The pages were written for one desktop; they keep getting its answer.
QString SystemUtil::getSystemType()
{
    if (!servesCalls())
        return QString();
    return QStringLiteral("Windows");
}

bool SystemUtil::loadRcc(QString path)
{
    if (!servesCalls())
        return false;
    // The path is judged the same way as in updateRcc: it must be resolvable and be a regular file
    // inside the app folders.
    const QString package = judgedPackage(path, "loadRcc");
    if (package.isEmpty())
        return false;
    // Qt trusts every offset in a package: a damaged one would crash the first lookup in it.
    const QString problem = rccFileProblem(package);
    if (!problem.isEmpty()) {
        LogWarning("加载rcc失败，资源包无效：%s：%s", toNativeStdString(path).c_str(), problem.toUtf8().constData());
        return false;
    }
    // Any earlier registration of this file is removed first, so a repeated call keeps one mapping
    // of it.
    QResource::unregisterResource(package);
    return QResource::registerResource(package);
}

bool SystemUtil::sendPageMessage(QString name, QString msg)
{
    if (!servesCalls())
        return false;
    // Looks up the named page's module registered under the same JS name; any other module type or
    // a missing page answers false.
    auto* target = qobject_cast<SystemUtilInterface*>(getModule(name, QLatin1String(JsObjName)));
    if (!target)
        return false;
    // Called directly, and the target checks its own servesCalls. true only means a module was
    // found, not that its page received the message.
    target->onRecvPageMessage(getPageName(), msg);
    return true;
}

void SystemUtil::onRecvPageMessage(QString fromPage, QString msg)
{
    if (!servesCalls())
        return;
    emit onRecvMsg(fromPage, msg);
}

// The pages were written for a 32-bit build; they keep getting its answer.
int SystemUtil::getAppBit()
{
    if (!servesCalls())
        return 0;
    return 32;
}

void SystemUtil::openUrl(QString url)
{
    if (!servesCalls())
        return;
    // TolerantMode accepts common mistakes such as unescaped spaces.
    const QUrl parsed(url, QUrl::TolerantMode);
    // Without a scheme xdg-open would take the text for a local path.
    if (!parsed.isValid() || parsed.isRelative()) {
        LogWarning("openUrl：不是完整的地址，已忽略：%s", url.toUtf8().constData());
        return;
    }
    // The encoded URL is passed as a single argument with no shell, so nothing in it is split or
    // interpreted.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromUtf8(parsed.toEncoded())}))
        LogWarning("openUrl：无法启动xdg-open：%s", url.toUtf8().constData());
}

QString SystemUtil::getJsObjName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getJsObjName();
}

QString SystemUtil::getPageName()
{
    if (!servesCalls())
        return QString();
    // Every slot here passes this page name to the helpers. It is "" when the module does not
    // serve calls.
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio
