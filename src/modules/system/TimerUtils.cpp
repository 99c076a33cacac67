#include "modules/system/TimerUtils.h"

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct TimerTask {
    QString tag;
    int seconds = 0;
    bool repeat = false;
    // Wider than the period, so a period of INT_MIN can still count down past it.
    int64_t countdown = 0;
    int elapsed = 0;
    TimerUtils::Callback callback;
};

struct TimerTable {
    std::map<QString, std::unique_ptr<TimerTask>> tasks;
    QPointer<QTimer> clock;
    bool hasClock = false;
    bool manualClock = false;
};

// Never destroyed: a clock deleted by static destructors after the application would be a
// QObject of a thread that is gone.
TimerTable& table()
{
    static auto* timers = new TimerTable;
    return *timers;
}

void runPass();

void startClock()
{
    TimerTable& timers = table();
    timers.clock = new QTimer;
    QObject::connect(timers.clock, &QTimer::timeout, runPass);
    if (!timers.manualClock)
        timers.clock->start(1000);
    timers.hasClock = true;
}

void endClockIfIdle()
{
    TimerTable& timers = table();
    if (!timers.tasks.empty() || !timers.hasClock)
        return;
    if (timers.clock) {
        timers.clock->stop();
        // Later: a pass may be running inside this clock's expiry.
        timers.clock->deleteLater();
    }
    timers.clock = nullptr;
    timers.hasClock = false;
}

void tick(const QString& tag)
{
    TimerTable& timers = table();
    const auto found = timers.tasks.find(tag);
    if (found == timers.tasks.end())
        return;
    TimerTask& task = *found->second;
    ++task.elapsed;
    if (--task.countdown > 0)
        return;
    // The task's state is settled before its callback runs, so a callback that clears or adds
    // timers never meets a task half-ticked; the callback is a copy for the same reason.
    const TimerUtils::Callback callback = task.callback;
    if (task.repeat) {
        task.countdown = task.seconds;
    } else {
        timers.tasks.erase(found);
        endClockIfIdle();
    }
    if (callback)
        callback(tag);
}

void runPass()
{
    std::vector<QString> tags;
    for (const auto& entry : table().tasks)
        tags.push_back(entry.first);
    for (const QString& tag : tags)
        tick(tag);
}

} // namespace

bool TimerUtils::addTask(const QString& tag, int seconds, bool repeat, Callback callback)
{
    TimerTable& timers = table();
    if (!timers.hasClock)
        startClock();
    if (timers.tasks.count(tag) != 0)
        return false;
    auto task = std::make_unique<TimerTask>();
    task->tag = tag;
    task->seconds = seconds;
    task->repeat = repeat;
    task->countdown = seconds;
    task->callback = std::move(callback);
    timers.tasks.emplace(tag, std::move(task));
    return true;
}

bool TimerUtils::removeTask(const QString& tag)
{
    TimerTable& timers = table();
    if (timers.tasks.erase(tag) == 0)
        return false;
    endClockIfIdle();
    return true;
}

int TimerUtils::elapsedSeconds(const QString& tag)
{
    const auto& tasks = table().tasks;
    const auto found = tasks.find(tag);
    return found == tasks.end() ? 0 : found->second->elapsed;
}

bool TimerUtils::hasClock()
{
    return table().hasClock;
}

void TimerUtils::useManualClockForTesting(bool manual)
{
    table().manualClock = manual;
}

void TimerUtils::tickForTesting()
{
    runPass();
}
