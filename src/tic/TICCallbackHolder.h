#pragma once

#include <atomic>

#include "TICManager.h"

class TICManagerImpl;

// Carries a TICCallback through one asynchronous SDK request as its user data.
//
// Guarantees: each invocation calls the callback when it is not empty and does nothing
// otherwise; a null text is passed on as "". The core invokes a holder once and deletes it.
// Threads: touched by one thread at a time (the caller until the request returns, the completing
// thread afterwards). liveCount may be read from any thread.
class TICCallbackHolder {
public:
    TICCallbackHolder(TICManagerImpl* owner, TICCallback callback);
    ~TICCallbackHolder();

    TICCallbackHolder(const TICCallbackHolder&) = delete;
    TICCallbackHolder& operator=(const TICCallbackHolder&) = delete;

    void invokeIm(int code, const char* desc) const;
    void invokeTrtc(int code, const char* desc) const;
    void invokeJoined(int code, const char* desc) const;

    // Holders alive in the process: those of requests still waiting for their completion.
    static int liveCount();

    TICManagerImpl* const owner;
    const TICCallback callback;

private:
    void invoke(TICModule module, int code, const char* desc) const;

    static std::atomic<int> live_;
};
