// The "SystemUtil" page module's slots that take text from a page, called by name as the channel
// calls them, on a module made by the module factory for a page registered without a view.
//
// Input: the first part (up to the first '\0') is a list of operations, one byte each; the later
// parts are their arguments in order (SlotCall.h: texts, numbers, switches).
//
// Everything the slots touch stays in the target's folder: the public and data roots, the cache
// database, HOME (pictures, documents), the folder the non-interactive chooser answers, an empty
// PATH. Paths a page names are taken inside that folder (an absolute path below it, a relative one
// from a working folder there; one that would leave it becomes the bait file, which no slot may
// delete; a screenshot folder the page stores stays in an area of its own). Downloads go to a loopback port nobody listens on; uploads and the requests for upload
// credentials are sent there by the deployment settings, so every transfer fails at once and
// answers. Uploads get the page's credentials with a bucket name the uploader refuses, so that
// each fails before its object key is stamped (one key per second: a real transfer would cost up
// to a second per call). Pastes take what another program copied, set here on the clipboard.
// Left out: openUrl (starts xdg-open for any absolute URL; its one check is Qt's URL parse),
// setVolumeLevel (the sound server), manualCrash, restart and closeWindow (they end the process),
// the slots that take nothing from the page but getCacheSize (clearCache looks through the open
// files of every process: tens of milliseconds a call), and copied images (their decoding is Qt's).
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QResource>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "SlotCall.h"
#include "common/JsonObject.h"
#include "common/Settings.h"
#include "common/StringUtil.h"
#include "database/CacheDatabase.h"
#include "modules/system/SystemModules.h"
#include "modules/system/SystemUtil.h"
#include "modules/system/TimerUtils.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/CrashRecord.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/PageText.h"
#include "webhost/RegisterFactory.h"
#include "webhost/WindowHelper.h"

using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;
using ostrel_lumio::SystemUtil;
using ostrel_lumio::SystemUtilInterface;

