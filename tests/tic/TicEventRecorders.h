/*
 * Records what the classroom library sends back, for tests to wait on and read. JsonEventLog keeps
 * the texts of the exported JSON event channel. RecordingUniversalCallback turns each
 * UniversalCallback call into a "name(arg, arg)" line. Both append under a mutex and then notify a
 * condition variable, so a test thread can block in waitFor until a count is reached or the
 * timeout passes (ten seconds by default), then take a copy of the list. JsonEventLog records only
 * between open and close, and clear empties either recorder between steps.
 */
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "TIC.h"
#include "TICManager.h"

// The JSON event channel of the exported interface, recorded: every text it receives is kept
// (and freed, as a receiver must). One per process, since the channel is a plain function.
class JsonEventLog {
public:
    // Function-local static, created on first use, so the plain function receive can reach it.
    static JsonEventLog& instance() {
        static JsonEventLog log;
        return log;
    }
    // The text is copied into the log before it is freed; the reverse order would read freed
    // memory.
    static void receive(const char* text) {
        instance().add(text);
        std::free(const_cast<char*>(text));
    }
    // Writes straight into the manager singleton's jsonEventCallback, replacing any receiver set
    // before.
    void open() { TICManager::GetInstance().jsonEventCallback = &JsonEventLog::receive; }
    void close() { TICManager::GetInstance().jsonEventCallback = nullptr; }

    // Returns a copy taken under the lock, so callers can iterate while the channel keeps
    // appending.
    std::vector<std::string> texts() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }
    // Each text parsed (null when it is not JSON).
    std::vector<Json::Value> events() const {
        std::vector<Json::Value> parsed;
        // Works on one snapshot from texts(); parsing runs outside the lock.
        for (const std::string& text : texts()) {
            parsed.push_back(parse(text));
        }
        return parsed;
    }
    // The predicate is checked before waiting and after each wakeup, so a count already reached
    // returns true at once, and false means the timeout passed first. For example, waitFor(2)
    // after one event blocks until add pushes the second.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return texts_.size() >= count; });
    }
    void clear() {
        const std::lock_guard<std::mutex> guard(lock_);
        texts_.clear();
    }

    // Static, so tests can parse any text. A failed parse yields a null Json::Value, and the error
    // text is dropped.
    static Json::Value parse(const std::string& text) {
        Json::CharReaderBuilder builder;
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return Json::Value();
        }
        return value;
    }

private:
    // A null text is stored as "<null>" so the count still grows. Waiters are notified after the
    // lock is released, so a woken waiter does not block on it straight away.
    void add(const char* text) {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            texts_.push_back(text != nullptr ? text : "<null>");
        }
        changed_.notify_all();
    }

    // mutable so the const readers can lock it.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

// A UniversalCallback that records each call as "name(arg, arg)".
class RecordingUniversalCallback : public UniversalCallback {
public:
    std::vector<std::string> calls() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    // Same wait as JsonEventLog::waitFor, counting recorded calls.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return calls_.size() >= count; });
    }
    void clear() {
        const std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }

    // The code goes through num, and the trailing pointer argument is not recorded.
    void onTrtcError(int code, const char* message, void*) override { add("onTrtcError", {num(code), message}); }
    void onTrtcWarning(int code, const char* message, void*) override { add("onTrtcWarning", {num(code), message}); }
    void onMemberJoin(const std::vector<std::string>& ids) override { add("onMemberJoin", ids); }
    void onMemberQuit(const std::vector<std::string>& ids) override { add("onMemberQuit", ids); }
    void onForceOffline() override { add("onForceOffline", {}); }
    void onUserSigExpired() override { add("onUserSigExpired", {}); }
    void onNetworkStatus(const char* status) override { add("onNetworkStatus", {status}); }
    void onRecvTextMessage(const std::string& from, const std::string& text, const std::string& json) override {
        add("onRecvTextMessage", {from, text, json});
    }
    void onRecvCustomMessage(const std::string& from, const std::string& data) override {
        add("onRecvCustomMessage", {from, data});
    }
    void onRecvGroupTextMessage(const std::string& from, const std::string& text, const std::string& json) override {
        add("onRecvGroupTextMessage", {from, text, json});
    }
    void onRecvGroupCustomMessage(const std::string& from, const std::string& data) override {
        add("onRecvGroupCustomMessage", {from, data});
    }
    void onRecvBoardMessage(const std::string& from, const std::string& data) override {
        add("onRecvBoardMessage", {from, data});
    }
    void onRecvMessage(const std::string& batch) override { add("onRecvMessage", {batch}); }
    void onRevokeMessage(const std::string& json) override { add("onRevokeMessage", {json}); }
    void onConvEvent(int type, const std::string& json) override { add("onConvEvent", {num(type), json}); }
    void onUserAudioAvailable(const char* user, bool available) override {
        add("onUserAudioAvailable", {user, flag(available)});
    }
    void onNetworkQuality(const char* json) override { add("onNetworkQuality", {json}); }
    void onMicDidReady() override { add("onMicDidReady", {}); }
    // Records only whether a buffer was given, never its bytes. The 64-bit timestamp uses
    // std::to_string directly, e.g. onRenderVideoFrame(u1, 0, data, 16, 2, 2, 5).
    void onRenderVideoFrame(const char* user, int stream, char* data, uint32_t length, uint32_t width,
                            uint32_t height, uint64_t timestamp) override {
        add("onRenderVideoFrame", {user, num(stream), data != nullptr ? "data" : "null", num(length), num(width),
                                   num(height), std::to_string(timestamp)});
    }
    void onUserVideoAvailable(const char* user, bool isMain, bool available) override {
        add("onUserVideoAvailable", {user, flag(isMain), flag(available)});
    }

private:
    // Every integer is widened to long long, so one helper serves int and uint32_t.
    static std::string num(long long value) { return std::to_string(value); }
    // Written as words so lines can be compared with expected strings.
    static std::string flag(bool value) { return value ? "true" : "false"; }
    // Joins the arguments with ", " inside parentheses, e.g. onTrtcError(-1, boom); no arguments
    // give onForceOffline().
    void add(const char* name, const std::vector<std::string>& args) {
        std::string line = std::string(name) + "(";
        for (size_t i = 0; i < args.size(); ++i) {
            line += (i > 0 ? ", " : "") + args[i];
        }
        {
            const std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back(line + ")");
        }
        changed_.notify_all();
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};
