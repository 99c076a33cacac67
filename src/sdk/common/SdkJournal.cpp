#include "SdkJournal.h"

#include "SdkJson.h"
#include "WholeLines.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* journalPath()
{
    const char* path = std::getenv("TARN_SDK_JOURNAL");
    return path && *path ? path : nullptr;
}

Json::Int64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Pending {
    uint64_t number = 0;
    std::string path;
    std::string text;
    Clock::time_point giveUp;
};

// A line queued, and until when its caller waits for it while another process holds the file.
struct Queued {
    uint64_t number = 0;
    Clock::time_point callerGoesOn;
};

// The process's queue of lines and its one writer. Never destroyed: the writer thread may still
// run while the process ends.
class Writer {
public:
    // Made on the first line queued.
    Writer() { std::thread([this] { run(); }).detach(); }

    // Around a fork: the journal's descriptor stays as it is meanwhile.
    void holdFile() { fileMutex_.lock(); }
    void letFile() { fileMutex_.unlock(); }
    // In a forked child, which has none of the writer's threads, between holdFile() and letFile():
    // the child lets go of the descriptor it was handed, which would otherwise keep the lock the
    // writer takes through it held after the writer let it go, for as long as the child lives.
    void closeInheritedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    Queued queue(std::string path, std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        Pending line;
        line.number = ++queued_;
        line.path = std::move(path);
        line.text = std::move(text);
        line.giveUp = now + WholeLines::kLockWait;
        pending_.push_back(std::move(line));
        changed_.notify_all();
        return {queued_, now + SdkJournal::kCallerWait};
    }

    // Until the line is settled; while another process holds the file, no later than the line's
    // own cut-off, whatever the writer settles meanwhile.
    void waitFor(const Queued& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A writer that cannot run at all holds no caller for good either.
        const Clock::time_point cap = Clock::now() + WholeLines::kLockWait + std::chrono::seconds(1);
        while (settled_ < line.number) {
            const Clock::time_point until = contended_ ? std::min(cap, line.callerGoesOn) : cap;
            if (Clock::now() >= until)
                return;
            changed_.wait_until(lock, until);
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !pending_.empty(); });
            const std::string path = pending_.front().path;
            const Clock::time_point giveUp = pending_.front().giveUp;
            lock.unlock();
            // The file's lock is waited for here alone, with no other lock held.
            const int fd = open(path);
            bool held = fd >= 0 && WholeLines::lock(fd, LOCK_EX, std::chrono::milliseconds(0));
            if (fd >= 0 && !held) {
                // Another process holds it: the callers waiting for their lines go on.
                lock.lock();
                contended_ = true;
                changed_.notify_all();
                lock.unlock();
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
                held = WholeLines::lock(fd, LOCK_EX, std::max(left, std::chrono::milliseconds(0)));
            }
            std::vector<Pending> taken;
            lock.lock();
            contended_ = false;
            const Clock::time_point now = Clock::now();
            // Held: every queued line of the file goes in under this one hold. Not: the first is
            // left out, with those of the file whose wait is over too (all of them when it cannot
            // be opened).
            while (!pending_.empty() && pending_.front().path == path &&
                   (held || taken.empty() || fd < 0 || pending_.front().giveUp <= now)) {
                taken.push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
            lock.unlock();
            if (held)
                for (const Pending& line : taken)
                    // A line that cannot go in whole is left out: the journal never holds part of one.
                    WholeLines::appendLocked(fd, line.text);
            close(fd);
            lock.lock();
            settled_ = taken.back().number;
            changed_.notify_all();
        }
    }

    // The descriptor is known to fd_ from its opening to its closing.
    int open(const std::string& path)
    {
        std::lock_guard<std::mutex> file(fileMutex_);
        fd_ = WholeLines::openRegular(AT_FDCWD, path.c_str(), O_RDWR | O_APPEND | O_CREAT);
        return fd_;
    }

    void close(int fd)
    {
        std::lock_guard<std::mutex> file(fileMutex_);
        // Closing the descriptor drops the lock too.
        if (fd >= 0)
            ::close(fd);
        fd_ = -1;
    }

    // Held while the journal is opened or closed, and across a fork.
    std::mutex fileMutex_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> pending_;
    uint64_t queued_ = 0;
    // Every line up to this one is in the file or left out.
    uint64_t settled_ = 0;
    // The writer waits for a hold of another process on the file.
    bool contended_ = false;
};

// The last line the thread queued.
thread_local Queued lastQueued;

// The process's writer, made on its first line. A forked child has none of its parent's threads:
// it starts without one and makes its own on its first line, and waits for none of its parent's.
std::mutex making; // held while the writer is made, and across a fork
std::atomic<Writer*> current{nullptr};

void beforeFork()
{
    making.lock();
    if (Writer* const writer = current.load())
        writer->holdFile();
}

void afterForkInParent()
{
    if (Writer* const writer = current.load())
        writer->letFile();
    making.unlock();
}

void afterForkInChild()
{
    // The parent's writer is left as it was (its locks may be held by threads the child does not
    // have), never used again.
    if (Writer* const writer = current.load()) {
        writer->closeInheritedFile();
        writer->letFile();
    }
    current.store(nullptr);
    lastQueued = Queued();
    making.unlock();
}

// At load: a registration made with the writer could wait for a fork that waits for the writer.
[[maybe_unused]] const bool forksHandled = ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;

Writer& writer()
{
    if (Writer* const made = current.load())
        return *made;
    std::lock_guard<std::mutex> lock(making);
    if (!current.load())
        current.store(new Writer);
    return *current.load();
}

void queue(Json::Value line)
{
    const char* path = journalPath();
    if (!path)
        return;
    // Values only, on one line: the reader splits the journal at line breaks.
    std::string text = SdkJson::compact(line);
    text.push_back('\n');
    lastQueued = writer().queue(path, std::move(text));
}

Json::Value callLine(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret)
{
    Json::Value line(Json::objectValue);
    line["t"] = nowMs();
    line["lib"] = lib;
    line["fn"] = fn;
    line["args"] = args;
    line["ret"] = ret;
    return line;
}

} // namespace

namespace SdkJournal {

bool enabled()
{
    return journalPath() != nullptr;
}

void call(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret)
{
    queueCall(lib, fn, args, ret);
    flush();
}

void queueCall(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret)
{
    if (enabled())
        queue(callLine(lib, fn, args, ret));
}

void flush()
{
    if (lastQueued.number != 0)
        writer().waitFor(lastQueued);
}

void callback(const char* lib, const char* name, const Json::Value& args)
{
    if (!enabled())
        return;
    Json::Value line(Json::objectValue);
    line["t"] = nowMs();
    line["lib"] = lib;
    line["cb"] = name;
    line["args"] = args;
    queue(std::move(line));
    flush();
}

Json::Value secret(const char* text)
{
    Json::Value marker(Json::objectValue);
    marker["secret"] = true;
    marker["length"] = Json::UInt64(text ? std::strlen(text) : 0);
    return marker;
}

} // namespace SdkJournal
