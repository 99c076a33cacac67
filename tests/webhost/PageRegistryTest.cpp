/*
 * Tests the process-wide page registry. registerPage and registerModule map a page name to a
 * CWebEngine view and to named ModuleBase modules; getPage and getModule look them up; removePage
 * forgets a name at once and releases its objects through deferred deletion. The registry outlives
 * each test, so names come from unique() and each test removes its pages and flushes
 * DeferredDelete. An empty name can never be removed, so that case runs in a child copy of the
 * test binary, selected by a registered role.
 */
#include "WebHostFixture.h"

#include <QProcessEnvironment>

#include <cstdio>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ChildRoles.h"

#include "webhost/ModuleBase.h"
#include "webhost/PageRegistry.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::ModuleBase;

namespace {

class PageRegistryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(webApplication(), nullptr); }

    // Names of this test alone: the registry is process-wide and tests may repeat.
    QString unique(const char* name)
    {
        // Static across fixture instances, so repeated runs still get fresh names, e.g.
        // "registry1_page" and then "registry2_unregistered".
        static int round = 0;
        return QStringLiteral("registry%1_%2").arg(++round).arg(name);
    }

    // Delivers only pending deleteLater events, without running a full event loop, so QPointers
    // can be checked right after.
    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(PageRegistryTest, KeepsTheFirstViewAndTheFirstModulePerName)
{
    const QString page = unique("page");
    // Only the first registrations are kept, so the heap objects are the ones removePage releases.
    // The second ones live on the stack and end with the test.
    QPointer<CWebEngine> first = new CWebEngine();
    CWebEngine second;
    QPointer<ModuleBase> firstModule = new ModuleBase();
    ModuleBase secondModule;

    registerPage(page, first);
    registerPage(page, &second);
    registerModule(page, "Echo", firstModule);
    registerModule(page, "Echo", &secondModule);

    EXPECT_EQ(getPage(page), first.data());
    EXPECT_EQ(getModule(page, "Echo"), firstModule.data());
    ASSERT_TRUE(getAllPages().contains(page));
    EXPECT_EQ(getAllPages().value(page)->name, page);
    // The duplicate "Echo" is ignored, so the page holds one module.
    EXPECT_EQ(getAllPages().value(page)->modules.size(), 1);

    removePage(page);
    runDeferredDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(firstModule.isNull());
}

TEST_F(PageRegistryTest, LookupsThatFindNothing)
{
    const QString page = unique("page");
    const QString unregistered = unique("unregistered");
    auto* view = new CWebEngine();
    ModuleBase module;
    registerPage(page, view);
    // A module registered under a name with no page, or under the empty name, must not become
    // findable.
    registerModule(unregistered, "Echo", &module);
    registerModule(QString(), "Echo", &module);

    struct Case {
        QString page;
        QString module;
    };
    const std::vector<Case> cases = {
        {QString(), QString()}, {QString(), "Echo"}, {page, QString()}, {page, "Echo"}, {unregistered, "Echo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getModule(c.page, c.module), nullptr) << c.page.toStdString() << "/" << c.module.toStdString();
    EXPECT_EQ(getPage(QString()), nullptr);
    EXPECT_EQ(getPage(unregistered), nullptr);

    const int before = getAllPages().size();
    // Removing an unknown or empty name changes nothing and leaves the registered page in place.
    removePage(unique("never"));
    removePage(QString());
    EXPECT_EQ(getAllPages().size(), before);
    EXPECT_EQ(getPage(page), view);

    removePage(page);
    runDeferredDeletes();
}

// An empty name is stored but can never be found or removed, so it stays for the rest of the
// process: a process of its own registers it.
int emptyNameRole()
{
    // Exit code 2 tells a missing application apart from a failed check, which returns 1.
    if (!webApplication())
        return 2;
    auto* emptyNamed = new CWebEngine();
    ModuleBase module;
    registerPage(QString(), emptyNamed);
    registerModule(QString(), "Echo", &module);
    const int before = getAllPages().size();
    removePage(QString());
    // "stored" needs the empty-name entry still present and the count unchanged after the removal
    // attempt.
    const bool stored = getAllPages().contains(QString()) && getAllPages().size() == before;
    const bool found = getPage(QString()) != nullptr || getModule(QString(), "Echo") != nullptr;
    // Printed so the parent can check the output as well as the exit code.
    std::printf("stored %d found %d\n", stored ? 1 : 0, found ? 1 : 0);
    return stored && !found ? 0 : 1;
}
// Runs at static initialisation, so a child started with TARN_TEST_ROLE set to this name runs
// emptyNameRole.
[[maybe_unused]] const bool emptyNameRoleRegistered = registerChildRole("registry.emptyName", emptyNameRole);

TEST_F(PageRegistryTest, AnEmptyNameIsStoredButNeverFoundOrRemoved)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "registry.emptyName");
    // Starts this same executable again, found through /proc/self/exe, with the role in its
    // environment and a 60-second limit.
    const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, environment);
    ASSERT_TRUE(child.finished);
    // On failure, shows the last 2000 characters of each output stream.
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.right(2000).toStdString()
                                 << child.standardError.right(2000).toStdString();
    EXPECT_TRUE(child.standardOutput.contains("stored 1 found 0\n"));
}

TEST_F(PageRegistryTest, RemovingAPageForgetsItAtOnceAndReleasesItsObjectsLater)
{
    const QString page = unique("page");
    QPointer<CWebEngine> view = new CWebEngine();
    QPointer<ModuleBase> echo = new ModuleBase();
    QPointer<ModuleBase> other = new ModuleBase();
    registerPage(page, view);
    registerModule(page, "Echo", echo);
    registerModule(page, "Other", other);

    removePage(page);
    EXPECT_EQ(getPage(page), nullptr);
    EXPECT_EQ(getModule(page, "Echo"), nullptr);
    // Deletion is deferred: the objects live until DeferredDelete events are processed.
    EXPECT_FALSE(view.isNull()) << "released only when the event loop runs";
    runDeferredDeletes();
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(echo.isNull());
    EXPECT_TRUE(other.isNull());

    // The name can be used again and starts empty.
    auto* again = new CWebEngine();
    // A reused name starts empty; the old modules do not come back.
    registerPage(page, again);
    EXPECT_EQ(getPage(page), again);
    EXPECT_EQ(getModule(page, "Echo"), nullptr);
    EXPECT_TRUE(getAllPages().value(page)->modules.isEmpty());
    removePage(page);
    runDeferredDeletes();
}

TEST_F(PageRegistryTest, AViewDeletedElsewhereReadsAsNull)
{
    const QString page = unique("page");
    auto* view = new CWebEngine();
    auto* module = new ModuleBase();
    registerPage(page, view);
    registerModule(page, "Echo", module);
    // Objects deleted outside the registry read back as null instead of being returned.
    delete view;
    delete module;
    EXPECT_EQ(getPage(page), nullptr);
    EXPECT_EQ(getModule(page, "Echo"), nullptr);
    removePage(page);
}

} // namespace
