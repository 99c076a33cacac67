#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tic/TICManager.h"

// Records, in order, every call the classroom core makes to its three listener interfaces and to
// the result callbacks made by callback(), with the thread each came on; tests wait for them with
// a bound.
//
// A call is kept as its operation's name without the "onTIC" prefix and its arguments as texts
// ("RecvGroupTextMessage", {"alice", "hi", <message JSON>}); a user list is one text with the
// names joined by ","; a result is ("result", {module, code, desc}).
// Threads: any; the lock is taken only for recording, never while a test inspects a copy.
class TicListenerRecorder : public TICMessageListener, public TICEventListener, public TICIMStatusListener {
public:
    struct Call {
        std::string name;
        std::vector<std::string> args;
        std::thread::id thread;
    };

    TicListenerRecorder() = default;
    TicListenerRecorder(const TicListenerRecorder&) = delete;
    TicListenerRecorder& operator=(const TicListenerRecorder&) = delete;
    ~TicListenerRecorder() = default;

    // A TICCallback that records its call as "result".
    TICCallback callback();

    std::vector<Call> calls() const;
    // The calls named name, in order.
    std::vector<Call> calls(const std::string& name) const;
    // "name(arg, arg)" for every call but results, or for those named name.
    std::vector<std::string> lines() const;
    std::vector<std::string> lines(const std::string& name) const;
    // Waits until count calls named name were recorded; false after the time-out.
    bool waitFor(const std::string& name, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void clear();

    void onTICRecvTextMessage(const std::string& fromUserId, const std::string& text,
                              const std::string& messageJson) override;
    void onTICRecvCustomMessage(const std::string& fromUserId, const std::string& data) override;
    void onTICRecvGroupTextMessage(const std::string& fromUserId, const std::string& text,
                                   const std::string& messageJson) override;
    void onTICRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) override;
    void onTICRecvBoardMessage(const std::string& fromUserId, const std::string& data) override;
    void onTICRecvMessage(const std::string& batchJson) override;
    void onTICRevokeMessage(const std::string& locatorJson) override;
    void onTICConvEvent(int event, const std::string& convJson) override;

    void onTICUserVideoAvailable(const std::string& userId, bool available) override;
    void onTICUserSubStreamAvailable(const std::string& userId, bool available) override;
    void onTICUserAudioAvailable(const std::string& userId, bool available) override;
    void onTICMemberJoin(const std::vector<std::string>& userIds) override;
    void onTICMemberQuit(const std::vector<std::string>& userIds) override;
    void onTICClassroomDestroy() override;
    void onTICDevice(const std::string& deviceId, int type, int state) override;
    void onTICSendOfflineRecordInfo(int code, const char* desc) override;

    void onTICForceOffline() override;
    void onTICUserSigExpired() override;
    void onTICNetworkStatus(const char* status) override;

private:
    void record(std::string name, std::vector<std::string> args);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};
