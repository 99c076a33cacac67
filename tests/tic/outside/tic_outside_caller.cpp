// A program that uses libtarn-tic.so the way an outside caller does: only through the exported
// interface of TICManager.h. It signs in, creates and joins classroom 1001, sends a group text,
// prints each result as "name module code" and exits 0 when every step succeeded.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "TICManager.h"

namespace {

// One result, waited for with a bound.
class Result {
public:
    TICCallback callback() {
        return [this](TICModule module, int code, const char*) {
            const std::lock_guard<std::mutex> guard(lock_);
            module_ = module;
            code_ = code;
            done_ = true;
            changed_.notify_all();
        };
    }

    bool succeeded(const char* name) {
        std::unique_lock<std::mutex> guard(lock_);
        const bool done = changed_.wait_for(guard, std::chrono::seconds(20), [this] { return done_; });
        std::printf("%s %d %d\n", name, done ? static_cast<int>(module_) : -1, done ? code_ : -1);
        return done && code_ == 0;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    TICModule module_ = TICModuleIm;
    int code_ = -1;
};

class Counter : public TICEventListener {};

}  // namespace

int main() {
    TICManager& manager = TICManager::GetInstance();
    Counter events;
    manager.AddEventListener(&events);

    Result init, login, create, join, send;
    manager.Init(1400000001, L"/tmp", init.callback());
    if (!init.succeeded("init")) {
        return 1;
    }
    manager.Login("outsider", "outsider-signature", "", login.callback());
    if (!login.succeeded("login")) {
        return 1;
    }
    manager.CreateClassroom(1001, 1, create.callback());
    if (!create.succeeded("create")) {
        return 1;
    }
    TICClassroomOption option;
    option.roomId = 1001;
    manager.JoinClassroom(option, join.callback());
    if (!join.succeeded("join")) {
        return 1;
    }
    manager.SendGroupTextMessage("hello from outside", send.callback());
    if (!send.succeeded("send")) {
        return 1;
    }
    manager.RemoveEventListener(&events);
    std::fflush(stdout);
    return 0;
}
