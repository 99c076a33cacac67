/*
 * Records each TIC listener callback as a Call that holds its name, its arguments as strings and
 * the id of the calling thread; record() appends the Call under lock_ and announces it on
 * changed_. Tests read copies through calls() and lines(), or block in waitFor() until enough
 * calls of one name have arrived; clear() starts a fresh record. Results passed to the function
 * that callback() returns are kept under the name "result".
 */
#include "TicListenerRecorder.h"

#include <algorithm>
#include <utility>

namespace {

// Joined with a comma and no space: {"a","b"} gives "a,b", and an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) {
        all += (all.empty() ? "" : ",") + text;
    }
    return all;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Example: Device with "mic", "1" and "2" gives "Device(mic, 1, 2)"; a call without arguments
// gives "ForceOffline()".
std::string line(const TicListenerRecorder::Call& call) {
    std::string text = call.name + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        text += (i == 0 ? "" : ", ") + call.args[i];
    }
    return text + ")";
}

}  // namespace

TICCallback TicListenerRecorder::callback() {
    // The function captures this, so the recorder must outlive every copy that may still be
    // called; module and code are recorded as decimal numbers.
    return [this](TICModule module, int code, const char* desc) {
        record("result", {std::to_string(module), std::to_string(code), desc});
    };
}

std::vector<TicListenerRecorder::Call> TicListenerRecorder::calls() const {
    // Returns a copy, so callers read it without holding the lock while other threads go on
    // recording.
    const std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<TicListenerRecorder::Call> TicListenerRecorder::calls(const std::string& name) const {
    std::vector<Call> named;
    // Moves out of the temporary copy, which nothing else sees.
    for (Call& call : calls()) {
        if (call.name == name) {
            named.push_back(std::move(call));
        }
    }
    return named;
}

std::vector<std::string> TicListenerRecorder::lines() const {
    std::vector<std::string> all;
    for (const Call& call : calls()) {
        // Results are left out, so the list shows only listener events; lines("result") still
        // lists them.
        if (call.name != "result") {
            all.push_back(line(call));
        }
    }
    return all;
}

std::vector<std::string> TicListenerRecorder::lines(const std::string& name) const {
    std::vector<std::string> named;
    for (const Call& call : calls(name)) {
        named.push_back(line(call));
    }
    return named;
}

bool TicListenerRecorder::waitFor(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts under the lock and counts again after each notify from record(): true when count
    // calls of that name exist before the timeout, counting from the last clear().
    return changed_.wait_for(guard, timeout, [&] {
        return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                 [&](const Call& call) { return call.name == name; })) >= count;
    });
}

void TicListenerRecorder::clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

void TicListenerRecorder::record(std::string name, std::vector<std::string> args) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // The thread id lets a test check which thread each callback arrived on.
        calls_.push_back(Call{std::move(name), std::move(args), std::this_thread::get_id()});
    }
    // Notifies after the lock is released, so a woken waiter can take it at once.
    changed_.notify_all();
}

void TicListenerRecorder::onTICRecvTextMessage(const std::string& fromUserId, const std::string& text,
                                               const std::string& messageJson) {
    record("RecvTextMessage", {fromUserId, text, messageJson});
}

void TicListenerRecorder::onTICRecvCustomMessage(const std::string& fromUserId, const std::string& data) {
    record("RecvCustomMessage", {fromUserId, data});
}

void TicListenerRecorder::onTICRecvGroupTextMessage(const std::string& fromUserId, const std::string& text,
                                                    const std::string& messageJson) {
    record("RecvGroupTextMessage", {fromUserId, text, messageJson});
}

void TicListenerRecorder::onTICRecvGroupCustomMessage(const std::string& fromUserId, const std::string& data) {
    record("RecvGroupCustomMessage", {fromUserId, data});
}

void TicListenerRecorder::onTICRecvBoardMessage(const std::string& fromUserId, const std::string& data) {
    record("RecvBoardMessage", {fromUserId, data});
}

void TicListenerRecorder::onTICRecvMessage(const std::string& batchJson) { record("RecvMessage", {batchJson}); }

void TicListenerRecorder::onTICRevokeMessage(const std::string& locatorJson) {
    record("RevokeMessage", {locatorJson});
}

void TicListenerRecorder::onTICConvEvent(int event, const std::string& convJson) {
    record("ConvEvent", {std::to_string(event), convJson});
}

void TicListenerRecorder::onTICUserVideoAvailable(const std::string& userId, bool available) {
    record("UserVideoAvailable", {userId, flag(available)});
}

void TicListenerRecorder::onTICUserSubStreamAvailable(const std::string& userId, bool available) {
    record("UserSubStreamAvailable", {userId, flag(available)});
}

void TicListenerRecorder::onTICUserAudioAvailable(const std::string& userId, bool available) {
    record("UserAudioAvailable", {userId, flag(available)});
}

void TicListenerRecorder::onTICMemberJoin(const std::vector<std::string>& userIds) {
    record("MemberJoin", {joined(userIds)});
}

void TicListenerRecorder::onTICMemberQuit(const std::vector<std::string>& userIds) {
    record("MemberQuit", {joined(userIds)});
}

void TicListenerRecorder::onTICClassroomDestroy() { record("ClassroomDestroy", {}); }

void TicListenerRecorder::onTICDevice(const std::string& deviceId, int type, int state) {
    record("Device", {deviceId, std::to_string(type), std::to_string(state)});
}

void TicListenerRecorder::onTICSendOfflineRecordInfo(int code, const char* desc) {
    // A null desc is recorded as an empty string, and so is a null status in onTICNetworkStatus.
    record("SendOfflineRecordInfo", {std::to_string(code), desc != nullptr ? desc : ""});
}

void TicListenerRecorder::onTICForceOffline() { record("ForceOffline", {}); }

void TicListenerRecorder::onTICUserSigExpired() { record("UserSigExpired", {}); }

void TicListenerRecorder::onTICNetworkStatus(const char* status) {
    record("NetworkStatus", {status != nullptr ? status : ""});
}