namespace {

QString root()
{
    return QString::fromStdString(fuzzFolder());
}

QString baitFile()
{
    return root() + "/outside/bait.txt";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A path a page names, kept inside the target's folder (see above).
QString pathInRoot(const QString& text)
{
    const QString path = text.startsWith(QLatin1Char('/')) ? root() + text : text;
    const QString resolved = QDir::cleanPath(QDir(root() + "/cwd").absoluteFilePath(path));
    return resolved.startsWith(root() + QLatin1Char('/')) ? path : baitFile();
}

// The screenshot folder a page stores, kept in the area of the target's folder: the screenshot
// folder is one the page may delete in, and the bait must stay outside every such folder.
QString screenShotDirInArea(const QString& text)
{
    const QString area = root() + "/area";
    const QString resolved = QDir::cleanPath(area + QLatin1Char('/') + text);
    return resolved.startsWith(area + QLatin1Char('/')) ? resolved : area;
}

QString withRefusedBucket(const QString& credentials)
{
    JsonObject parsed = JsonObject::fromString(credentials.toUtf8().toStdString());
    if (!parsed.value().isObject())
        return credentials;
    parsed.setString("bucketName", std::string());
    return QString::fromStdString(parsed.toStyledString());
}

// Files a page may meet: the bait outside every allowed folder, links from the public root to it
// and to its folder, a file and a named pipe in the public root, named pipes among the logs that
// the log upload packs.
void restoreFiles()
{
    if (!QFileInfo::exists(baitFile()))
        writeFile(baitFile(), "bait");
    const QString pub = root() + "/public/";
    if (!QFileInfo(pub + "bait-link.txt").isSymLink())
        QFile::link(baitFile(), pub + "bait-link.txt");
    if (!QFileInfo(pub + "outside-link").isSymLink())
        QFile::link(root() + "/outside", pub + "outside-link");
    if (!QFileInfo::exists(pub + "notes.txt"))
        writeFile(pub + "notes.txt", "notes");
    for (const QString& pipe : {pub + "pipe", appPath(LogDir) + "pipe.log", appPath(PublicLogDir) + "pipe.log"}) {
        if (!QFileInfo::exists(pipe))
            mkfifo(QFile::encodeName(pipe).constData(), 0600);
    }
}

struct Answers {
    int downloads = 0;
    int uploads = 0;
    int digests = 0;
    int pastes = 0;
    int others = 0;
    bool failedTransfer = true;
    QString lastPasteType;
    QString lastPaste;
    QString lastMessage;
    QString lastSender;
    QEventLoop* waiting = nullptr;

    int total() const { return downloads + uploads + digests + pastes; }
    void arrived()
    {
        if (waiting)
            waiting->quit();
    }
};

void connectAnswers(SystemUtil* module, Answers& answers)
{
    QObject::connect(module, &SystemUtilInterface::onDownloadSucc, [&answers](QString, QString localPath) {
        ++answers.downloads;
        answers.failedTransfer = answers.failedTransfer && localPath.isEmpty();
        answers.arrived();
    });
    QObject::connect(module, &SystemUtilInterface::onUploadLogSucc, [&answers](bool success, QString) {
        ++answers.uploads;
        answers.failedTransfer = answers.failedTransfer && !success;
        answers.arrived();
    });
    QObject::connect(module, &SystemUtilInterface::onGetMd5, [&answers](QString, QString) {
        ++answers.digests;
        answers.arrived();
    });
    QObject::connect(module, &SystemUtilInterface::onGetClipboard, [&answers](QString type, QString content) {
        ++answers.pastes;
        answers.lastPasteType = type;
        answers.lastPaste = content;
        answers.arrived();
    });
    QObject::connect(module, &SystemUtilInterface::onRecvMsg, [&answers](QString from, QString msg) {
        ++answers.others;
        answers.lastSender = from;
        answers.lastMessage = msg;
    });
    for (auto signal : {&SystemUtilInterface::onTimerTick, &SystemUtilInterface::onWindowChange})
        QObject::connect(module, signal, [&answers](QString) { ++answers.others; });
}

SystemUtil* peerModule = nullptr;
Answers* peerAnswers = nullptr;

void setUpOnce()
{
    static const bool done = [] {
        fuzzQuiet();
        const QByteArray folder = QFile::encodeName(root());
        QDir().mkpath(root() + "/cwd");
        QDir().mkpath(root() + "/bin");
        QDir().mkpath(root() + "/home");
        QDir().mkpath(root() + "/area/chosen");
        writeFile(root() + "/tarn.ini", "[Oss]\nConnectTo=127.0.0.1:1\n[Service]\nWebappBase=http://127.0.0.1:1\n"
                                        "WebappTestBase=http://127.0.0.1:1\nApiBase=http://127.0.0.1:1\n"
                                        "ApiTestBase=http://127.0.0.1:1\n");
        qputenv("TARN_PUBLIC_ROOT", folder + "/public");
        qputenv("TARN_CONFIG", folder + "/tarn.ini");
        qputenv("TARN_NONINTERACTIVE", "1");
        qputenv("TARN_NONINTERACTIVE_FOLDER", folder + "/area/chosen");
        qputenv("TARN_REGISTRY_DIR", folder + "/registry");
        qputenv("HOME", folder + "/home");
        qputenv("XDG_CONFIG_HOME", folder + "/home/.config");
        qputenv("XDG_DATA_HOME", folder + "/home/.local/share");
        qputenv("XDG_CACHE_HOME", folder + "/home/.cache");
        qputenv("PATH", folder + "/bin");
        qputenv("PULSE_SERVER", "unix:" + folder + "/no-pulse");
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(proxy);
        fuzzApplication();
        setAppName(QStringLiteral("fuzzapp"));
        fuzzRequire(initDataRoot(), "the data root is made", dataRootProblem().toStdString());
        components_database::SetDbPath(QFile::encodeName(appPath(CacheDbFile)).toStdString());
        registerSystemModules();
        TimerUtils::useManualClockForTesting(true);
        SystemUtil::setRestartAction([] {});
        WindowHelper::setProgramCloser([] {});
        registerPage(QStringLiteral("Lesson"), nullptr);
        registerPage(QStringLiteral("Peer"), nullptr);
        peerModule = qobject_cast<SystemUtil*>(RegisterFactory::instance()->createModule(QStringLiteral("SystemUtil")));
        fuzzRequire(peerModule != nullptr, "the system module is made");
        peerModule->setPageName(QStringLiteral("Peer"));
        registerModule(QStringLiteral("Peer"), QStringLiteral("SystemUtil"), peerModule);
        peerAnswers = new Answers;
        connectAnswers(peerModule, *peerAnswers);
        return true;
    }();
    (void)done;
}

// Argument kinds: t text, p path (pathInRoot), u download address, e command line, i number,
// b switch, s screenshot folder value (screenShotDirInArea) when the section and key name it,
// o object-storage
// credentials.
struct SlotCase {
    const char* slot;
    const char* arguments;
};

const SlotCase Slots[] = {
    {"logError", "t"},
    {"logWarn", "t"},
    {"logInfo", "t"},
    {"logDebug", "t"},
    {"downloadFile", "utbt"},
    {"executeExe", "e"},
    {"executeDmg", "t"},
    {"uploadLogFile", "o"},
    {"uploadFile", "op"},
    {"getMd5", "p"},
    {"updateRcc", "p"},
    {"loadRcc", "p"},
    {"setWindowTitle", "t"},
    {"setCustomData", "tts"},
    {"getCustomData", "tt"},
    {"setInfoForCrash", "t"},
    {"simulateDevice", "t"},
    {"setDesktopMultiClickType", "i"},
    {"setDesktopMultiClickDialog", "ttt"},
    {"showMessageBox", "t"},
    {"showInTaskManager", "bt"},
    {"grabWindow", "bi"},
    {"selectScreenShotDir", "t"},
    {"getScreenShotDir", ""},
    {"deleteLocalFile", "p"},
    {"setTimeout", "ti"},
    {"setInterval", "ti"},
    {"clearTimerTask", "t"},
    {"getTimerSecond", "t"},
    {"showWindowButton", "t"},
    {"hideWindowButton", "t"},
    {"enableWindowButton", "t"},
    {"disableWindowButton", "t"},
    {"changeSize", "ii"},
    {"switchDpiScaling", "b"},
    {"sendPageMessage", "tt"},
    {"onRecvPageMessage", "tt"},
    {"getCacheSize", ""},
};
constexpr int SlotCount = sizeof(Slots) / sizeof(Slots[0]);
// Beyond the slots: one pass of the page timers, and writing a part into a file pages can name.
constexpr int TickOperation = SlotCount;
constexpr int WriteOperation = SlotCount + 1;
constexpr int CrashOperation = SlotCount + 2;
// Another program's copy (text, HTML or file addresses, one a line) and the page's paste of it.
constexpr int PasteOperation = SlotCount + 3;
// Custom data another build left in the database (any bytes, GBK for one), read by the page.
constexpr int StoredOperation = SlotCount + 4;
constexpr int OperationCount = SlotCount + 5;

struct Call {
    QVariantList arguments;
    QStringList texts;
};

Call arguments(const SlotCase& slot, FuzzParts& parts)
{
    Call call;
    for (const char* kind = slot.arguments; *kind; ++kind) {
        const std::string part = parts.next();
        QString text = fuzzPageText(part);
        switch (*kind) {
        case 'i':
            call.arguments << fuzzPageNumber(part);
            break;
        case 'b':
            call.arguments << fuzzPageBool(part);
            break;
        case 'p':
            text = pathInRoot(text);
            call.arguments << text;
            break;
        case 'u':
            // An empty address stays empty: that download starts nothing and answers nothing.
            if (!text.isEmpty())
                text = QStringLiteral("http://127.0.0.1:1/") + text;
            call.arguments << text;
            break;
        case 'e':
            // No program named with a folder, and PATH is empty: nothing is ever started.
            text.replace(QLatin1Char('/'), QLatin1Char('_'));
            call.arguments << text;
            break;
        case 'o':
            text = withRefusedBucket(text);
            call.arguments << text;
            break;
        case 's':
            if (call.texts.value(0) == QLatin1String("ScreenShot") && call.texts.value(1) == QLatin1String("Dir"))
                text = screenShotDirInArea(text);
            call.arguments << text;
            break;
        default:
            call.arguments << text;
        }
        call.texts << text;
    }
    return call;
}

// Waits until every download, upload and digest asked for has answered; each answers exactly once.
void waitForAnswers(Answers& answers, int expected)
{
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(10000);
    while (answers.total() < expected && limit.isActive()) {
        QEventLoop loop;
        answers.waiting = &loop;
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, &loop, [&] {
            if (answers.total() >= expected)
                loop.quit();
        });
        loop.exec();
        answers.waiting = nullptr;
    }
    fuzzRequire(answers.total() == expected, "every transfer and digest answers exactly once",
                std::to_string(answers.total()) + " of " + std::to_string(expected));
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

void checkSlotAnswer(const SlotCase& slot, const Call& call, const QVariant& answer, Answers& answers)
{
    const QString name = QLatin1String(slot.slot);
    const std::string shown = call.texts.join(QLatin1Char('|')).toStdString();
    if (name == QLatin1String("setCustomData") && answer.toBool()) {
        // What is stored reads back byte for byte (the texts as UTF-8).
        std::string error;
        const auto rows = components_database::QueryCustomData(call.texts[0].toUtf8().toStdString(),
                                                               call.texts[1].toUtf8().toStdString(), &error);
        fuzzRequire(!rows.empty() && rows.front().value == call.texts[2].toUtf8().toStdString(),
                    "custom data reads back as stored", shown);
    } else if (name == QLatin1String("sendPageMessage")) {
        const bool known = call.texts[0] == QLatin1String("Peer") || call.texts[0] == QLatin1String("Lesson");
        fuzzRequire(answer.toBool() == known, "a message goes to a page that has the module", shown);
        if (call.texts[0] == QLatin1String("Peer"))
            fuzzRequire(peerAnswers->lastSender == QLatin1String("Lesson") && peerAnswers->lastMessage == call.texts[1],
                        "the other page gets the message unchanged", shown);
        if (call.texts[0] == QLatin1String("Lesson"))
            fuzzRequire(answers.lastSender == QLatin1String("Lesson") && answers.lastMessage == call.texts[1],
                        "the page gets its own message unchanged", shown);
    } else if (name == QLatin1String("setDesktopMultiClickDialog")) {
        // Stored bounded, and read back as stored. Within one process QSettings answers from its
        // cache of the file, so a lone surrogate reads back too, although Qt's UTF-8 codec leaves
        // it out of the file (UTF-8 cannot hold it; Qt's behaviour, not ours).
        Settings settings(appPath(AppConfigFile));
        const char* const keys[] = {"MultiClickDialogContent", "MultiClickDialogOkText", "MultiClickDialogCancelText"};
        for (int i = 0; i < 3; ++i) {
            const QString stored = boundedPageText(call.texts[i], "");
            fuzzRequire(settings.value(QStringLiteral("Config"), QLatin1String(keys[i])) == stored,
                        "the multi-start dialog's texts read back as stored", shown);
        }
    } else if (name == QLatin1String("simulateDevice")) {
        fuzzRequire(answer.toString() == QLatin1String("false"), "no view, no user agent", shown);
    } else if (name == QLatin1String("getScreenShotDir") || name == QLatin1String("selectScreenShotDir")) {
        const QString folder = answer.toString();
        fuzzRequire(folder.isEmpty() || QDir::cleanPath(folder).startsWith(root() + QLatin1Char('/')),
                    "the screenshot folder stays in the target's folder", folder.toStdString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpOnce();
    restoreFiles();
    // Relative paths a page names resolve in the target's folder; the fuzzer's own relative paths
    // are read between inputs, in its working folder.
    const QString fuzzerFolder = QDir::currentPath();
    QDir::setCurrent(root() + "/cwd");
    FuzzParts parts(data, size);
    const std::string operations = parts.next();

    Answers answers;
    std::unique_ptr<SystemUtil> module(
        qobject_cast<SystemUtil*>(RegisterFactory::instance()->createModule(QStringLiteral("SystemUtil"))));
    fuzzRequire(module != nullptr, "the system module is made");
    module->setPageName(QStringLiteral("Lesson"));
    registerModule(QStringLiteral("Lesson"), QStringLiteral("SystemUtil"), module.get());
    connectAnswers(module.get(), answers);

    bool crashed = false;
    int expected = 0;
    QSet<QString> tags;
    QStringList loadedPackages;
    for (const char operation : operations.substr(0, 12)) {
        const int chosen = static_cast<unsigned char>(operation) % OperationCount;
        if (chosen == TickOperation) {
            TimerUtils::tickForTesting();
            continue;
        }
        if (chosen == WriteOperation) {
            writeFile(root() + "/area/file", QByteArray::fromStdString(parts.next()));
            continue;
        }
        if (chosen == PasteOperation) {
            const std::string part = parts.next();
            const int kind = part.empty() ? 0 : static_cast<unsigned char>(part[0]) % 3;
            const QString copied = fuzzPageText(part.empty() ? part : part.substr(1));
            auto* mime = new QMimeData;
            if (kind == 0) {
                mime->setText(copied);
            } else if (kind == 1) {
                mime->setHtml(copied);
            } else {
                QList<QUrl> urls;
                for (const QString& line : copied.split(QLatin1Char('\n')))
                    urls << QUrl(QString(line).replace(QLatin1String("@ROOT@"), root()));
                mime->setUrls(urls);
            }
            QGuiApplication::clipboard()->setMimeData(mime);
            const int before = answers.pastes;
            callSlot(module.get(), "getClipboard", {});
            if (crashed)
                fuzzRequire(answers.pastes == before, "a crashed process pastes nothing");
            else
                ++expected;
            // Text and HTML are answered at once, as they are.
            if (!crashed && kind == 0 && !copied.startsWith(QLatin1String("file")))
                fuzzRequire(answers.pastes == before + 1 && answers.lastPasteType == QLatin1String("text") &&
                                answers.lastPaste == copied,
                            "pasted text is answered as it is", copied.toStdString());
            if (!crashed && kind == 1)
                fuzzRequire(answers.pastes == before + 1 && answers.lastPasteType == QLatin1String("html") &&
                                answers.lastPaste == copied,
                            "pasted HTML is answered as it is", copied.toStdString());
            continue;
        }
        if (chosen == StoredOperation) {
            const QString section = fuzzPageText(parts.next());
            const QString key = fuzzPageText(parts.next());
            std::string value = parts.next();
            if (section == QLatin1String("ScreenShot") && key == QLatin1String("Dir"))
                value = screenShotDirInArea(QString::fromStdString(value)).toUtf8().toStdString();
            components_database::DbCustomData row;
            row.section = section.toUtf8().toStdString();
            row.key = key.toUtf8().toStdString();
            row.value = value;
            std::string error;
            if (components_database::InsertOrUpdateCustomData(row, &error) == 0)
                continue;
            const QString answer = callSlot(module.get(), "getCustomData", {section, key}).toString();
            if (!crashed && IsUtf8(value.data(), value.size()))
                fuzzRequire(answer == QString::fromStdString(value), "stored UTF-8 is read as it is", value);
            continue;
        }
        if (chosen == CrashOperation) {
            crashed = !crashed;
            setCrashCallbackStarted(crashed);
            continue;
        }
        const SlotCase& slot = Slots[chosen];
        const Call call = arguments(slot, parts);
        const QString name = QLatin1String(slot.slot);
        if (name.startsWith(QLatin1String("setTimeout")) || name.startsWith(QLatin1String("setInterval")))
            tags << call.texts[0];
        if (name == QLatin1String("loadRcc"))
            loadedPackages << call.texts[0];
        const int before = answers.total() + answers.others + peerAnswers->others;
        const QVariant answer = callSlot(module.get(), slot.slot, call.arguments);
        if (crashed) {
            fuzzRequire(isRefusalValue(answer), "a crashed process refuses every call", slot.slot);
            fuzzRequire(answers.total() + answers.others + peerAnswers->others == before,
                        "a crashed process emits nothing", slot.slot);
            continue;
        }
        if ((name == QLatin1String("downloadFile") && !call.texts[0].isEmpty()) || name == QLatin1String("uploadLogFile") ||
            name == QLatin1String("uploadFile") || name == QLatin1String("getMd5"))
            ++expected;
        checkSlotAnswer(slot, call, answer, answers);
    }
    setCrashCallbackStarted(false);
    waitForAnswers(answers, expected);
    fuzzRequire(answers.failedTransfer, "no transfer to a closed port succeeds");
    // Nothing of a failed transfer stays: no download under its name, no copy made for a second
    // upload attempt, no log archive.
    for (const QString& folder : {appPath(DownloadDir), root() + "/area/chosen", appPath(TempDir)}) {
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        fuzzRequire(left.isEmpty(), "a failed transfer leaves no file", (folder + ": " + left.join(' ')).toStdString());
    }
    fuzzRequire(!QFileInfo::exists(appPath(GlobalZipFile)) && !QFileInfo::exists(appPath(LogZipFile)),
                "the log upload deletes its archives");
    fuzzRequire(exists(baitFile()), "nothing outside the allowed folders is deleted");

    // Nothing is left for the next input: timers, packages, the module.
    for (const QString& tag : qAsConst(tags))
        TimerUtils::removeTask(tag);
    fuzzRequire(!TimerUtils::hasClock(), "the page timers' clock ends with the last timer");
    for (const QString& package : qAsConst(loadedPackages))
        QResource::unregisterResource(package);
    module.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (QFileInfo(appPath(CacheDbFile)).size() > 1024 * 1024)
        QFile::remove(appPath(CacheDbFile));
    QDir::setCurrent(fuzzerFolder);
    return 0;
}
