#pragma once

#include "WholeLines.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <json/value.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// The hub the IM stand-ins of several processes share (TARN_IM_HUB): a folder of the user's own,
// opened once at the login, holding one file of lines per group and per user. Its files are opened
// in it by name, only as regular files (WholeLines.h). A line is {"message": ...}, {"tip": ...},
// {"report": ...} or {"creation": ...}; only the service writes the last three, and a member's
// message is only ever the value of "message". A line is one line by construction (compact, no
// comment, line breaks in strings escaped).
//
// Files are only appended to, never cut under readers (but for a write cut short, taken back). A
// writer appends one whole line under the file's exclusive lock (Hold, taken on the caller's thread
// and held only while the service's lock is the caller's too, until the line is in); a reader
// takes no lock at all: it takes only whole lines, since a write cut short and taken back never
// ends in a line break, so no reader ever holds a writer off. A group created again under an id
// whose dismissal stands in its file gets a creation line after it: whoever read that group's lines
// reads on to its dismissal, and a join's look takes the group as its last creation left it.
//
// Reading is done in polls: each reads at most kHubReadBudget of all the watched files (and the
// line it is in; the next poll starts past a file that used the budget up), keeping only lines that
// can be hub lines (so blank or foreign lines cost nothing kept), parses them off the service's
// lock with one reader, and hands them to the service under it about a message bound's worth of
// values or bytes at a time. A poll that stops short says More; the service runs what came due
// before the next one.
//
// Does not: make the folder (a login does, through open()), know what a line means beyond its
// kind (the service does), or read anything a poll did not ask for.
//
// Threads: the static functions may be called from any thread without any lock. Every other
// member function is called with the service's mutex held (the "lock" below); poll() lets it go
// while it reads and parses, and takes it again to hand lines over.
class ImHub {
public:
    // The hub folder of a login, open for as long as someone uses it.
    struct Folder {
        explicit Folder(int fd) : fd(fd) {}
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder();
        const int fd;
    };

    // The hub file a request writes its line to, named before the request runs: the file of a
    // group (for a creation or a join also searched for the group's dismissal) or of a user.
    struct Target {
        std::string file;
        std::string dismissalOf; // a group id: look for its dismissal in the file
        // A member's request: a dismissal or creation of the group past where the member has read
        // its file to, which it has not heard yet, ends its membership.
        bool byMember = false;
        WholeLines::ReadPosition readTo{};
        static Target group(const std::string& groupId, bool lookForDismissal = false);
        // The group's file for a request of a member that has read it to readTo (null: does not
        // read it).
        static Target member(const std::string& groupId, const WholeLines::ReadPosition* readTo);
        static Target oneToOne(const std::string& userId);
    };

    // A request's hub file, opened and locked exclusively (WholeLines::kLockWait at most) before
    // the service's lock was taken; or why not. Its descriptor closes, dropping the lock, as soon as
    // the request's one line is in (nothing after it needs the file, and other members' writers
    // wait no longer than the line takes), or when the hold goes. The dismissal a creation or a join looks for is looked for mostly before the
    // file's lock is taken (one read of the file, parsing only lines that can be a report or a
    // creation); under the lock only what was written meanwhile is read, or the whole file when an
    // older hub started it over meanwhile, so the verdict is of the file as it stands while held:
    // dismissed when a dismissal of the group follows its last creation line.
    struct Hold {
        Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();
        std::shared_ptr<const Folder> folder; // null: no hub was in use
        std::string file;
        int fd = -1;
        int error = 0;          // when fd < 0: ENOENT no such file, anything else: unusable
        bool dismissed = false; // the file holds the dismissal looked for
        bool endedSince = false; // a member's target: the group was dismissed or made again since
        int64_t end = -1;       // the file's length once the request's line went in
        // How far the dismissal was looked for, and until when the file's lock is waited for.
        struct Look;
        std::unique_ptr<Look> look;
        std::string dismissalOf;
        std::chrono::steady_clock::time_point giveUp;
    };

