#pragma once

#include "FolderWatch.h"
#include "ImSDK.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <json/value.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The in-process message service behind the TIM functions and the control functions.
//
// One mutex guards all state; it is never held while a completion or notification runs. One
// delivery thread runs completions and notifications in order of due time, and reads the hub's
// files while someone is logged in with a hub: when the hub folder changes (and now and then,
// for changes a folder watch misses). The instance is created on first use and never
// destroyed. Every member function may be called from any thread.
class ImService {
public:
    static ImService& instance();

    enum class Kind { NewMessages, KickedOffline, UserSigExpired, NetworkStatus, GroupTips, MsgRevoke, ConvEvent };

    // What a request completes with. A non-zero refusal means no completion.
    struct Answer {
        int code = 0;
        std::string desc;
        std::string json;
    };

    // Gate of every request: a scripted return first, then initialisation, login (when
    // needsLogin) and the caller's argument check (invalid, 0 when fine). An accepted request
    // runs act under the lock (unless a scripted result replaces it) and completes with its
    // answer on the delivery thread. The call and its return value are journalled.
    int request(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                TIMCommCallback callback, void* userData, const std::function<Answer()>& act);

    // Set-up; each journals itself.
    int init(const Json::Value& args, int invalid);
    int uninit();

    // Operations of the logged-in user, run by request() under the lock.
    Answer loginLocked(const std::string& userId);
    Answer logoutLocked();
    Answer createGroupLocked(const Json::Value& params);
    Answer deleteGroupLocked(const std::string& groupId);
    Answer joinGroupLocked(const std::string& user, const std::string& groupId);
    Answer quitGroupLocked(const std::string& user, const std::string& groupId);
    Answer memberListLocked(const Json::Value& params);
    Answer sendLocked(const std::string& from, const std::string& convId, int convType, Json::Value message, bool toHub);
    Answer messageListLocked(const std::string& convId, int convType, const Json::Value& params);
    Answer revokeLocked(const std::string& convId, int convType, const Json::Value& message);
    Answer reportReadLocked(const std::string& convId, int convType, const Json::Value& message);
    Answer convListLocked();
    Answer convCreateLocked(const std::string& convId, int convType);
    Answer convDeleteLocked(const std::string& convId, int convType);
    const std::string& currentUserLocked() const { return login_; }

    // Registrations (see ImSDK.h for the guarantees). Functions of every notification type
    // travel as one generic function pointer type.
    using AnyFunction = void (*)();
    void addNewMessageCallback(AnyFunction function, void* userData);
    void removeNewMessageCallback(AnyFunction function);
    void setCallback(Kind kind, AnyFunction function, void* userData);

    // Control.
    void nextReturn(const std::string& fn, int code);
    void nextResult(const std::string& fn, const Answer& answer, int delayMs);
    int inject(const std::string& kind, int number, const std::string& json);
    int peerJoin(const std::string& user, const std::string& groupId);
    int peerQuit(const std::string& user, const std::string& groupId);
    int peerSend(const std::string& user, const std::string& convId, int convType, const char* json);
    std::string peerInbox(const std::string& user);
    void readHubOnlyOnWake(bool on);
    int drain(int timeoutMs);
    void reset();

private:
    using Clock = std::chrono::steady_clock;

    struct Note {
        Kind kind;
        int number = 0;
        int code = 0;
        std::string text;
    };
    struct Registration {
        uint64_t id;
        Kind kind;
        AnyFunction function;
        void* userData;
    };
    struct Conversation {
        std::string id;
        int type = 0;
        std::vector<Json::Value> messages;
        int unread = 0;
        int64_t activeTime = 0;
    };
    struct Account {
        std::map<std::pair<int, std::string>, Conversation> conversations;
        Json::Value inbox{Json::arrayValue};
    };
    struct Group {
        std::string owner;
        std::vector<std::string> members;
        std::map<std::string, int64_t> joinTimes;
    };
    struct Scripted {
        Answer answer;
        int delayMs = 0;
    };

    ImService();
    void deliveryLoop();
    void enqueueLocked(Clock::time_point due, std::function<void()> run);
    void flushNotesLocked();
    void deliverNote(const Note& note);
    void callOut(const Note& note, AnyFunction function, void* userData);
    int takeReturnLocked(const std::string& fn);
    void endLoginLocked();
    void unregisterLocked(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids);

    bool isMember(const Group& group, const std::string& user) const;
    void noteTipsLocked(const Group& group, const std::string& groupId, int type, const std::string& user);
    void receiveLocked(const std::string& user, const std::vector<Json::Value>& messages);
    Conversation& conversationLocked(const std::string& user, const std::string& convId, int convType, bool* created);
    Json::Value conversationJson(const Conversation& conversation) const;
    void noteConvEventLocked(const std::string& user, int event, const Conversation& conversation);
    void leaveGroupLocked(const std::string& user, const std::string& groupId);

    // The hub shared by several processes (TARN_IM_HUB). Its lines are {"message": ...},
    // {"tip": ...} or {"report": ...}; only the service writes the last two. A line is one line by
    // construction (compact, no comment, line breaks in strings escaped); hubAppend refuses one
    // that is not, with a warning, writes a line whole or not at all (WholeLines.h) and returns
    // false whenever nothing was written. hubRestart empties a group's file, false when it could not.
    struct HubFile {
        int64_t offset = 0;
        std::string groupId; // empty for the login's own one-to-one file
    };
    Answer openHubLocked(const std::string& userId);
    std::string hubPath(const char* prefix, const std::string& id) const;
    bool hubGroupAlive(const std::string& groupId) const;
    bool hubAppend(const std::string& path, const Json::Value& line) const;
    bool hubRestart(const std::string& path) const;
    void hubWatchLocked(const std::string& path, const std::string& groupId);
    bool hubTipLocked(const std::string& groupId, int type);
    void pollHubLocked();
    void readHubLineLocked(const Json::Value& line, const std::string& groupId, std::vector<std::string>* dismissed);
    bool readHubMessageLocked(Json::Value message, const std::string& groupId);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> tasks_;
    uint64_t taskOrder_ = 0;
    bool running_ = false;
    std::thread::id deliveryThread_;
    std::vector<Note> notes_;

    std::vector<Registration> registrations_;
    uint64_t nextRegistration_ = 1;
    uint64_t activeRegistration_ = 0;

    bool initialised_ = false;
    std::string login_;
    std::string hub_;
    std::map<std::string, HubFile> hubFiles_;
    Clock::time_point nextPoll_;
    bool hubChanged_ = false;
    bool hubWatched_ = false;
    bool hubReadOnlyOnWake_ = false;
    FolderWatch hubWatch_;

    std::map<std::string, Group> groups_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, uint64_t> sequences_;
    std::mt19937_64 random_;

    std::map<std::string, std::deque<int>> nextReturns_;
    std::map<std::string, std::deque<Scripted>> nextResults_;
};
