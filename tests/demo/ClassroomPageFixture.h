#pragma once

// Set-up shared by the tests of the demo's classroom page. Main thread only.

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include "classroom/SdkManager.h"
#include "modules/classroom/ClassroomModules.h"
#include "webhost/AppOrigins.h"
#include "webhost/WebHostFixture.h"

// A new, empty IM hub folder for one test; empty when it could not be made. The folders stay until
// the program ends: the IM stand-in knows a hub by its folder's device and inode, which a removed
// folder can hand on to the next one made, and would then take the new hub for the old one.
inline QString freshImHub()
{
    static QTemporaryDir hubs;
    static int made = 0;
    const QString folder = hubs.filePath(QStringLiteral("hub-%1").arg(++made));
    return hubs.isValid() && QDir().mkdir(folder) ? folder : QString();
}

// Names `hub` to this process's IM stand-ins (they read TARN_IM_HUB at login) and returns the
// environment that names it to a child as well.
inline QProcessEnvironment shareImHub(const QString& hub)
{
    qputenv("TARN_IM_HUB", QFile::encodeName(hub));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_IM_HUB", hub);
    return environment;
}

// Serves `html` as /classroom.html from `server`, shows it in a new view registered as the
// "classroom" page and waits up to 30 s for the page's window.joined to say true. The view belongs
// to the page registry (removePage("classroom") ends it). A failure says which step failed.
inline testing::AssertionResult openClassroomPage(LoopbackServer& server, const char* html,
                                                  ostrel_lumio::CWebEngine*& view)
{
    if (!server.isRunning())
        return testing::AssertionFailure() << "the loopback server did not start";
    server.route("GET", "/classroom.html", htmlRoute(html));
    addAppOrigin(QString::fromStdString(server.baseUrl()));
    registerClassroomModules();
    view = new ostrel_lumio::CWebEngine();
    view->setPageName("classroom");
    registerPage("classroom", view);
    if (!loadAndWait(view, QString::fromStdString(server.baseUrl()) + "/classroom.html"))
        return testing::AssertionFailure() << "the classroom page did not load";
    const QVariant joined = evaluateAsync(view->page(), "window.joined", 30000);
    if (!joined.isValid())
        return testing::AssertionFailure() << "window.joined gave no answer";
    if (joined != QVariant(true))
        return testing::AssertionFailure() << "window.joined: " << joined.toString().toStdString();
    return testing::AssertionSuccess();
}

// The classroom core is one per process and keeps its sign-in, and the IM hub it read at login,
// for the next test. Made before the page opens, this leaves the classroom (waiting up to 30 s for
// the logout's answer) and removes the "classroom" page as it goes, however the test ended.
class ClassroomPageSession {
public:
    ClassroomPageSession() = default;
    ClassroomPageSession(const ClassroomPageSession&) = delete;
    ClassroomPageSession& operator=(const ClassroomPageSession&) = delete;
    ~ClassroomPageSession()
    {
        // The answer may come after the wait gave up: it lands in memory the callback shares.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        GetSdkManager()->quitClassroom([answered](int, int, const char*) { *answered = true; });
        EXPECT_TRUE(waitUntil([&] { return answered->load(); }, 30000)) << "the classroom's logout did not answer";
        removePage("classroom");
    }
};
