/*
 * Runs one detached worker thread that takes queued producers in due-time order, calls each
 * producer without the lock held, and hands every event it returns to each registered callback.
 * The queue is a map keyed by due time and then sequence number, so items due at the same instant
 * run in the order they were posted. One mutex guards the queue, the callback list, `delivering`
 * and `calling`. The condition variable `changed` is notified after each post, each finished item
 * and each callback call, and removeCallback, drain, clear and run all wait on it.
 */
#include "TrtcDelivery.h"

#include "SdkJournal.h"

#include <algorithm>

TrtcDelivery::TrtcDelivery()
{
    std::thread worker([this] { run(); });
    // The id is kept so that removeCallback, clear and drain can tell when they run on this thread
    // and must not wait for it.
    deliveryThread = worker.get_id();
    worker.detach();
}

void TrtcDelivery::addCallback(liteav::ITRTCCloudCallback* callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // A duplicate is ignored, so an object gets each event once.
    if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end())
        callbacks.push_back(callback);
}

void TrtcDelivery::removeCallback(liteav::ITRTCCloudCallback* callback)
{
    std::unique_lock<std::mutex> lock(mutex);
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    // From within a delivery the running call is the caller's own stack: it cannot be waited for.
    if (std::this_thread::get_id() == deliveryThread)
        return;
    // The object is already erased, so deliver's re-check skips it from now on; waiting until
    // `calling` is no longer it means no call is still running on return.
    changed.wait(lock, [&] { return calling != callback; });
}

void TrtcDelivery::post(int delayMs, Producer producer)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A negative delay counts as 0. The sequence number breaks ties: posts numbered 5 and 6
        // for the same time point run 5 first.
        Key key(Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)), nextSequence++);
        queue.emplace(key, std::move(producer));
    }
    changed.notify_all();
}

void TrtcDelivery::post(int delayMs, Event event)
{
    // Wraps the fixed event in a producer that returns it as the only element.
    post(delayMs, [event = std::move(event)] { return std::vector<Event>{event}; });
}

int TrtcDelivery::drain(int ms)
{
    if (onDeliveryThread())
        return -1;
    std::unique_lock<std::mutex> lock(mutex);
    // With a zero or negative ms this only checks the state once.
    bool idle = changed.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)),
                                 [&] { return queue.empty() && !delivering; });
    return idle ? 0 : -1;
}

void TrtcDelivery::clear()
{
    std::unique_lock<std::mutex> lock(mutex);
    queue.clear();
    if (std::this_thread::get_id() == deliveryThread)
        return;
    // The queue is emptied first, so the running item is the last one to wait out.
    changed.wait(lock, [&] { return !delivering; });
}

bool TrtcDelivery::onDeliveryThread() const
{
    return std::this_thread::get_id() == deliveryThread;
}

void TrtcDelivery::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (queue.empty()) {
            changed.wait(lock);
            continue;
        }
        auto first = queue.begin();
        // A copy: clear() may free the queued entry while this waits.
        const Clock::time_point due = first->first.first;
        if (due > Clock::now()) {
            // Wakes at the due time, or earlier when a post or clear changes the queue; the loop
            // then re-reads the first entry.
            changed.wait_until(lock, due);
            continue;
        }
        // Taken out of the queue before unlocking, so clear() cannot drop it mid-run and it runs
        // once.
        Producer producer = std::move(first->second);
        queue.erase(first);
        delivering = true;
        lock.unlock();
        for (const Event& event : producer())
            deliver(event);
        // Destroyed before `delivering` is reset, so whatever the producer captured is released
        // before drain or clear can return.
        producer = nullptr;
        lock.lock();
        delivering = false;
        changed.notify_all();
    }
}

void TrtcDelivery::deliver(const Event& event)
{
    // One journal entry per event, even when no callback is registered.
    SdkJournal::callback("liteav", event.name.c_str(), event.args);
    std::vector<liteav::ITRTCCloudCallback*> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Iterating over a copy lets callbacks be added or removed during a call; an object added
        // now misses this event.
        snapshot = callbacks;
    }
    for (liteav::ITRTCCloudCallback* callback : snapshot) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end())
                continue;
            calling = callback;
        }
        event.invoke(callback);
        {
            std::lock_guard<std::mutex> lock(mutex);
            calling = nullptr;
        }
        changed.notify_all();
    }
}
