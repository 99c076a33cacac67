#pragma once

// Shared by the classroom benchmarks: signs in and enters a classroom through the classroom
// adapter over the SDK stand-ins, as a page's join leaves it. GUI thread.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "classroom/SdkManager.h"

namespace bench {

// Events run until done() or timeoutMs passed; true when done.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The code a classroom call answers with, or INT_MIN when it gave none within ten seconds.
inline int answerOf(const std::function<void(TICResultCallback)>& call)
{
    auto code = std::make_shared<std::atomic<int>>(INT_MIN);
    call([code](int, int result, const char*) { *code = result; });
    runUntil([&] { return *code != INT_MIN; });
    return *code;
}

// Creates (when missing) and joins room `roomId` as `userId`; prints why and returns false when
// a step fails.
inline bool joinClassroom(const std::wstring& logFolder, const std::string& userId, int roomId)
{
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        std::fprintf(stderr, "no classroom adapter\n");
        return false;
    }
    const std::string room = std::to_string(roomId);
    int code = answerOf([&](TICResultCallback done) { manager->init(1400000001, logFolder.c_str(), done); });
    if (code == 0)
        code = answerOf([&](TICResultCallback done) { manager->login(userId, "sig", room, done); });
    if (code == 0) {
        // An existing room answers with an error; the join below decides.
        answerOf([&](TICResultCallback done) { manager->createClassroom(roomId, 0, done); });
        code = answerOf([&](TICResultCallback done) { manager->joinClassroom(roomId, 1, false, done); });
    }
    if (code != 0)
        std::fprintf(stderr, "joining room %d failed: %d\n", roomId, code);
    return code == 0;
}

} // namespace bench
