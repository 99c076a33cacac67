#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace components_thread {

// A unit of work handed to a ThreadPool, which owns and destroys it.
class ObThreadTask
{
public:
    virtual ~ObThreadTask();
    virtual void run() = 0;
};

// Runs one function; an empty function makes run() do nothing.
class Task : public ObThreadTask
{
public:
    explicit Task(std::function<void()> fn);
    void run() override;

private:
    std::function<void()> function;
};

// Runs posted tasks strictly one at a time, in posting order, on its worker
// threads, whatever the number of workers. Each finished run writes "done!" on
// its own line to standard output ("error" first when the task was null).
//
// post() may be called from any thread, including from inside a running task:
// the queue lock is never held while a task runs, so a post never waits for it.
// A task that throws does not stop the pool: the exception is caught, logged as an ERROR with
// its text, and the next task runs as usual.
//
// Destroying a pool lets the running task finish, drops (destroys) the tasks
// still queued and joins the workers; do not destroy a pool from one of its
// own tasks. instance() is never destroyed.
class ThreadPool
{
public:
    explicit ThreadPool(unsigned workerCount);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, created on first use with 2 x cores + 1 workers.
    static ThreadPool& instance();

    // Takes ownership of task; null is accepted and reported when its turn comes.
    void post(ObThreadTask* task);

private:
    void workerLoop();
    void stop();

    std::vector<std::thread> workers;
    std::mutex queueMutex;
    std::deque<std::unique_ptr<ObThreadTask>> queue;
    bool running = true;
    bool busy = false;  // a task is running; keeps runs serial across workers
    std::condition_variable condition;
};

// Wraps fn in a Task and posts it to ThreadPool::instance().
void postTask(std::function<void()> fn);

}  // namespace components_thread
