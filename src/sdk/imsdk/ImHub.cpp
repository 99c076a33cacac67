#include "ImHub.h"

#include "ImJson.h"
#include "SdkJson.h"
#include "WholeLines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What one poll reads of the watched files at most (and the line it is in); the rest comes in
// the polls after, with what is due run between them. Parsing this much takes a member tens of
// milliseconds whatever the lines are.
constexpr int64_t kHubReadBudget = int64_t(1) << 20;
// A line holds its message one level deep, as the batch that delivers the message does: a line
// that reads gives a batch that reads.
constexpr int kHubLineDepth = 1000;
// A line holds one message within its bound (ImJson.h) in the object naming its kind; a reader
// skips a longer line unkept and one of more values unparsed. Tips, reports and creations are far
// shorter.
constexpr size_t kHubLineMaxBytes = kImMessageMaxBytes + 16;
constexpr size_t kHubLineMaxValues = kImMessageMaxValues + 1;
// A poll parses lines off the service's lock and hands them over under it about this many values
// or bytes at a time (and at least one line), so that no hold grows with more than the bound.
constexpr size_t kHubHandOverValues = kImMessageMaxValues;
constexpr size_t kHubHandOverBytes = kImMessageMaxBytes;

int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Hub file names keep letters, digits, '-', '_' and '.'; everything else is percent-encoded.
std::string encodeId(const std::string& id)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string fileName(const char* prefix, const std::string& id)
{
    return prefix + encodeId(id) + ".jsonl";
}

// Whether a text can be a hub line at all: an object whose only key names a kind, which a reader
// takes written as is or through escapes, after white space and comments, so its first key reads
// a kind. Anything else (a blank line, a foreign one) is passed over unkept and unparsed.
bool mayBeHubLine(const std::string& text)
{
    for (const char* kind : {ImHub::kMessage, ImHub::kTip, ImHub::kReport, ImHub::kCreation})
        if (imFirstKeyReads(text, kind))
            return true;
    return false;
}

// Whether a hub line can decide whether its group stands: a report's or a creation's. Every other
// line, nearly all of a group's file and whatever a member sends, is passed over unparsed.
bool mayDecideTheGroup(const std::string& text)
{
    return imFirstKeyReads(text, ImHub::kReport) || imFirstKeyReads(text, ImHub::kCreation);
}

// How far a look for a group's dismissal got in its file: the reader's position, whether a line
// before it was the dismissal (and no creation line came after it), and the end of the last line
// taken (to tell, once the file is locked, whether an older hub started it over since).
struct DismissalLook {
    WholeLines::ReadPosition at;
    bool member = false; // from where a member has read the file to, not from its start
    bool found = false;
    bool ended = false; // a dismissal or a creation of the group was met
    bool tookLine = false;
    std::string lastEnd;
};

// What of the last line a look keeps: enough that a file started over meanwhile and grown past
// the same point shows other bytes there.
constexpr size_t kLookMark = 256;

int64_t sizeOf(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : 0;
}

// Reads on to `end`, looking for the dismissal of groupId. Dismissed is until the group is created
// again: lines that lagging members write after the report (their quits, their messages) do not
// bring the group back; only a creation line does.
void lookForDismissal(int fd, const std::string& groupId, int64_t end, DismissalLook* look)
{
    SdkJson::Reader reader(true, kHubLineDepth);
    // A line past a message's bound is neither: skipped unkept, or unparsed.
    const auto take = [look, &groupId, &reader](const std::string& text) {
        look->tookLine = true;
        look->lastEnd.assign(text, text.size() - std::min(text.size(), kLookMark), std::string::npos);
        Json::Value line;
        if (!mayDecideTheGroup(text) ||
            !imOverBound(text.data(), text.size(), kHubLineMaxBytes, kHubLineMaxValues).empty() ||
            !reader.parse(text.data(), text.data() + text.size(), &line))
            return;
        const Json::Value* report = ImHub::content(line, ImHub::kReport);
        const Json::Value* creation = ImHub::content(line, ImHub::kCreation);
        if (report && ImHub::dismisses(*report, groupId))
            look->found = look->ended = true;
        else if (creation && ImHub::creates(*creation, groupId))
            look->found = false, look->ended = true;
    };
    WholeLines::readLines(fd, end, &look->at, INT64_MAX, take, kHubLineMaxBytes);
}

