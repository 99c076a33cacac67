// The page's calls on "bridge", the first object of every page's channel, driven in process as the
// channel calls them, and the decision every call passes first: whether an address is the app's.
// The bridge has no view here (a WebEngine view per input would be far too slow), so it serves
// every call and the pages it finds are registered without views; what a view adds (module
// objects on the channel, page windows) is covered by the web host's own tests. The registry the
// bridge looks names up in is filled here as native code fills it, with pages of the input's names.
//
// Input: the first part (up to the first '\0') is a list of operations, one byte each; the later
// parts are their arguments in order. "@ROOT@" in an address stands for the target's folder, so
// that seeds can name the files set up there.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "FuzzSupport.h"
#include "SlotCall.h"
#include "modules/system/SystemModules.h"
#include "shell/CrashRecord.h"
#include "webhost/AppOrigins.h"
#include "webhost/Bridge.h"
#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;

namespace {

const char* const AppOriginA = "http://127.0.0.1:8080/index.html";
const char* const AppOriginB = "https://lesson.example/start";

QString root()
{
    return QString::fromStdString(fuzzFolder());
}

void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    fuzzRequire(file.open(QIODevice::WriteOnly), "the set-up file is written", path.toStdString());
    file.write("<html></html>");
}

// Two pages without views: "Lesson" holds a "SystemUtil" module, "Peer" none. The app's folder
// holds a page and a link to a downloaded file, which is not the app's.
void setUpOnce()
{
    static const bool done = [] {
        fuzzQuiet();
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(root() + "/public"));
        qputenv("TARN_CONFIG", QFile::encodeName(root() + "/tarn.ini"));
        fuzzApplication();
        registerSystemModules();
        registerPage(QStringLiteral("Lesson"), nullptr);
        registerPage(QStringLiteral("Peer"), nullptr);
        ModuleBase* module = RegisterFactory::instance()->createModule(QStringLiteral("SystemUtil"));
        fuzzRequire(module != nullptr, "the system module is made");
        module->setPageName(QStringLiteral("Lesson"));
        registerModule(QStringLiteral("Lesson"), QStringLiteral("SystemUtil"), module);
        addAppOrigin(QLatin1String(AppOriginA));
        addAppOrigin(QLatin1String(AppOriginB));
        writeFile(root() + "/app/index.html");
        addAppOrigin(root() + "/app/index.html");
        writeFile(root() + "/public/Download/lesson.html");
        QFile::link(root() + "/public/Download/lesson.html", root() + "/app/download-link.html");
        return true;
    }();
    (void)done;
}

