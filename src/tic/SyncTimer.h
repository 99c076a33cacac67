#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A periodic timer on a thread of its own: once started it calls the tick every period, whoever
// started it, until stopped. The first tick comes one period after the start.
//
// Guarantees: start and stop may be called from any thread and are serialised. start ends a
// running timer first, so at most one runs. When stop returns, a tick that was running has
// finished and no further tick follows. The destructor stops the timer.
// Does not: allow start or stop from inside the tick (they would wait for it); catch exceptions
// thrown by the tick.
class SyncTimer {
public:
    explicit SyncTimer(std::function<void()> tick, std::chrono::milliseconds period);
    ~SyncTimer();

    SyncTimer(const SyncTimer&) = delete;
    SyncTimer& operator=(const SyncTimer&) = delete;

    // The period of the timers started from now on.
    void setPeriod(std::chrono::milliseconds period);
    void start();
    void stop();
    bool isRunning() const;

private:
    struct Run;
    void stopLocked();

    const std::function<void()> tick_;
    mutable std::mutex lock_;
    std::chrono::milliseconds period_;
    std::shared_ptr<Run> run_;
    std::thread worker_;
};