// Whether the file of `size` bytes still ends, where the look stopped, in the line the look took
// last: a file an older hub emptied since (and that maybe grew again) does not.
bool stillAsLooked(int fd, const DismissalLook& look, int64_t size)
{
    if (look.at.offset == 0)
        return true;
    const std::string expected = look.lastEnd + '\n';
    if (!look.tookLine || look.at.skipping || size < look.at.offset || int64_t(expected.size()) > look.at.offset)
        return false;
    std::string bytes(expected.size(), '\0');
    ssize_t n;
    do
        n = ::pread(fd, &bytes[0], bytes.size(), off_t(look.at.offset - int64_t(bytes.size())));
    while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes.size()) && bytes == expected;
}

// Why the hub folder at `path` cannot be used ("" when it can): it must be a real folder (not a
// link) of this user's own that no other user may write to, since every member trusts its files.
std::string folderFault(const std::string& path, int* folderFd)
{
    *folderFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*folderFd < 0)
        return errno == ELOOP || errno == ENOTDIR ? "not a folder (a link or a file)" : std::strerror(errno);
    struct stat info {};
    std::string fault;
    if (::fstat(*folderFd, &info) != 0)
        fault = std::strerror(errno);
    else if (!S_ISDIR(info.st_mode))
        fault = "not a folder";
    else if (info.st_uid != ::geteuid())
        fault = "not a folder of this user's own";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        fault = "other users may write to it";
    if (!fault.empty()) {
        ::close(*folderFd);
        *folderFd = -1;
    }
    return fault;
}

// A reader that was past the file's end goes on from the end: a line cut short was taken back
// under it, or an older hub started the file over. Where the file now ends inside a line, the rest
// of that line is not the start of one.
void goOnFromTheEnd(int fd, int64_t size, WholeLines::ReadPosition* at)
{
    char last = '\n';
    ssize_t n = 0;
    if (size > 0) {
        do
            n = ::pread(fd, &last, 1, off_t(size - 1));
        while (n < 0 && errno == EINTR);
    }
    at->offset = size;
    at->skipping = n == 1 && last != '\n';
}

enum class FileRead { Done, More };

// Reads the hub file `name` on from `at`, `budget` bytes' worth (and the line it is in), into
// `texts`, without the service's lock and without the file's: a writer appends whole lines, and
// what it takes back never ends in a line break, so the whole lines read are there for good (the
// line in progress is left for a later read). Only lines that can be hub lines are kept. Nothing
// when it is no regular file. *moved: how far the position moved.
FileRead readHubFile(int folder, const std::string& name, WholeLines::ReadPosition* at, int64_t budget,
                     std::vector<std::string>* texts, int64_t* moved)
{
    *moved = 0;
    // Most polls find nothing new: told from the folder's entry, without opening the file.
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
        entry.st_size == at->offset)
        return FileRead::Done;
    // Anything but a regular file is passed over: it may become one, for a later poll.
    const int fd = WholeLines::openRegular(folder, name.c_str(), O_RDONLY);
    if (fd < 0)
        return FileRead::Done;
    const int64_t size = sizeOf(fd);
    if (size < at->offset)
        goOnFromTheEnd(fd, size, at);
    const int64_t from = at->offset;
    const uint64_t skippedBefore = at->skipped;
    const auto keep = [texts](const std::string& text) {
        if (mayBeHubLine(text))
            texts->push_back(text);
    };
    const bool all = size == at->offset || WholeLines::readLines(fd, size, at, budget, keep, kHubLineMaxBytes);
    ::close(fd);
    *moved = at->offset - from;
    if (at->skipped > skippedBefore)
        std::fprintf(stderr, "ImSDK: skipped %llu lines of the IM hub file %s unread: longer than %zu bytes or "
                     "holding NUL bytes\n", static_cast<unsigned long long>(at->skipped - skippedBefore),
                     name.c_str(), kHubLineMaxBytes);
    return all ? FileRead::Done : FileRead::More;
}

// Parses texts from `next` on with `reader`, each on its own and let go once parsed, until about
// kHubHandOverValues values or kHubHandOverBytes bytes are in `lines`; where it stopped. A line past the bound is not parsed;
// one whose parse runs out of memory is left out. Neither ends the poll.
size_t parseHubLines(SdkJson::Reader& reader, std::vector<std::string>& texts, size_t next, const std::string& name,
                     std::vector<Json::Value>* lines)
{
    size_t values = 0;
    size_t bytes = 0;
    size_t overBound = 0;
    size_t outOfMemory = 0;
    for (; next < texts.size() && values < kHubHandOverValues && bytes < kHubHandOverBytes; ++next) {
        std::string text;
        text.swap(texts[next]);
        const size_t count = imValueCount(text.data(), text.data() + text.size(), kHubLineMaxValues);
        if (count > kHubLineMaxValues) {
            ++overBound;
            continue;
        }
        try {
            Json::Value line;
            if (reader.parse(text.data(), text.data() + text.size(), &line)) {
                lines->push_back(std::move(line));
                values += count;
                bytes += text.size();
            }
        } catch (const std::bad_alloc&) {
            ++outOfMemory;
        }
    }
    if (overBound)
        std::fprintf(stderr, "ImSDK: skipped %zu lines of the IM hub file %s unparsed: more than %zu values\n",
                     overBound, name.c_str(), kHubLineMaxValues);
    if (outOfMemory)
        std::fprintf(stderr, "ImSDK: skipped %zu lines of the IM hub file %s: out of memory\n", outOfMemory,
                     name.c_str());
    return next;
}

} // namespace