    // What a poll left: nothing more to read for now, or the rest of a long read.
    enum class Read { Done, More };
    // Takes one parsed line of the file of groupId ("" for the login's own one-to-one file), under
    // the lock; false ends the watch the line was read for, so no later line of it is handed over.
    using Take = std::function<bool(Json::Value& line, const std::string& groupId)>;

    // The kinds of line.
    static const char kMessage[];
    static const char kTip[];
    static const char kReport[];
    static const char kCreation[];
    static Json::Value line(const char* kind, const Json::Value& content);
    // The content of a line of the given kind: an object under the line's only key, or null.
    static const Json::Value* content(const Json::Value& line, const char* kind);
    static Json::Value* content(Json::Value& line, const char* kind);
    // A report of the service dismissing groupId, named both as its conversation and in its element.
    static bool dismisses(const Json::Value& report, const std::string& groupId);
    // The content of a creation line of groupId by owner.
    static Json::Value creation(const std::string& groupId, const std::string& owner);
    static bool creates(const Json::Value& creation, const std::string& groupId);
    static std::string groupFile(const std::string& groupId);
    static std::string oneToOneFile(const std::string& userId);

    // Opens the folder at `path` for a login whose own file is ownFile, making it (0700) when it
    // does not exist: "" when it can be used, else why not (not a real folder of this user's own,
    // writable by others, or its ownFile no regular file), and nothing is open.
    std::string open(const std::string& path, const std::string& ownFile);
    // Closes the folder and ends every watch.
    void close();
    bool isOpen() const { return folder_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<const Folder>& folder() const { return folder_; }
    // The open folder's device and inode.
    std::pair<uint64_t, uint64_t> identity() const;

    // Opens and locks the target's file for a request (see Hold), with no lock held: another
    // process's hold is waited out here. Not made when missing: a request the service then refuses
    // leaves no file behind (a group's file is the group, for the others).
    static void hold(Hold& hold, const Target& target);
    // Lets the held file go for a while (the descriptor kept), so that no other member's writer
    // waits while this one waits for something else; takeAgain() then tries the lock once, or
    // waits for it up to the hold's bound, and reads on what was written meanwhile. When waiting
    // fails the hold ends as if the lock was never taken; a try that fails leaves it let go.
    static void letGo(Hold& hold);
    static bool takeAgain(Hold& hold, bool wait);
    // The hold is of the hub open now (not of one a logout or another login closed meanwhile): its
    // file is held, or it did not exist.
    bool held(const Hold& hold) const;
    bool missing(const Hold& hold) const;
    // Makes the missing file of the hold, empty, unless another process made it meanwhile: 0, or
    // the errno of the failure (EEXIST for that).
    int make(const Hold& hold) const;
    // Appends one line through the hold, whole or not at all, making a missing file, and lets the
    // file go (hold.end: its length then). Refuses a line that holds a line break or is past what a
    // reader takes, with a warning. False whenever nothing was written.
    bool append(Hold& hold, const Json::Value& line) const;

    // Reads the file for the group (or, "", the login's own) from `from` on (-1: from its present
    // end), unless it is read already.
    void watch(const std::string& file, const std::string& groupId, int64_t from);
    void unwatch(const std::string& file);
    // Where the watch of the file has read it to, null when it is not read.
    const WholeLines::ReadPosition* readTo(const std::string& file) const;

    // One poll at a time, lock held on entry and return (changed is notified when a poll ends).
    // Reads and parses without the lock; each line goes to take only while the watch it was read
    // for lasts: a quit, a deletion, a logout or a join again meanwhile ends it.
    Read poll(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, const Take& take);

private:
    static bool lockAndLook(Hold& hold, std::chrono::milliseconds wait);

    struct Watched {
        WholeLines::ReadPosition at;
        std::string groupId; // empty for the login's own one-to-one file
        uint64_t watch = 0;  // which watch of the file: a poll hands its lines only to the one it read for
    };

    std::string path_;
    std::shared_ptr<const Folder> folder_;
    std::map<std::string, Watched> files_; // by file name
    uint64_t watches_ = 0;
    bool polling_ = false;
    std::string polledLast_; // the file a poll stopped after, to start the next one past it
};
