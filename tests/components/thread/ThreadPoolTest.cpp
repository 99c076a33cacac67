/*
 * Checks the behaviour these tests expect of ThreadPool: posted tasks run one at a time in posting
 * order, post returns without waiting, and each run writes "done!". Null and throwing tasks are
 * reported and the next task still runs, and destroying a pool drops what is still queued. Every
 * wait is bounded by kTimeout through EventCounter or Gate, so a stuck pool fails a test instead
 * of hanging it. Tests that capture stdout leave the pool's scope, joining it, before reading the
 * capture.
 */
#include "thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using components_thread::ObThreadTask;
using components_thread::Task;
using components_thread::ThreadPool;
using namespace std::chrono_literals;

namespace {

// Bounds every wait in these tests; it is a ceiling for failure, not an expected duration.
constexpr auto kTimeout = 5s;

// Counts events and lets the test wait, bounded, for a number of them.
class EventCounter
{
public:
    void add()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        changed.notify_all();
    }

    bool waitFor(int expected)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is rechecked after spurious wakeups, so this returns false only when
        // kTimeout passes short of the count, e.g. waitFor(50) after 49 adds.
        return changed.wait_for(lock, kTimeout, [&] { return count >= expected; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// A one-shot signal with a bounded wait.
class Gate
{
public:
    // A promise takes one value, so a second open would throw std::future_error.
    void open() { promise.set_value(); }
    bool waitOpen() { return future.wait_for(kTimeout) == std::future_status::ready; }

private:
    std::promise<void> promise;
    // Shared so waitOpen may be called repeatedly and from several threads; it needs promise
    // declared first, since members initialise in declaration order.
    std::shared_future<void> future = promise.get_future().share();
};

// Tasks go to post as raw new pointers, and the tests never delete them.
Task* task(std::function<void()> fn)
{
    return new Task(std::move(fn));
}

TEST(ThreadPool, RunsTasksOneAtATimeInPostingOrder)
{
    constexpr int kTasks = 50;
    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<int> runningNow{0};
    std::atomic<int> maxRunning{0};
    EventCounter finished;

    ThreadPool pool(8);
    for (int i = 0; i < kTasks; ++i) {
        pool.post(task([&, i] {
            const int now = ++runningNow;
            int seen = maxRunning.load();
            // Raises maxRunning to now unless it is already higher; the loop retries when another
            // task changed it between the load and the exchange.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(200us);  // widen the window an overlap would need
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            --runningNow;
            finished.add();
        }));
    }

    ASSERT_TRUE(finished.waitFor(kTasks));
    std::vector<int> expected(kTasks);
    std::iota(expected.begin(), expected.end(), 0);
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, expected);
    // A peak of 1 with eight workers shows no two tasks ever overlapped.
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(ThreadPool, TaskPostingATaskRunsItAfterItself)
{
    std::mutex eventsMutex;
    std::vector<std::string> events;
    auto record = [&](const char* event) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.emplace_back(event);
    };
    Gate innerRan;

    auto pool = std::make_unique<ThreadPool>(4);
    pool->post(task([&] {
        record("outer begins");
        // Posting from inside a running task must not deadlock, and the expected order has the
        // inner task start only after the outer one returns.
        pool->post(task([&] {
            record("inner");
            innerRan.open();
        }));
        record("outer ends");
    }));

    if (!innerRan.waitOpen()) {
        // A deadlocked pool cannot be joined; leave it behind so the test fails instead of hanging.
        pool.release();
        FAIL() << "the inner task never ran";
    }
    std::lock_guard<std::mutex> lock(eventsMutex);
    EXPECT_EQ(events, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST(ThreadPool, PostReturnsWhileAnotherTaskIsRunning)
{
    Gate longStarted;
    Gate release;
    std::atomic<bool> longFinished{false};
    Gate secondRan;

    ThreadPool pool(2);
    pool.post(task([&] {
        longStarted.open();
        // Blocks until the test opens release, or until kTimeout passes.
        release.waitOpen();
        longFinished = true;
    }));
    ASSERT_TRUE(longStarted.waitOpen());

    // Were post to wait for the running task, that task would only end by its own timeout.
    pool.post(task([&] { secondRan.open(); }));
    // Read right after post returns, so false shows post did not wait for the running task.
    EXPECT_FALSE(longFinished.load());

    release.open();
    EXPECT_TRUE(secondRan.waitOpen());
}

TEST(ThreadPool, EachRunWritesDoneOnItsOwnLine)
{
    EventCounter ran;
    testing::internal::CaptureStdout();
    {
        ThreadPool pool(2);
        for (int i = 0; i < 3; ++i) {
            pool.post(task([&] { ran.add(); }));
        }
        EXPECT_TRUE(ran.waitFor(3));
    }  // joining lets the last run finish its write
    // Three runs must give exactly three whole "done!" lines, none interleaved.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "done!\ndone!\ndone!\n");
}

TEST(ThreadPool, NullTaskWritesErrorThenDone)
{
    Gate sentinelRan;
    testing::internal::CaptureStdout();
    {
        ThreadPool pool(1);
        // With one worker the sentinel runs after the null task, so its gate opening means the
        // null task was handled, and the expected output shows it also writes "done!".
        pool.post(nullptr);
        pool.post(task([&] { sentinelRan.open(); }));
        EXPECT_TRUE(sentinelRan.waitOpen());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error\ndone!\ndone!\n");
}

TEST(ThreadPool, ThrowingTaskIsLoggedWithItsTextAndTheNextTaskRuns)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* logged;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("upload folder vanished"); },
         "thread pool task failed: upload folder vanished"},
        {"anything else", [] { throw 42; }, "thread pool task failed with an exception that is not a std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate nextRan;
        testing::internal::CaptureStdout();
        {
            ThreadPool pool(1);
            pool.post(task(c.thrower));
            pool.post(task([&] { nextRan.open(); }));
            EXPECT_TRUE(nextRan.waitOpen());
        }
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        // 12 is the length of "done!\ndone!\n", so both done lines must close the output, after
        // the logged failure.
        EXPECT_EQ(output.find("done!\ndone!\n"), output.size() - 12) << output;
    }
}

TEST(ThreadPool, EmptyTaskFunctionDoesNothing)
{
    Task empty{std::function<void()>()};
    // Calling an empty std::function directly would throw std::bad_function_call; run must not.
    EXPECT_NO_THROW(empty.run());
}

TEST(ThreadPool, PoolWithZeroWorkersStillRunsTasks)
{
    Gate ran;
    // Even with zero workers, a posted task is expected to run.
    ThreadPool pool(0);
    pool.post(task([&] { ran.open(); }));
    EXPECT_TRUE(ran.waitOpen());
}

TEST(ThreadPool, DestroyingDropsQueuedTasksAndReturns)
{
    constexpr int kQueued = 20;
    // Shared with the pool's threads so nothing dangles if destruction overruns the wait.
    struct State
    {
        Gate started;
        Gate deleting;
        std::atomic<int> queuedRuns{0};
        std::shared_ptr<int> liveness = std::make_shared<int>(0);
    };
    auto state = std::make_shared<State>();

    // Held raw so it can be deleted on another thread and abandoned if destruction overruns.
    auto* pool = new ThreadPool(1);
    pool->post(task([state] {
        state->started.open();
        // Counted from the destructor's call, not from the start of the thread that makes it.
        state->deleting.waitOpen();
        std::this_thread::sleep_for(100ms);  // long enough for the destructor to stop the pool
    }));
    for (int i = 0; i < kQueued; ++i) {
        // Each queued task holds a copy of liveness, so use_count is back to 1 only once all
        // twenty have been destroyed.
        pool->post(task([state, keep = state->liveness] {
            ++state->queuedRuns;
            std::this_thread::sleep_for(20ms);
        }));
    }
    ASSERT_TRUE(state->started.waitOpen());

    std::promise<void> destroyed;
    std::future<void> destroyedFuture = destroyed.get_future();
    // Deleting on a detached thread lets the test time the destructor against kTimeout instead of
    // blocking on it.
    std::thread([pool, state, done = std::move(destroyed)]() mutable {
        state->deleting.open();
        delete pool;
        done.set_value();
    }).detach();

    ASSERT_EQ(destroyedFuture.wait_for(kTimeout), std::future_status::ready);
    // Each queued run sleeps 20 ms, so fewer than 20 runs shows the queue was dropped, not
    // drained.
    EXPECT_LT(state->queuedRuns.load(), kQueued);
    EXPECT_EQ(state->liveness.use_count(), 1) << "queued tasks were not destroyed";
}

// Global-pool tests stay last: that pool writes "done!" after a run returns, and
// the write must not land inside another test's captured output.
TEST(ThreadPoolGlobal, InstanceIsOnePool)
{
    EXPECT_EQ(&ThreadPool::instance(), &ThreadPool::instance());
}

TEST(ThreadPoolGlobal, PostTaskRunsOnAnotherThread)
{
    auto ranOn = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> result = ranOn->get_future();
    // The promise sits in a shared_ptr so it outlives this test if the task runs late.
    components_thread::postTask([ranOn] { ranOn->set_value(std::this_thread::get_id()); });

    ASSERT_EQ(result.wait_for(kTimeout), std::future_status::ready);
    EXPECT_NE(result.get(), std::this_thread::get_id());
}

}  // namespace