struct ImHub::Hold::Look : DismissalLook {
};

const char ImHub::kMessage[] = "message";
const char ImHub::kTip[] = "tip";
const char ImHub::kReport[] = "report";
const char ImHub::kCreation[] = "creation";

ImHub::Folder::~Folder()
{
    ::close(fd);
}

ImHub::Hold::Hold() = default;

ImHub::Hold::~Hold()
{
    // Drops the lock too.
    if (fd >= 0)
        ::close(fd);
}

ImHub::Target ImHub::Target::group(const std::string& groupId, bool lookForDismissal)
{
    return {groupFile(groupId), lookForDismissal ? groupId : std::string()};
}

ImHub::Target ImHub::Target::member(const std::string& groupId, const WholeLines::ReadPosition* readTo)
{
    Target target = group(groupId, readTo != nullptr);
    target.byMember = readTo != nullptr;
    if (readTo)
        target.readTo = *readTo;
    return target;
}

ImHub::Target ImHub::Target::oneToOne(const std::string& userId)
{
    return {oneToOneFile(userId), std::string()};
}

Json::Value ImHub::line(const char* kind, const Json::Value& content)
{
    Json::Value line(Json::objectValue);
    line[kind] = content;
    return line;
}

const Json::Value* ImHub::content(const Json::Value& line, const char* kind)
{
    if (!line.isObject() || line.size() != 1)
        return nullptr;
    const Json::Value* content = line.find(kind, kind + std::strlen(kind));
    return content && content->isObject() ? content : nullptr;
}

Json::Value* ImHub::content(Json::Value& line, const char* kind)
{
    return const_cast<Json::Value*>(content(static_cast<const Json::Value&>(line), kind));
}

bool ImHub::dismisses(const Json::Value& report, const std::string& groupId)
{
    if (imInt(report, "message_conv_type") != 3 || imText(report, "message_conv_id") != groupId)
        return false;
    const Json::Value& elements = report["message_elem_array"];
    if (!elements.isArray())
        return false;
    for (const Json::Value& element : elements)
        if (imInt(element, "elem_type") == 8 && imInt(element, "group_report_elem_report_type") == 5 &&
            imText(element, "group_report_elem_group_id") == groupId)
            return true;
    return false;
}

Json::Value ImHub::creation(const std::string& groupId, const std::string& owner)
{
    Json::Value creation(Json::objectValue);
    creation["group_id"] = groupId;
    creation["group_owner"] = owner;
    creation["time"] = Json::Int64(nowSeconds());
    return creation;
}

bool ImHub::creates(const Json::Value& creation, const std::string& groupId)
{
    return imText(creation, "group_id") == groupId;
}

std::string ImHub::groupFile(const std::string& groupId)
{
    return fileName("group-", groupId);
}

std::string ImHub::oneToOneFile(const std::string& userId)
{
    return fileName("c2c-", userId);
}

// ---- the folder

std::string ImHub::open(const std::string& path, const std::string& ownFile)
{
    close();
    std::string fault;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        for (size_t slash = path.find('/', 1); fault.empty(); slash = path.find('/', slash + 1)) {
            const std::string part = path.substr(0, slash);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                fault = std::strerror(errno);
            if (slash == std::string::npos)
                break;
        }
        if (fault.empty())
            std::fprintf(stderr, "ImSDK: made the IM hub folder (TARN_IM_HUB)\n");
    }
    int folderFd = -1;
    if (fault.empty())
        fault = folderFault(path, &folderFd);
    // The login's own file is read from the start: one that is no regular file of its own name
    // (WholeLines::openRegular) could never be.
    if (fault.empty() && ::fstatat(folderFd, ownFile.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(info.st_mode) || info.st_nlink != 1)) {
        fault = ownFile + " in it is no regular file";
        ::close(folderFd);
    }
    if (!fault.empty())
        return fault;
    path_ = path;
    folder_ = std::make_shared<const Folder>(folderFd);
    return std::string();
}

