/*
 * Checks SyncTimer's contract only through its tick callback. Ticks come on a thread other than
 * the caller's until stop(), and stop() waits for a tick already running. Racing start and stop
 * calls never run two ticks at once. A period set later takes effect on the next start. Each test
 * counts in atomics that the tick writes and the test thread reads.
 */
#include "SyncTimer.h"

#include <gtest/gtest.h>

#include "support/Eventually.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

}  // namespace

TEST(SyncTimerTest, TicksOnItsOwnThreadUntilStopped) {
    std::atomic<int> ticks{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    SyncTimer timer(
        [&] {
            // The flag sticks: once any tick ran on the test's own thread, it stays true.
            onCaller = onCaller || std::this_thread::get_id() == caller;
            ++ticks;
        },
        5ms);
    EXPECT_FALSE(timer.isRunning());
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(eventually([&] { return ticks >= 3; }));
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    const int afterStop = ticks;
    // 30 ms is six periods, so any tick after stop() would show here.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks, afterStop);
    EXPECT_FALSE(onCaller);
}

TEST(SyncTimerTest, StopReturnsOnlyAfterARunningTickFinished) {
    std::atomic<bool> inTick{false};
    std::atomic<bool> tickDone{false};
    SyncTimer timer(
        [&] {
            inTick = true;
            // The long tick keeps the timer inside the callback while stop() is called.
            std::this_thread::sleep_for(100ms);
            tickDone = true;
        },
        1ms);
    timer.start();
    ASSERT_TRUE(eventually([&] { return inTick.load(); }));
    timer.stop();
    // Only a stop() that waits for the running tick can see tickDone set here.
    EXPECT_TRUE(tickDone);
}

TEST(SyncTimerTest, StartAndStopFromManyThreadsLeaveAtMostOneTimer) {
    std::atomic<int> concurrent{0};
    std::atomic<int> most{0};
    SyncTimer timer(
        [&] {
            const int now = ++concurrent;
            // Keeps the highest number of ticks ever running at once. 1 means no two timers
            // overlapped.
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(1ms);
            --concurrent;
        },
        1ms);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&timer, i] {
            for (int round = 0; round < 50; ++round) {
                // Each thread stops in a different phase, e.g. thread 1 on rounds 2, 5, 8, and so
                // on, so starts and stops cross between threads.
                if ((round + i) % 3 == 0) {
                    timer.stop();
                } else {
                    timer.start();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Repeated starts and stops must neither add a timer nor fail.
    timer.start();
    timer.start();
    std::this_thread::sleep_for(20ms);
    timer.stop();
    timer.stop();
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(timer.isRunning());
}

TEST(SyncTimerTest, APeriodSetLaterAppliesToTheNextStart) {
    std::atomic<int> ticks{0};
    SyncTimer timer([&] { ++ticks; }, std::chrono::hours(1));
    timer.start();
    // With a one-hour period, no tick can come within 20 ms.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks, 0);
    timer.setPeriod(1ms);
    // The timer is already running. This second start is what brings the 1 ms period into effect.
    timer.start();
    EXPECT_TRUE(eventually([&] { return ticks > 0; }));
}
