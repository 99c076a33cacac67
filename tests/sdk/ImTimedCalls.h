#pragma once

#include "ImTestSupport.h"
#include "WholeLines.h"

#include "support/Eventually.h"

#include <chrono>
#include <string>

// IM requests made the way a caller makes them, with the code they were answered and how long the
// answer took from the call: for tests of what waits for another process's hold on a hub file.

using Clock = std::chrono::steady_clock;

// A call that waits for no other process answers well within this; one that waits for a lock
// another process holds gives up after WholeLines::kLockWait.
constexpr auto kPrompt = std::chrono::milliseconds(1500);
constexpr auto kBound = WholeLines::kLockWait + kPrompt;

// A request's code (its refusal, or its completion's; -1 when none came) and how long the answer
// took from the call.
struct Timed {
    int code = -1;
    Clock::duration took{};
    std::string desc;
};

template <typename Request>
Timed timed(Request request)
{
    const Clock::time_point start = Clock::now();
    Completions done;
    Timed result;
    result.code = done.call(request);
    if (result.code == 0) {
        eventually([&done] { return !done.all().empty(); }, std::chrono::seconds(30));
        const auto entries = done.all();
        result.code = entries.empty() ? -1 : entries[0].code;
        result.desc = entries.empty() ? "" : entries[0].desc;
    }
    result.took = Clock::now() - start;
    return result;
}

inline long long millis(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

inline Timed sendText(const std::string& convId, int convType, const std::string& text)
{
    return timed([&](auto cb, auto u) {
        return TIMMsgSendNewMsg(convId.c_str(), convType, messageText(text).c_str(), cb, u);
    });
}

inline Timed createGroupTimed(const std::string& id)
{
    const std::string params = "{\"create_group_param_group_id\":\"" + id + "\"}";
    return timed([&](auto cb, auto u) { return TIMGroupCreate(params.c_str(), cb, u); });
}

inline Timed joinTimed(const std::string& id)
{
    return timed([&](auto cb, auto u) { return TIMGroupJoin(id.c_str(), nullptr, cb, u); });
}

inline Timed convListTimed()
{
    return timed([](auto cb, auto u) { return TIMConvGetConvList(cb, u); });
}
