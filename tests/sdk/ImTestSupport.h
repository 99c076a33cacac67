#pragma once

#include "ImControl.h"
#include "ImSDK.h"
#include "support/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Shared pieces of the IM stand-in tests: a completion recorder, a notification recorder and a
// fixture that starts every test from a fresh service.

// How long a test waits for the service to settle (tarnImDrain): another thread's work, given room
// for a busy machine.
constexpr int kDrainMs = 20000;

inline std::string messageText(const std::string& text)
{
    Json::Value root(Json::objectValue);
    Json::Value element(Json::objectValue);
    element["elem_type"] = 0;
    element["text_elem_content"] = text;
    root["message_elem_array"].append(element);
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

inline std::string firstText(const Json::Value& message)
{
    return message["message_elem_array"][0]["text_elem_content"].asString();
}

// Completions of requests, with the thread they ran on and whether the request had returned.
struct Completions {
    struct Entry {
        int code;
        std::string desc;
        std::string json;
        std::thread::id thread;
        bool afterReturn;
    };

    static void record(int code, const char* desc, const char* json, void* userData)
    {
        auto* self = static_cast<Completions*>(userData);
        std::unique_lock<std::mutex> lock(self->mutex);
        // On another thread, a completion during the call waits (bounded) to see it return; on
        // the caller's own thread it would wait for itself.
        if (std::this_thread::get_id() != self->caller)
            self->callEnded.wait_for(lock, std::chrono::seconds(5), [self] { return !self->calling; });
        self->entries.push_back({code, desc, json, std::this_thread::get_id(), !self->calling});
    }

    // Makes a request the way a caller does, noting when it has returned.
    template <typename Request>
    int call(Request request)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calling = true;
            caller = std::this_thread::get_id();
        }
        const int code = request(&Completions::record, this);
        {
            std::lock_guard<std::mutex> lock(mutex);
            calling = false;
        }
        callEnded.notify_all();
        return code;
    }

    std::vector<Entry> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

    std::mutex mutex;
    std::condition_variable callEnded;
    bool calling = false;
    std::thread::id caller;
    std::vector<Entry> entries;
};

// Notifications of every kind, as text lines "kind|number|text".
struct Notifications {
    static Notifications& of(void* userData) { return *static_cast<Notifications*>(userData); }
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }
    std::vector<Json::Value> jsonOf(const std::string& kind)
    {
        std::vector<Json::Value> result;
        for (const std::string& line : take())
            if (line.rfind(kind + "|", 0) == 0)
                result.push_back(parseJson(line.substr(line.find('|', kind.size() + 1) + 1)));
        return result;
    }

    void registerAll()
    {
        TIMAddRecvNewMsgCallback([](const char* json, void* u) { of(u).add(std::string("new|0|") + json); }, this);
        TIMSetKickedOfflineCallback([](void* u) { of(u).add("kicked|0|"); }, this);
        TIMSetUserSigExpiredCallback([](void* u) { of(u).add("expired|0|"); }, this);
        TIMSetNetworkStatusListenerCallback(
            [](int status, int code, const char* desc, void* u) {
                of(u).add("network|" + std::to_string(status) + "|" + std::to_string(code) + " " + desc);
            },
            this);
        TIMSetGroupTipsEventCallback([](const char* json, void* u) { of(u).add(std::string("tips|0|") + json); },
                                     this);
        TIMSetMsgRevokeCallback([](const char* json, void* u) { of(u).add(std::string("revoke|0|") + json); }, this);
        TIMSetConvEventCallback(
            [](int event, const char* json, void* u) { of(u).add("conv|" + std::to_string(event) + "|" + json); },
            this);
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

// The texts of the sender's messages heard since the last look.
inline std::vector<std::string> textsFrom(Notifications& heard, const std::string& sender)
{
    std::vector<std::string> texts;
    for (const Json::Value& batch : heard.jsonOf("new"))
        for (const Json::Value& message : batch)
            if (message["message_sender"] == sender)
                texts.push_back(firstText(message));
    return texts;
}

// The completion code of one request made as a caller does (its refusal code when refused), or -1
// when none came.
template <typename Request>
int completionCode(Request request)
{
    Completions done;
    const int code = done.call(request);
    tarnImDrain(kDrainMs);
    if (code != 0)
        return code;
    return done.all().size() == 1 ? done.all()[0].code : -1;
}

class ImServiceTest : public ::testing::Test {
protected:
    void SetUp() override { tarnImReset(); }
    void TearDown() override
    {
        EXPECT_EQ(tarnImDrain(kDrainMs), 0);
        tarnImReset();
    }

    // Initialised and logged in as user, every completion delivered.
    void loginAs(const char* user)
    {
        ASSERT_EQ(TIMInit(1400000001, "{}"), 0);
        ASSERT_EQ(TIMLogin(user, "sig", nullptr, nullptr), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    }

    void createGroup(const std::string& id)
    {
        const std::string params = "{\"create_group_param_group_id\":\"" + id + "\"}";
        ASSERT_EQ(TIMGroupCreate(params.c_str(), nullptr, nullptr), 0);
        ASSERT_EQ(tarnImDrain(kDrainMs), 0);
    }

    // The only completion of a request made through `done`.
    Completions::Entry onlyCompletion(Completions& done)
    {
        EXPECT_EQ(tarnImDrain(kDrainMs), 0);
        const auto entries = done.all();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? Completions::Entry{-1, "", "", {}, false} : entries.front();
    }

    std::vector<Json::Value> inbox(const char* user)
    {
        char* text = tarnImPeerInbox(user);
        Json::Value list = parseJson(text ? text : "");
        tarnImFree(text);
        return std::vector<Json::Value>(list.begin(), list.end());
    }
};
