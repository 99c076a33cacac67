#pragma once

#include <future>
#include <memory>

#include "thread/ThreadPool.h"

// Holds the process's task pool, which runs one task at a time, until released (at the latest
// when this goes): the tasks posted meanwhile wait their turn behind it. GUI or test thread.
class PoolGate {
public:
    PoolGate()
    {
        auto opened = std::make_shared<std::promise<void>>();
        gate = opened;
        std::shared_future<void> wait = opened->get_future().share();
        components_thread::postTask([wait] { wait.wait(); });
    }
    ~PoolGate() { release(); }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    void release()
    {
        if (gate)
            gate->set_value();
        gate.reset();
    }

private:
    std::shared_ptr<std::promise<void>> gate;
};
