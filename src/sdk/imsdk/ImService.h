#pragma once

#include "FolderWatch.h"
#include "ImHistory.h"
#include "ImSDK.h"
#include "WholeLines.h"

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
// One mutex guards all state; it is never held while a completion or notification runs, nor while
// waiting for a hub file's lock: a request that writes to the hub takes its file's lock first, on
// the caller's thread (HubHold), and readers only try it. Nor is it held while the hub's files are
// read and their lines parsed: a poll takes it only to hand over what it parsed, a part bounded
// by the message bound (ImJson.h) at a time. One delivery thread runs completions and
// notifications in order of due time, and reads the hub's files while someone is logged in with a
// hub: when the hub folder changes (and now and then, for changes a folder watch misses), once
// what it read before is delivered, so no more than a read's worth of others' messages waits. What
// stays of messages (histories, peers' inboxes) is ImHistory's: compact texts, bounded. The
// instance is created on first use and never destroyed. Every member function may be called from
// any thread.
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

    // The hub folder of a login, open for as long as someone uses it.
    struct HubFolder {
        explicit HubFolder(int fd) : fd(fd) {}
        HubFolder(const HubFolder&) = delete;
        HubFolder& operator=(const HubFolder&) = delete;
        ~HubFolder();
        const int fd;
    };

    // The hub file a request writes its line to, named before the request runs: the file of a
    // group (for a creation or a join also searched for the group's dismissal) or of a user.
    struct HubTarget {
        std::string file;
        std::string dismissalOf; // a group id: look for its dismissal in the file
        static HubTarget group(const std::string& groupId, bool lookForDismissal = false);
        static HubTarget oneToOne(const std::string& userId);
    };

    // A request's hub file, opened and locked exclusively (WholeLines::kLockWait at most) before
    // the service's lock was taken; or why not. Its descriptor closes, dropping the lock, when the
    // hold goes. The dismissal a creation or a join looks for is looked for mostly before the
    // file's lock is taken (one read of the file, parsing only lines that can be a report); under
    // the lock only what was written meanwhile is read, or the whole file when it was started over
    // meanwhile, so the verdict is of the file as it stands while held.
    struct HubHold {
        HubHold() = default;
        HubHold(const HubHold&) = delete;
        HubHold& operator=(const HubHold&) = delete;
        ~HubHold();
        std::shared_ptr<const HubFolder> folder; // null: no hub was in use
        std::string file;
        int fd = -1;
        int error = 0;          // when fd < 0: ENOENT no such file, anything else: unusable
        bool dismissed = false; // the file holds the dismissal looked for
    };

    // Gate of every request: a scripted return first, then initialisation, login (when
    // needsLogin) and the caller's argument check (invalid, 0 when fine). An accepted request
    // runs act under the lock (unless a scripted result replaces it) and completes with its
    // answer on the delivery thread. The call and its return value are journalled.
    int request(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                TIMCommCallback callback, void* userData, const std::function<Answer()>& act);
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
    // A task's place in the queue: due time, then order of queueing.
    using TaskKey = std::pair<Clock::time_point, uint64_t>;
    TaskKey enqueueLocked(Clock::time_point due, std::function<void()> run);
    // The notes queued as tasks, due now; the last one's place (the earliest place when none).
    TaskKey flushNotesLocked();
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

    // The hub shared by several processes (TARN_IM_HUB), a folder of the user's own opened once at
    // the login; its files are opened in it by name, only as regular files (WholeLines.h). Its
    // lines are {"message": ...}, {"tip": ...} or {"report": ...}; only the service writes the last
    // two. A line is one line by construction (compact, no comment, line breaks in strings
    // escaped); hubAppend refuses one that is not, or that is longer than a reader takes, with a
    // warning, writes a line whole or not at all through the request's hold and returns false
    // whenever nothing was written. Readers only try a file's shared lock: a file another holds is
    // read at the next poll, which then comes soon.
    struct HubFile {
        WholeLines::ReadPosition at;
        std::string groupId; // empty for the login's own one-to-one file
        uint64_t watch = 0;  // which watch of the file: a poll hands its lines only to the one it read for
    };
    // What a read of the hub left: nothing, a file another process held, the rest of a long file.
    enum class HubRead { Done, Busy, More };
    Answer openHubLocked(const std::string& userId);
    void keepGroupsOfHubLocked(std::pair<uint64_t, uint64_t> hub);
    static void holdHubFile(HubHold& hold, const HubTarget& target);
    // The hold is of the hub in use now (not of one a logout or another login closed meanwhile):
    // its file is held, or it did not exist.
    bool hubHeldLocked(const HubHold& hold) const;
    bool hubMissingLocked(const HubHold& hold) const;
    bool hubAppend(HubHold& hold, const Json::Value& line) const;
    // Reads the file from `from` on (-1: from its present end).
    void hubWatchLocked(const std::string& file, const std::string& groupId, int64_t from);
    bool hubTipLocked(HubHold& hold, int type);
    // One poll at a time, lock held on entry and return; the files are read and parsed without it.
    HubRead pollHub(std::unique_lock<std::mutex>& lock);
    void readHubLineLocked(Json::Value& line, const std::string& groupId, std::vector<std::string>* dismissed);
    bool readHubMessageLocked(Json::Value& message, const std::string& groupId);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<TaskKey, std::function<void()>> tasks_;
    uint64_t taskOrder_ = 0;
    TaskKey lastPollTask_; // the last note of the delivery thread's last poll
    bool running_ = false;
    std::thread::id deliveryThread_;
    std::vector<Note> notes_;

    std::vector<Registration> registrations_;
    uint64_t nextRegistration_ = 1;
    uint64_t activeRegistration_ = 0;

    bool initialised_ = false;
    std::string login_;
    std::string hub_;
    std::shared_ptr<const HubFolder> hubFolder_;
    std::map<std::string, HubFile> hubFiles_; // by file name
    uint64_t hubWatches_ = 0;
    bool hubPolling_ = false;
    Clock::time_point nextPoll_;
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
