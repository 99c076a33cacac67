#pragma once

#include "TrtcCloud.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The stand-in's delivery thread: events queued with a due time reach every registered
// ITRTCCloudCallback there, one event at a time, each object once, in the order the objects were
// added. The thread starts with the object and is never joined: the object lives for the whole
// process.
//
// Guarantees: no lock is held while a callback runs; once removeCallback returns (called
// off the delivery thread) no delivery to that object runs or starts. Any function from any
// thread.
class TrtcDelivery
{
public:
    struct Event {
        std::string name; // the callback's name, for the journal
        Json::Value args; // its arguments, for the journal
        std::function<void(liteav::ITRTCCloudCallback*)> invoke;
    };
    // Builds the events of one queued item right before they are delivered, on the delivery
    // thread (it may find that nothing is left to deliver).
    using Producer = std::function<std::vector<Event>()>;

    TrtcDelivery();
    TrtcDelivery(const TrtcDelivery&) = delete;
    TrtcDelivery& operator=(const TrtcDelivery&) = delete;

    void addCallback(liteav::ITRTCCloudCallback* callback);
    void removeCallback(liteav::ITRTCCloudCallback* callback);

    void post(int delayMs, Producer producer);
    void post(int delayMs, Event event);

    // 0 once nothing is queued or being delivered, -1 on time-out or on the delivery thread.
    int drain(int ms);
    // Drops what is queued and waits out a running delivery (not on the delivery thread).
    void clear();

    bool onDeliveryThread() const;

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void run();
    void deliver(const Event& event);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, Producer> queue;
    std::uint64_t nextSequence = 0;
    bool delivering = false;
    std::vector<liteav::ITRTCCloudCallback*> callbacks;
    liteav::ITRTCCloudCallback* calling = nullptr;
    std::thread::id deliveryThread;
};
