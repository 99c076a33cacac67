#include "thread/ThreadPool.h"

#include "Log/log_helper.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace components_thread {

ObThreadTask::~ObThreadTask() = default;

Task::Task(std::function<void()> fn)
    : function(std::move(fn))
{
}

void Task::run()
{
    if (function) {
        function();
    }
}

ThreadPool::ThreadPool(unsigned workerCount)
{
    const unsigned count = std::max(workerCount, 1u);
    workers.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            workers.emplace_back(&ThreadPool::workerLoop, this);
        }
    } catch (...) {
        // Joinable threads must not reach the vector's destructor.
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    stop();
}

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        running = false;
    }
    condition.notify_all();
    for (std::thread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    // Only now, with no worker left, are the queued tasks dropped.
    queue.clear();
}

ThreadPool& ThreadPool::instance()
{
    // Leaked on purpose: process exit must never meet joinable worker threads.
    static ThreadPool* const pool = new ThreadPool(2 * std::thread::hardware_concurrency() + 1);
    return *pool;
}

void ThreadPool::post(ObThreadTask* task)
{
    std::unique_ptr<ObThreadTask> owned(task);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(owned));
    }
    condition.notify_one();
}

namespace {

// A worker outlives every task: what one throws is reported and goes no further.
void runGuarded(ObThreadTask& task)
{
    try {
        task.run();
    } catch (const std::exception& e) {
        LogError("thread pool task failed: %s", e.what());
    } catch (...) {
        LogError("%s", "thread pool task failed with an exception that is not a std::exception");
    }
}

} // namespace

void ThreadPool::workerLoop()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        condition.wait(lock, [this] { return !running || (!busy && !queue.empty()); });
        if (!running) {
            return;
        }

        std::unique_ptr<ObThreadTask> task = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();

        if (task) {
            runGuarded(*task);
        } else {
            std::fputs("error\n", stdout);
        }
        task.reset();
        std::fputs("done!\n", stdout);
        std::fflush(stdout);

        lock.lock();
        busy = false;
        // Every waiter may be the one to take the next task.
        condition.notify_all();
    }
}

void postTask(std::function<void()> fn)
{
    ThreadPool::instance().post(new Task(std::move(fn)));
}

}  // namespace components_thread