void ImHub::close()
{
    path_.clear();
    folder_.reset();
    files_.clear();
    polledLast_.clear();
}

std::pair<uint64_t, uint64_t> ImHub::identity() const
{
    struct stat info {};
    if (!folder_ || ::fstat(folder_->fd, &info) != 0)
        return {0, 0};
    return {uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

// ---- writing

void ImHub::hold(Hold& hold, const Target& target)
{
    hold.file = target.file;
    hold.dismissalOf = target.dismissalOf;
    const int fd = WholeLines::openRegular(hold.folder->fd, target.file.c_str(), O_RDWR | O_APPEND);
    if (fd < 0) {
        hold.error = errno;
        return;
    }
    hold.fd = fd;
    hold.look.reset(new Hold::Look);
    // A member's look starts where it has read to: what it has heard decided nothing against it.
    if (target.byMember) {
        hold.look->at = target.readTo;
        hold.look->member = true;
    }
    // The file is looked through for the dismissal before its lock is taken, so that no writer
    // waits for a read that grows with the file; under the lock only what came since is read.
    if (!hold.dismissalOf.empty())
        lookForDismissal(fd, hold.dismissalOf, sizeOf(fd), hold.look.get());
    hold.giveUp = std::chrono::steady_clock::now() + WholeLines::kLockWait;
    if (!lockAndLook(hold, WholeLines::kLockWait)) {
        hold.error = EWOULDBLOCK;
        ::close(hold.fd);
        hold.fd = -1;
    }
}

bool ImHub::lockAndLook(Hold& hold, std::chrono::milliseconds wait)
{
    if (!WholeLines::lock(hold.fd, LOCK_EX, wait))
        return false;
    if (!hold.dismissalOf.empty()) {
        DismissalLook& look = *hold.look;
        const int64_t size = sizeOf(hold.fd);
        // Started over meanwhile by an older hub: the file is new since, and read whole; shorter
        // than a member has read it, its group is gone with it.
        if (look.member && size < look.at.offset)
            look.ended = true;
        else if (!look.member && !stillAsLooked(hold.fd, look, size))
            look = DismissalLook();
        lookForDismissal(hold.fd, hold.dismissalOf, size, &look);
        hold.dismissed = look.found;
        hold.endedSince = look.ended;
    }
    return true;
}

void ImHub::letGo(Hold& hold)
{
    if (hold.fd >= 0)
        ::flock(hold.fd, LOCK_UN);
}

bool ImHub::takeAgain(Hold& hold, bool wait)
{
    if (hold.fd < 0)
        return false;
    using namespace std::chrono;
    const milliseconds left =
        wait ? std::max(milliseconds(0), duration_cast<milliseconds>(hold.giveUp - steady_clock::now())) : milliseconds(0);
    if (lockAndLook(hold, left))
        return true;
    if (wait) {
        hold.error = EWOULDBLOCK;
        ::close(hold.fd);
        hold.fd = -1;
    }
    return false;
}

bool ImHub::held(const Hold& hold) const
{
    return hold.fd >= 0 && hold.folder && hold.folder == folder_;
}

bool ImHub::missing(const Hold& hold) const
{
    return hold.fd < 0 && hold.error == ENOENT && hold.folder && hold.folder == folder_;
}

int ImHub::make(const Hold& hold) const
{
    if (!missing(hold))
        return EINVAL;
    const int fd = WholeLines::openRegular(folder_->fd, hold.file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool ImHub::append(Hold& hold, const Json::Value& line) const
{
    std::string text = imCompact(line);
    // Readers split the file at line breaks: a text holding one would be read as several lines,
    // each of them taken for one of the service's own. One past the readers' limit reaches nobody.
    const bool lineBreak = text.find_first_of("\n\r") != std::string::npos;
    const std::string over = imOverBound(text.data(), text.size(), kHubLineMaxBytes, kHubLineMaxValues);
    if (lineBreak || !over.empty()) {
        // The file's own name is encoded; the folder's (TARN_IM_HUB) is left out, as above.
        std::fprintf(stderr, "ImSDK: a line for the IM hub file %s %s; nothing was written\n", hold.file.c_str(),
                     lineBreak ? "holds a line break" : ("is " + over + ", more than a reader takes").c_str());
        return false;
    }
    text.push_back('\n');
    if (missing(hold)) {
        // Made now; a file that did not exist a moment ago is not waited for under the lock.
        hold.fd = WholeLines::openRegular(folder_->fd, hold.file.c_str(), O_RDWR | O_APPEND | O_CREAT);
        if (hold.fd >= 0 && !WholeLines::lock(hold.fd, LOCK_EX, std::chrono::milliseconds(0))) {
            ::close(hold.fd);
            hold.fd = -1;
        }
    }
    if (!held(hold) || !WholeLines::appendLocked(hold.fd, text))
        return false;
    struct stat info {};
    hold.end = ::fstat(hold.fd, &info) == 0 ? int64_t(info.st_size) : -1;
    // Let go at once: what the line means is carried out after it without holding other writers.
    ::close(hold.fd);
    hold.fd = -1;
    return true;
}

// ---- reading

void ImHub::watch(const std::string& file, const std::string& groupId, int64_t from)
{
    if (files_.count(file))
        return;
    if (from < 0) {
        struct stat info {};
        const bool regular = ::fstatat(folder_->fd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(info.st_mode);
        from = regular ? int64_t(info.st_size) : 0;
    }
    Watched& watched = files_[file];
    watched.at.offset = from;
    watched.groupId = groupId;
    watched.watch = ++watches_;
}

void ImHub::unwatch(const std::string& file)
{
    files_.erase(file);
}

const WholeLines::ReadPosition* ImHub::readTo(const std::string& file) const
{
    auto watched = files_.find(file);
    return watched == files_.end() ? nullptr : &watched->second.at;
}

ImHub::Read ImHub::poll(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, const Take& take)
{
    // Each poll goes on from where the one before left every file.
    changed.wait(lock, [this] { return !polling_; });
    if (!folder_)
        return Read::Done;
    polling_ = true;
    const std::shared_ptr<const Folder> folder = folder_;
    // Every file once, from the one past where a poll cut short stopped, so that a long file takes
    // no other's turn.
    std::vector<std::pair<std::string, uint64_t>> files;
    const auto past = files_.upper_bound(polledLast_);
    for (auto it = past; it != files_.end(); ++it)
        files.emplace_back(it->first, it->second.watch);
    for (auto it = files_.begin(); it != past; ++it)
        files.emplace_back(it->first, it->second.watch);
    // The watch the lines were read for, as long as it lasts: a logout, a quit or a deletion
    // meanwhile ends it, and a join again starts another.
    const auto watchOf = [this, &folder](const std::pair<std::string, uint64_t>& file) -> Watched* {
        auto watched = files_.find(file.first);
        const bool same = folder == folder_ && watched != files_.end() && watched->second.watch == file.second;
        return same ? &watched->second : nullptr;
    };
    // Building a reader costs more than parsing a short line: one for the poll.
    SdkJson::Reader reader(true, kHubLineDepth);
    Read result = Read::Done;
    int64_t budget = kHubReadBudget;
    polledLast_.clear();
    for (const auto& file : files) {
        if (budget <= 0) {
            result = Read::More;
            break;
        }
        Watched* watched = watchOf(file);
        if (!watched)
            continue;
        WholeLines::ReadPosition at = watched->at;
        const std::string groupId = watched->groupId;
        std::vector<std::string> texts;
        int64_t moved = 0;
        lock.unlock();
        const FileRead read = readHubFile(folder->fd, file.first, &at, budget, &texts, &moved);
        lock.lock();
        budget -= std::max<int64_t>(moved, 0);
        polledLast_ = file.first;
        if (read == FileRead::More)
            result = Read::More;
        // Each line on its own: one that does not read, or that its receiver drops, takes no
        // other line with it.
        bool goesOn = true;
        for (size_t next = 0; goesOn && next < texts.size();) {
            std::vector<Json::Value> lines;
            lock.unlock();
            next = parseHubLines(reader, texts, next, file.first, &lines);
            lock.lock();
            for (size_t i = 0; goesOn && i < lines.size(); ++i) {
                goesOn = watchOf(file) != nullptr;
                try {
                    if (goesOn && !take(lines[i], groupId)) {
                        if (watchOf(file))
                            files_.erase(file.first);
                        goesOn = false;
                    }
                } catch (const std::bad_alloc&) {
                    std::fprintf(stderr, "ImSDK: a line of the IM hub file %s was dropped: out of memory\n",
                                 file.first.c_str());
                }
            }
        }
        watched = watchOf(file);
        if (watched)
            watched->at = at;
    }
    // A poll that read everything starts the next one from the first file again.
    if (result == Read::Done)
        polledLast_.clear();
    polling_ = false;
    changed.notify_all();
    return result;
}
