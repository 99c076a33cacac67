#include "modules/classroom/unit/ClassroomModuleFixture.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "modules/classroom/ImManager.h"
#include "modules/classroom/ModuleThread.h"

using ostrel_lumio::ImManager;
using ostrel_lumio::runOnModuleThread;

namespace {

constexpr int Calls = 3000;

} // namespace

// Texts made on a worker reach the module on the GUI thread whole and in order, while the GUI
// thread keeps its event loop busy (so no wake-up of an idle loop orders the two threads). Under
// ThreadSanitizer this also checks that the hand-over itself is seen as one.
TEST_F(ClassroomModuleTest, CallsFromAWorkerRunOnTheGuiThreadInOrderWithWhatTheyCarry)
{
    ImManager module;
    const QPointer<ImManager> target(&module);
    QStringList received;
    bool offGuiThread = false;
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (int i = 0; i < Calls; ++i) {
            const QString text = QString::number(i).repeated(1 + i % 7);
            const std::string name = "call " + std::to_string(i);
            runOnModuleThread(target, [&received, &offGuiThread, text, name](ImManager*) {
                offGuiThread = offGuiThread || QThread::currentThread() != QCoreApplication::instance()->thread();
                received << QString::fromStdString(name) + ':' + text;
            });
        }
        posted = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!(posted && received.size() == Calls) && clock.elapsed() < 20000)
        QCoreApplication::processEvents();
    const bool done = posted && received.size() == Calls;
    worker.join();
    ASSERT_TRUE(done) << received.size();
    for (int i = 0; i < Calls; ++i)
        EXPECT_EQ(received.at(i), QStringLiteral("call %1:%2").arg(i).arg(QString::number(i).repeated(1 + i % 7)));
    EXPECT_FALSE(offGuiThread);
}

TEST_F(ClassroomModuleTest, CallsPostedForAModuleThatIsGoneNeverRun)
{
    auto module = std::make_unique<ImManager>();
    const QPointer<ImManager> target(module.get());
    int ran = 0;
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            runOnModuleThread(target, [&ran](ImManager*) { ++ran; });
    });
    worker.join();
    module.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}