QString webOrigin(const QUrl& url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

bool inside(const QString& path, const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && path.startsWith(canonical + QLatin1Char('/'));
}

// What an accepted address must be: qrc:, one of the recorded web origins exactly, or an existing
// file inside the app's folder or the program's, never one under the public root (downloads).
void checkAppUrl(const QString& address)
{
    const QUrl url(address);
    if (!isAppUrl(url))
        return;
    const std::string shown = address.toStdString();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc"))
        return;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const QString origin = webOrigin(url);
        fuzzRequire(origin == webOrigin(QUrl(QLatin1String(AppOriginA))) ||
                        origin == webOrigin(QUrl(QLatin1String(AppOriginB))),
                    "an accepted web address has a recorded origin", shown);
        return;
    }
    fuzzRequire(url.isLocalFile(), "an accepted address is qrc:, http(s): or file:", shown);
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    fuzzRequire(!inside(path, root() + "/public"), "a file under the public root is not the app's", shown);
    fuzzRequire(inside(path, root() + "/app") || inside(path, QCoreApplication::applicationDirPath()),
                "an accepted file is inside the app's folders", shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpOnce();
    FuzzParts parts(data, size);
    const std::string operations = parts.next();
    auto bridge = std::make_unique<ostrel_lumio::bridge>();
    QString pageName = QStringLiteral("Lesson");
    bridge->setPageName(pageName);
    bool crashed = false;
    const auto text = [&parts] { return fuzzPageText(parts.next()); };
    // Pages this input registers (the two of the set-up stay), and the modules handed to them.
    QStringList added;
    QList<QPointer<ModuleBase>> modules;

    for (const char operation : operations.substr(0, 16)) {
        QVariant answer;
        switch (static_cast<unsigned char>(operation) % 12) {
        case 0:
            answer = callSlot(bridge.get(), "CallNativeFunc", {text(), text(), text()});
            fuzzRequire(answer.toString() == (crashed ? QString() : QStringLiteral("OK")), "CallNativeFunc answers");
            break;
        case 1: {
            const QString module = text();
            answer = callSlot(bridge.get(), "RegistModule", {module});
            // No page has a view: only a module the page has already is found.
            const int expected = !crashed && getModule(pageName, module) ? 1 : -1;
            fuzzRequire(answer.toInt() == expected, "RegistModule answers by the registry", module.toStdString());
            break;
        }
        case 2: {
            const QString name = text();
            callSlot(bridge.get(), "SetWebPageName", {name});
            if (!crashed)
                pageName = name;
            break;
        }
        case 3:
            answer = callSlot(bridge.get(), "GetWebPageName", {});
            fuzzRequire(answer.toString() == (crashed ? QString() : pageName), "GetWebPageName answers the name set");
            break;
        case 4: {
            const int pages = getAllPages().size();
            const int windows = QApplication::topLevelWidgets().size();
            const QString config = text();
            answer = callSlot(bridge.get(), "CreateNewPage", {config});
            // There is no home page window, so every request is refused and nothing is made.
            fuzzRequire(!answer.toBool(), "CreateNewPage refuses without a home window", config.toStdString());
            fuzzRequire(getAllPages().size() == pages && QApplication::topLevelWidgets().size() == windows,
                        "a refused CreateNewPage makes nothing", config.toStdString());
            break;
        }
        case 5:
            answer = callSlot(bridge.get(), "ClosePage", {text()});
            fuzzRequire(!answer.toBool(), "ClosePage finds no window");
            break;
        case 6: {
            const QString name = text();
            std::unique_ptr<ModuleBase> module(RegisterFactory::instance()->createModule(name));
            fuzzRequire((module != nullptr) == RegisterFactory::instance()->hasCreator(name),
                        "a module is made exactly for a known name", name.toStdString());
            break;
        }
        case 7:
            checkAppUrl(text().replace(QLatin1String("@ROOT@"), root()));
            break;
        case 8:
            crashed = !crashed;
            setCrashCallbackStarted(crashed);
            break;
        // The registry the bridge looks pages and modules up in, as native code fills it.
        case 9: {
            const QString name = text();
            // Both callers refuse an empty page name before they register; the table would keep
            // such an entry for good (removePage ignores the empty name, as every lookup does).
            if (name.isEmpty())
                break;
            const bool known = getAllPages().contains(name);
            registerPage(name, nullptr);
            if (!known)
                added << name;
            fuzzRequire(getAllPages().contains(name), "a registered name is in the table", name.toStdString());
            fuzzRequire(getPage(QString()) == nullptr, "the empty name finds no page");
            break;
        }
        case 10: {
            const QString page = text();
            const QString name = text();
            // The set-up's pages keep their modules: a name added there would stay after the input.
            if (getAllPages().contains(page) && !added.contains(page))
                break;
            ModuleBase* before = getModule(page, name);
            auto* module = new ModuleBase;
            modules << module;
            registerModule(page, name, module);
            const bool lookedUp = !page.isEmpty() && !name.isEmpty() && getAllPages().contains(page);
            ModuleBase* expected = !lookedUp ? nullptr : before ? before : module;
            fuzzRequire(getModule(page, name) == expected, "a page keeps the first module of a name",
                        (page + "|" + name).toStdString());
            break;
        }
        case 11: {
            const QString name = text();
            if (!added.contains(name))
                break;
            removePage(name);
            added.removeAll(name);
            fuzzRequire(!getAllPages().contains(name) && getModule(name, QStringLiteral("SystemUtil")) == nullptr,
                        "a removed page is gone", name.toStdString());
            break;
        }
        }
    }
    for (const QString& name : qAsConst(added))
        removePage(name);
    setCrashCallbackStarted(false);
    bridge.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Released with their pages; those given to no page are this input's to delete.
    for (const QPointer<ModuleBase>& module : qAsConst(modules))
        delete module.data();
    return 0;
}
