// The pages' timers through the SystemUtil slots and the process-wide table beneath them, each
// clock tick driven by the test (the real clock never starts here), so no test waits for time.

#include "webhost/WebHostFixture.h"

#include <climits>
#include <vector>

#include "modules/system/SystemUtil.h"
#include "modules/system/TimerUtils.h"

using ostrel_lumio::SystemUtil;

namespace {

class PageTimersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        TimerUtils::useManualClockForTesting(true);
        QObject::connect(&module, &SystemUtil::onTimerTick, [this](const QString& tag) { fired << tag; });
    }

    void TearDown() override
    {
        for (const QString& tag : used)
            TimerUtils::removeTask(tag);
        TimerUtils::useManualClockForTesting(false);
    }

    // The tags fired by `count` ticks, tick by tick.
    QList<QStringList> tick(int count)
    {
        QList<QStringList> ticks;
        for (int i = 0; i < count; ++i) {
            fired.clear();
            TimerUtils::tickForTesting();
            ticks << fired;
        }
        return ticks;
    }

    void setTimeout(const QString& tag, int seconds)
    {
        used << tag;
        module.setTimeout(tag, seconds);
    }

    void setInterval(const QString& tag, int seconds)
    {
        used << tag;
        module.setInterval(tag, seconds);
    }

    SystemUtil module;
    QStringList fired;
    QStringList used;
};

} // namespace

TEST_F(PageTimersTest, TimeoutFiresOnceAndLeavesTheTable)
{
    setTimeout("once", 3);
    EXPECT_EQ(tick(1), QList<QStringList>({{}}));
    EXPECT_EQ(module.getTimerSecond("once"), 1);
    EXPECT_EQ(tick(3), QList<QStringList>({{}, {"once"}, {}}));
    EXPECT_EQ(module.getTimerSecond("once"), 0);
    EXPECT_FALSE(module.clearTimerTask("once"));
}

TEST_F(PageTimersTest, IntervalFiresEveryPeriodWhileItsSecondsGrow)
{
    setInterval("every2", 2);
    for (int second = 1; second <= 6; ++second) {
        EXPECT_EQ(tick(1), QList<QStringList>({second % 2 == 0 ? QStringList{"every2"} : QStringList{}})) << second;
        EXPECT_EQ(module.getTimerSecond("every2"), second);
    }
    EXPECT_TRUE(module.clearTimerTask("every2"));
    EXPECT_EQ(tick(2), QList<QStringList>({{}, {}}));
    EXPECT_EQ(module.getTimerSecond("every2"), 0);
}

// A tag in use blocks every later add, whichever page and kind; tags due together fire in
// ascending order; periods of 0 or less (down to the smallest int) fire at every chance.
TEST_F(PageTimersTest, TagsAreGlobalOrderedAndPeriodsBelowOneFireAtOnce)
{
    setTimeout("dup", 2);
    SystemUtil otherPage;
    otherPage.setInterval("dup", 1);
    otherPage.setTimeout("dup", 9);
    setInterval("b", 2);
    setInterval("a", 2);
    setInterval("C", 2);
    EXPECT_EQ(tick(1), QList<QStringList>({{}}));
    EXPECT_EQ(tick(1), QList<QStringList>({{"C", "a", "b", "dup"}}));
    EXPECT_EQ(tick(2), QList<QStringList>({{}, {"C", "a", "b"}}));
    for (const char* tag : {"a", "b", "C"})
        EXPECT_TRUE(otherPage.clearTimerTask(tag)) << tag;

    struct Case {
        QString tag;
        int seconds;
        bool repeat;
    };
    const std::vector<Case> cases = {
        {"zeroOnce", 0, false}, {"negativeOnce", -3, false}, {"minOnce", INT_MIN, false},
        {"zeroEvery", 0, true}, {"minEvery", INT_MIN, true},  {"", -1, true},
    };
    for (const Case& c : cases)
        c.repeat ? setInterval(c.tag, c.seconds) : setTimeout(c.tag, c.seconds);
    setTimeout("max", INT_MAX);
    const QStringList everyTick = {"", "minEvery", "zeroEvery"};
    const QStringList firstTick = {"", "minEvery", "minOnce", "negativeOnce", "zeroEvery", "zeroOnce"};
    EXPECT_EQ(tick(3), QList<QStringList>({firstTick, everyTick, everyTick}));
    EXPECT_EQ(module.getTimerSecond("max"), 3);
    EXPECT_EQ(module.getTimerSecond("minEvery"), 3);
}

// A firing that clears and adds timers: the pass goes on with the tags it started with that are
// still there, each ticked once.
TEST_F(PageTimersTest, APassTicksTheTagsItStartedWithOnce)
{
    used << "p1" << "p2" << "p3" << "p0";
    QStringList calls;
    TimerUtils::addTask("p1", 1, true, [&](const QString& tag) {
        calls << tag;
        TimerUtils::removeTask("p1");
        TimerUtils::removeTask("p2");
        TimerUtils::addTask("p0", 0, true, [&](const QString& added) { calls << added; });
    });
    TimerUtils::addTask("p2", 1, true, [&](const QString& tag) { calls << tag; });
    TimerUtils::addTask("p3", 1, false, [&](const QString& tag) {
        calls << tag;
        TimerUtils::removeTask("p3");
    });
    TimerUtils::tickForTesting();
    EXPECT_EQ(calls, QStringList({"p1", "p3"}));
    EXPECT_EQ(TimerUtils::elapsedSeconds("p0"), 0);
    calls.clear();
    TimerUtils::tickForTesting();
    EXPECT_EQ(calls, QStringList({"p0"}));
}

// The clock lives exactly while a task does; a task outlives its page's module and counts on,
// but reaches no one.
TEST_F(PageTimersTest, ClockEndsWithTheLastTaskAndTasksOutliveTheirModule)
{
    ASSERT_FALSE(TimerUtils::hasClock());
    auto* gone = new SystemUtil;
    int reachedGone = 0;
    QObject::connect(gone, &SystemUtil::onTimerTick, [&] { ++reachedGone; });
    used << "orphan";
    gone->setInterval("orphan", 1);
    EXPECT_TRUE(TimerUtils::hasClock());
    delete gone;
    tick(2);
    EXPECT_EQ(reachedGone, 0);
    EXPECT_EQ(module.getTimerSecond("orphan"), 2);

    setTimeout("last", 1);
    tick(1);
    EXPECT_TRUE(TimerUtils::hasClock());
    EXPECT_TRUE(module.clearTimerTask("orphan"));
    EXPECT_FALSE(TimerUtils::hasClock());
    setTimeout("fresh", 2);
    EXPECT_TRUE(TimerUtils::hasClock());
    EXPECT_EQ(tick(2), QList<QStringList>({{}, {"fresh"}}));
    EXPECT_FALSE(TimerUtils::hasClock());
}
