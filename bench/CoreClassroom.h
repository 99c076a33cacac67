#pragma once

// Shared by the classroom core benchmarks: signs in and enters a classroom through the core's
// own interface (libtic's TICManager) over the SDK stand-ins, without TRTC. Any thread but the
// IM stand-in's.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "TICManager.h"

namespace bench {

// The code a core call answers with, or -1 when it gave none within ten seconds.
template <typename Call>
int coreAnswer(Call call)
{
    struct Answer {
        std::mutex lock;
        std::condition_variable done;
        bool answered = false;
        int code = -1;
    };
    auto answer = std::make_shared<Answer>();
    call([answer](TICModule, int code, const char*) {
        const std::lock_guard<std::mutex> guard(answer->lock);
        answer->code = code;
        answer->answered = true;
        answer->done.notify_all();
    });
    std::unique_lock<std::mutex> guard(answer->lock);
    answer->done.wait_for(guard, std::chrono::seconds(10), [&] { return answer->answered; });
    return answer->answered ? answer->code : -1;
}

// Creates (when missing) and joins room roomId as userId; prints why and returns false when a
// step fails.
inline bool enterCoreClassroom(const std::string& userId, int roomId)
{
    TICManager& core = TICManager::GetInstance();
    core.trtcEnabled = false;
    int code = coreAnswer([&](TICCallback done) { core.Init(1400000001, L"/tmp/tarn-bench-tic", done); });
    if (code == 0)
        code = coreAnswer([&](TICCallback done) { core.Login(userId, "sig", std::string(), done); });
    if (code == 0) {
        // An existing room answers with an error; the join below decides.
        coreAnswer([&](TICCallback done) { core.CreateClassroom(roomId, 1, done); });
        TICClassroomOption option;
        option.roomId = roomId;
        code = coreAnswer([&](TICCallback done) { core.JoinClassroom(option, done); });
    }
    if (code != 0)
        std::fprintf(stderr, "entering room %d failed: %d\n", roomId, code);
    return code == 0;
}

} // namespace bench
