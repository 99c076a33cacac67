#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/types.h>

// Files that other processes read and write line by line (the IM hub's files, the SDK journal).
//
// Opening: only as a regular file of one name: never through a link in the name's last part, never
// a file with another name besides (a hard link), nor one whose name was renamed over or removed
// while it was opened (told by /proc/self/fd: without /proc nothing opens), never waiting for the
// other end of a FIFO, never a folder or a device. A file made is the user's alone (0600); one found
// is left at its mode. Every descriptor is close-on-exec, so a
// program started meanwhile never keeps a file or its lock.
//
// Appending: a line goes in whole or not at all. Every writer appends under the file's exclusive
// flock, waited for at most kLockWait (a signal does not cut the wait short; flock keeps no queue,
// so it is tried again at least every millisecond); under it, a write that ends short (a full disk,
// a file-size limit, an error) is taken back to the length the file had once the lock was taken, so
// no later line is glued to part of one. A line's break is its last byte, so a reader that takes
// only whole lines never takes part of one, with a lock or without: what is taken back never ends
// in a line break, but for the one that mends a torn end (below). A file whose end is already torn (its writer was killed mid-line,
// which nothing can take back) gets a line break before the next line, so that line still reads on
// its own.
//
// Reading: in pieces of 64 KiB, line by line; a line longer than the reader's limit (kMaxLine
// unless it says less) or holding a NUL byte is skipped without being kept (stretches of a sparse
// file that hold no data are passed over unread), so a file of any size holds a reader to at most
// its limit and a piece of memory; a read's budget bounds the bytes one call reads and hands over.
//
// Does not: make a line durable (no fsync), hold off a writer that does not lock, take back a line
// when the file cannot be cut to its old length, or wait for a lock past the wait it is given.
// Any thread; no state of its own.
namespace WholeLines {

// How long a writer waits at most for another's hold on the file's lock.
constexpr std::chrono::milliseconds kLockWait{3000};
// The longest line a reader takes; a longer one is skipped like a line that does not parse.
constexpr size_t kMaxLine = size_t(64) << 20;

// `name` in the folder open as `folder` (AT_FDCWD: `name` is a path), opened with `flags`
// (O_RDONLY, or O_RDWR with O_APPEND, O_CREAT, O_EXCL; a file made is `mode`, less the umask) when
// it is a regular file of that one name, and that name still names it once it is open. -1
// otherwise, with errno ENOENT when there is no such file (and no O_CREAT), ELOOP for a link,
// EINVAL for anything else (a hard link, a FIFO, a folder, a name taken meanwhile by another file...).
int openRegular(int folder, const char* name, int flags, mode_t mode = 0600);

// Takes the flock `operation` (LOCK_SH or LOCK_EX) on fd, trying until `wait` has passed (a zero
// wait tries once). True when taken.
bool lock(int fd, int operation, std::chrono::milliseconds wait);

// Appends `line` (which ends in '\n') to fd, opened by openRegular for reading and appending, on
// which the caller holds the exclusive lock. True only when the whole line is in the file.
bool appendLocked(int fd, const std::string& line);

// Opens the file at `path` (made 0600 when missing), takes its exclusive lock (kLockWait at most)
// and appends `line`. True only when the whole line is in the file.
bool append(const char* path, const std::string& line);

// Where a reader of a file goes on: the start of the first line it has not taken, whether that
// line is being skipped up to its end (past the limit, or holding a NUL), and how many lines were
// skipped so far.
struct ReadPosition {
    int64_t offset = 0;
    bool skipping = false;
    uint64_t skipped = 0;
};

// Reads fd's lines from `at` up to `end` (the file's size, taken under its lock) and hands each
// whole line of at most maxLine bytes and no NUL, without its line break, to `line`, in order;
// `at` moves past every line handed or skipped. An unfinished last line is left for the next read
// (unless it is already being skipped). Once `budget` bytes were read the read stops at the end of
// the line it is in (inside a line being skipped, where it is): one call hands over at most the
// budget and one line, and reads at most the budget, one line and one piece. False when it
// stopped so, true when the rest was read. Under the file's lock (shared or exclusive) it reads the
// file as its writers left it; without, it may meet a line still being written, left for the next
// read, or take a killed writer's torn end as a line once a writer's mending break is in.
bool readLines(int fd, int64_t end, ReadPosition* at, int64_t budget,
               const std::function<void(const std::string&)>& line, size_t maxLine = kMaxLine);

} // namespace WholeLines
