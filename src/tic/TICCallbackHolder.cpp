/*
 * Counts live holders in a process-wide atomic that each constructor raises and each destructor
 * lowers, and forwards each completion to the stored callback, tagged with the reporting module.
 */
#include "TICCallbackHolder.h"

#include <utility>

std::atomic<int> TICCallbackHolder::live_{0};

TICCallbackHolder::TICCallbackHolder(TICManagerImpl* owner, TICCallback callback)
    : owner(owner), callback(std::move(callback)) {
    live_.fetch_add(1);
}

TICCallbackHolder::~TICCallbackHolder() { live_.fetch_sub(1); }

void TICCallbackHolder::invokeIm(int code, const char* desc) const { invoke(TICModuleIm, code, desc); }

void TICCallbackHolder::invokeTrtc(int code, const char* desc) const { invoke(TICModuleTrtc, code, desc); }

void TICCallbackHolder::invokeJoined(int code, const char* desc) const { invoke(TICModuleClassroom, code, desc); }

int TICCallbackHolder::liveCount() { return live_.load(); }

// The three invoke entry points differ only in the module tag they pass here.
void TICCallbackHolder::invoke(TICModule module, int code, const char* desc) const {
    if (callback) {
        callback(module, code, desc != nullptr ? desc : "");
    }
}
