#pragma once

#include "FolderWatch.h"
#include "ImHistory.h"
#include "ImHub.h"
#include "ImSDK.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <json/value.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The in-process message service behind the TIM functions and the control functions.
//
// One mutex guards all state, the hub's (ImHub.h) among it; it is never held while a completion or
// notification runs, nor while waiting for a hub file's lock: a request that writes to the hub
// takes its file's lock on the caller's thread (HubHold) before the service's, and lets it go again
// while it waits for the service's, so it holds the file only while it writes; readers take none.
// Nor is it held while the hub's files are read and their lines parsed: a poll takes it only to
// hand over what it parsed, a part bounded by the message bound (ImJson.h) at a time. One delivery
// thread runs completions and notifications in order of due time, and reads the hub's files while
// someone is logged in with a hub: when the hub folder changes (and now and then, for changes a
// folder watch misses), a bounded piece per poll, with whatever is due run between the pieces, and
// only once what the poll before read is delivered, so no more than a read's worth of others'
// messages waits. What stays of messages (histories, peers' inboxes) is ImHistory's: compact texts,
// bounded. The instance is created on first use and never destroyed. Every member function may be
// called from any thread.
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

    // The hub file a request writes to, and its hold (ImHub.h).
    using HubTarget = ImHub::Target;
    using HubHold = ImHub::Hold;

    // Gate of every request: a scripted return first, then initialisation, login (when
    // needsLogin) and the caller's argument check (invalid, 0 when fine). An accepted request
    // runs act under the lock (unless a scripted result replaces it) and completes with its
    // answer on the delivery thread. The call and its return value are journalled.
    int request(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                TIMCommCallback callback, void* userData, const std::function<Answer()>& act);
    // The group's hub file for a request of the login as a member of the group: a dismissal or a
    // creation of the group past where its watch has read, which it has not heard yet, ends its
    // membership (HubHold::endedSince), so that it never speaks in a group made again.
    HubTarget memberTarget(const std::string& groupId);
    // The same for a request that writes to the hub file `target` names: when the gate would
    // accept it and a hub is in use, that file is held (HubHold) before the lock is taken, and act
    // writes through the hold.
    int hubRequest(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                   const HubTarget& target, TIMCommCallback callback, void* userData,
                   const std::function<Answer(HubHold&)>& act);

    // Set-up; each journals itself.
    int init(const Json::Value& args, int invalid);
    int uninit();

    // Operations of the logged-in user, run by request() under the lock.
    Answer loginLocked(const std::string& userId);
    Answer logoutLocked();
    Answer createGroupLocked(const Json::Value& params, HubHold& hold);
    Answer deleteGroupLocked(const std::string& groupId, HubHold& hold);
    Answer joinGroupLocked(const std::string& user, const std::string& groupId, HubHold& hold);
    Answer quitGroupLocked(const std::string& user, const std::string& groupId, HubHold& hold);
    Answer memberListLocked(const Json::Value& params);
    // Answers 9004 when the message as written, with the service's fields, is past the bound.
    Answer sendLocked(const std::string& from, const std::string& convId, int convType, Json::Value message,
                      HubHold& hold, bool toHub);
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
    // A conversation's history and an in-process peer's inbox are ImHistory's: compact texts,
    // bounded, the oldest let go.
    struct Conversation {
        std::string id;
        int type = 0;
        ImHistory messages;
        int unread = 0;
        int64_t activeTime = 0;
    };
    struct Account {
        std::map<std::pair<int, std::string>, Conversation> conversations;
        ImHistory inbox;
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
    int gateLocked(const char* fn, bool needsInit, bool needsLogin, int invalid, bool take);
    void endLoginLocked();
    void unregisterLocked(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids);

    bool isMember(const Group& group, const std::string& user) const;
    void noteTipsLocked(const Group& group, const std::string& groupId, int type, const std::string& user);
    void receiveLocked(const std::string& user, Json::Value message);
    Conversation& conversationLocked(const std::string& user, const std::string& convId, int convType, bool* created);
    // The conversations as one text, a list or (`one`) the only one, each with its last message
    // parsed from its kept text; `last`, when given, is the first conversation's last message
    // parsed already, lent to the text while it is written rather than parsed again.
    std::string conversationsText(const std::vector<Conversation*>& conversations, bool one,
                                  Json::Value* last = nullptr) const;
    void noteConvEventLocked(const std::string& user, int event, Conversation& conversation,
                             Json::Value* last = nullptr);
    void leaveGroupLocked(const std::string& user, const std::string& groupId);

    // The hub shared by several processes (TARN_IM_HUB, see ImHub.h): what its lines mean to this
    // process. The login's own join or leave is written as a tip, a deletion as a report, a
    // creation over a dismissed group's file as a creation line.
    Answer openHubLocked(const std::string& userId);
    void keepGroupsOfHubLocked(std::pair<uint64_t, uint64_t> hub);
    bool hubTipLocked(HubHold& hold, int type);
    // One poll of the hub, lock held on entry and return (ImHub::poll).
    ImHub::Read pollHub(std::unique_lock<std::mutex>& lock);
    // A line of the group's file (or, "", of the login's own); false once the line ends what the
    // file is read for: the group's dismissal, or its creation again.
    bool readHubLineLocked(Json::Value& line, const std::string& groupId);
    bool readHubMessageLocked(Json::Value& message, const std::string& groupId);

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
    ImHub hub_;
    Clock::time_point nextPoll_;
    Clock::time_point polledAt_; // when the last poll of the delivery thread ended
    bool hubChanged_ = false;
    bool hubRetry_ = false;
    bool hubWatched_ = false;
    bool hubReadOnlyOnWake_ = false;
    FolderWatch hubWatch_;

    std::map<std::string, Group> groups_;
    // The hub the groups were learnt in (its folder's device and inode; none for the process
    // alone): a login that opens another one starts with none of them, since they are another
    // hub's and its members hear nothing of this one.
    std::pair<uint64_t, uint64_t> groupsHub_{0, 0};
    std::map<std::string, Account> accounts_;
    std::map<std::string, uint64_t> sequences_;
    std::mt19937_64 random_;

    std::map<std::string, std::deque<int>> nextReturns_;
    std::map<std::string, std::deque<Scripted>> nextResults_;
};
