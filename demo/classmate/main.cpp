// tarn-classmate: a second user for the demo's classroom, in a process of its own. It reaches the
// classroom only through libtic's outside interface, so its messages travel over the IM hub
// (TARN_IM_HUB) like those of another machine. It creates the room (or finds it created), joins it,
// and answers each group text of someone else with "echo: " and the text. What others send is
// printed only escaped, as the shell prints outside text. libtic's logs go to a folder of the
// user's own (see ownLogFolder). SIGTERM, SIGINT and SIGHUP end it; a write to a closed output or
// past the file-size limit fails as the shell's do (SIGPIPE and SIGXFSZ ignored): an echo cut short
// completes 9006 and it goes on.
//
//   tarn-classmate [-room:<id>] [-user:<id>]      (defaults: 1001, "classmate")

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Log/log_helper.h"
#include "TIC.h"
#include "platform/Console.h"

namespace {

constexpr int kSdkAppId = 1400000001;
constexpr int kGroupExists = 10021;
constexpr int kGroupExistsOwned = 10025;

// The value of the first "-key:value" argument, or the fallback.
std::string option(int argc, char** argv, const std::string& key, const std::string& fallback)
{
    const std::string prefix = "-" + key + ":";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    }
    return fallback;
}

// The base of the user's own folders: the runtime folder, else the cache folder. Relative values
// are not the user's folders (the XDG rule): ignored.
std::string userBaseFolder()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/')
            return value;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

// "tarn-classmate" under the user's base folder, its missing folders made 0700. Taken only when it
// is a real folder owned by this user that no one else may write in: not one another user made
// first or put a link in place of (the system's temporary folder allows both), nor one where others
// could plant files. Empty, with the reason in *fault, otherwise.
std::string ownLogFolder(std::string* fault)
{
    const std::string base = userBaseFolder();
    if (base.empty()) {
        *fault = "none of XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME names a folder";
        return {};
    }
    const std::string folder = base + "/tarn-classmate";
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *fault = part + ": " + std::strerror(errno);
            return {};
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *fault = folder + ": not a folder of this user's own";
        return {};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *fault = folder + ": others may write in it";
        return {};
    }
    return folder;
}

// UTF-8 to the interface's wide text; a broken sequence becomes U+FFFD.
std::wstring wideOf(const std::string& text)
{
    std::wstring wide;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
            valid = false;
        wide.push_back(valid ? static_cast<wchar_t>(point) : L'\xFFFD');
        i += valid ? length : 1;
    }
    return wide;
}

// One result of the interface, waited for with a bound.
class Result {
public:
    TICResultCallback callback()
    {
        return [this](int, int code, const char* desc) {
            const std::lock_guard<std::mutex> guard(lock_);
            code_ = code;
            desc_ = desc != nullptr ? desc : "";
            done_ = true;
            changed_.notify_all();
        };
    }

    // The result code, or -1 when none came in time.
    int wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(20), [this] { return done_; });
        return done_ ? code_ : -1;
    }

    std::string description()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        return desc_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    int code_ = -1;
    std::string desc_;
};

// Group texts of others, handed from the IM thread to the main thread: the interface takes one
// call at a time, and a send from inside a listener would run under the core's listener lock.
// The main thread waits on it; an ending signal wakes it too.
class Inbox : public UniversalCallback {
public:
    explicit Inbox(std::string self) : self_(std::move(self)) {}

    void onTrtcError(int code, const char* message, void*) override
    {
        PrintLine("classmate: TRTC error %d %s", code, message != nullptr ? message : "");
    }
    void onTrtcWarning(int, const char*, void*) override {}

    void onRecvGroupTextMessage(const std::string& fromUserId, const std::string& text, const std::string&) override
    {
        if (fromUserId == self_)
            return;
        const std::lock_guard<std::mutex> guard(lock_);
        texts_.push_back({fromUserId, text});
        changed_.notify_all();
    }

    void end()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        changed_.notify_all();
    }

    // The next text, waited for; false once ended.
    bool take(std::string* from, std::string* text)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return ended_ || !texts_.empty(); });
        if (ended_)
            return false;
        *from = texts_.front().first;
        *text = texts_.front().second;
        texts_.pop_front();
        return true;
    }

private:
    const std::string self_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::string>> texts_;
    bool ended_ = false;
};

bool step(const char* name, Result& result, std::initializer_list<int> accepted = {0})
{
    const int code = result.wait();
    for (int ok : accepted) {
        if (code == ok)
            return true;
    }
    PrintLine("classmate: %s failed: %d %s", name, code, result.description().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::ignoreWriteSignals();
    // Blocked before libtic starts its threads, so only the waiting thread below receives them.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);

    const std::string room = option(argc, argv, "room", "1001");
    const std::string user = option(argc, argv, "user", "classmate");
    const int roomId = std::atoi(room.c_str());

    // Never destroyed: the IM thread may still deliver while the process ends.
    auto* inbox = new Inbox(user);
    TIC::AddMessageListener(inbox);
    TIC::EnableTrtc();

    std::string fault;
    const std::string logFolder = ownLogFolder(&fault);
    if (logFolder.empty()) {
        PrintLine("classmate: no log folder: %s", fault.c_str());
        return 1;
    }

    Result init, login, create, join;
    TIC::InitTIC(kSdkAppId, wideOf(logFolder).c_str(), init.callback());
    if (!step("init", init))
        return 1;
    TIC::Login(user.c_str(), "classmate-signature", "", login.callback());
    if (!step("login", login))
        return 1;
    TIC::CreateClassroom(roomId, 1, create.callback());
    if (!step("create", create, {0, kGroupExists, kGroupExistsOwned}))
        return 1;
    TIC::JoinClassroom(roomId, 1, false, false, join.callback());
    if (!step("join", join))
        return 1;
    PrintLine("classmate: joined room %d as %s", roomId, user.c_str());

    std::thread([endings, inbox] {
        int signal = 0;
        while (sigwait(&endings, &signal) != 0) {
        }
        inbox->end();
    }).detach();
    std::string from, text;
    while (inbox->take(&from, &text)) {
        PrintLine("classmate: %s: %s", from.c_str(), text.c_str());
        Result sent;
        TIC::SendGroupTextMessage(wideOf("echo: " + text).c_str(), sent.callback());
        step("echo", sent);
    }

    Result logout;
    TIC::Logout(logout.callback());
    logout.wait();
    PrintLine("classmate: ended");
    return 0;
}
