/*
 * Each start creates a fresh Run, whose stop flag a new worker waits on one period at a time;
 * stopLocked sets the flag, wakes the worker and joins it. lock_ serialises start, stop and
 * setPeriod.
 */
#include "SyncTimer.h"

#include <condition_variable>
#include <utility>

// The stop flag of one start.
struct SyncTimer::Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};

SyncTimer::SyncTimer(std::function<void()> tick, std::chrono::milliseconds period)
    : tick_(std::move(tick)), period_(period) {}

SyncTimer::~SyncTimer() { stop(); }

void SyncTimer::setPeriod(std::chrono::milliseconds period) {
    const std::lock_guard<std::mutex> guard(lock_);
    period_ = period;
}

void SyncTimer::start() {
    const std::lock_guard<std::mutex> guard(lock_);
    stopLocked();
    auto run = std::make_shared<Run>();
    run_ = run;
    // Copies of period and tick are captured, so setPeriod reaches only later starts.
    worker_ = std::thread([run, period = period_, tick = tick_] {
        std::unique_lock<std::mutex> runLock(run->lock);
        while (!run->wake.wait_for(runLock, period, [&run] { return run->stopping; })) {
            // The run lock is released during the tick so stop can set the flag meanwhile; the
            // join then waits for the tick.
            runLock.unlock();
            tick();
            runLock.lock();
        }
    });
}

void SyncTimer::stop() {
    const std::lock_guard<std::mutex> guard(lock_);
    stopLocked();
}

bool SyncTimer::isRunning() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return worker_.joinable();
}

void SyncTimer::stopLocked() {
    if (!worker_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> runGuard(run_->lock);
        // Set under the run lock so the worker cannot miss the wake-up between checking the flag
        // and sleeping.
        run_->stopping = true;
    }
    run_->wake.notify_all();
    worker_.join();
    run_.reset();
}
