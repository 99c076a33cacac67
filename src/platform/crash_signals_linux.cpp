/*
 * Turns a fatal signal into a dump file and a callback before the process dies.
 * installCrashSignals publishes an immutable Config through an atomic pointer and hooks five
 * signals onto the thread's alternate stack. The handler lets only the first fatal signal through,
 * arms an alarm, fills a preallocated path with the local time, and writes the dump with system
 * calls only. It then passes a CrashReport to the callback and raises the signal again at its
 * default action.
 */
#include "platform/CrashSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

struct SignalName {
    int number;
    const char* name;
};

// signalName maps any number outside this list to "unknown".
constexpr SignalName FatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"},
};

// Big enough for the handler's callers to log, write a database row and show a notice.
constexpr size_t AlternateStackBytes = 1 << 20;
constexpr int MaxFrames = 64;
constexpr size_t StampLength = 14;

// The local time is formatted inside the handler from offsets measured at install time, since
// localtime_r takes glibc's time-zone lock and a fault inside it would deadlock the handler.
// The next change of the offset (daylight saving) within a year is measured too; a session
// that outlives a second change names its dumps with a stale offset.
struct LocalOffsets {
    long before = 0;
    // INT64_MAX when no change lies within 400 days, so before applies throughout.
    int64_t changeAt = INT64_MAX;
    long after = 0;
};

// Immutable once published. Each snapshot keeps its predecessor, so a handler that loaded an
// older one while install ran again never reads freed memory.
struct Config {
    std::string folder;
    std::string name;
    CrashHandler handler = nullptr;
    LocalOffsets offsets;
    // Sized at install, so the handler fills it without allocating.
    std::unique_ptr<char[]> path;
    size_t pathSize = 0;
    const Config* previous = nullptr;
};

// Stored with release and loaded with acquire, so a handler sees a fully built Config.
std::atomic<const Config*> currentConfig{nullptr};
// Set by the first fatal signal and never cleared.
std::atomic<bool> handling{false};
// Seconds the handler may run before SIGALRM ends the process; 0 turns the limit off.
std::atomic<unsigned> timeLimitSeconds{10};

// An atomic that used a lock could deadlock when the handler interrupts the thread holding that
// lock.
static_assert(std::atomic<const Config*>::is_always_lock_free, "read inside a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");
static_assert(std::atomic<unsigned>::is_always_lock_free, "read inside a signal handler");

const char* signalName(int number)
{
    for (const SignalName& entry : FatalSignals) {
        if (entry.number == number)
            return entry.name;
    }
    return "unknown";
}

long offsetAt(time_t when)
{
    struct tm local;
    std::memset(&local, 0, sizeof local);
    if (!localtime_r(&when, &local))
        return 0;
    return local.tm_gmtoff;
}

LocalOffsets measureOffsets(time_t now)
{
    constexpr time_t Day = 86400;
    LocalOffsets offsets;
    offsets.before = offsetAt(now);
    offsets.after = offsets.before;
    // Steps a day at a time for up to 400 days, then bisects the first differing day down to the
    // first second of the new offset.
    for (int day = 1; day <= 400; ++day) {
        time_t high = now + day * Day;
        if (offsetAt(high) == offsets.before)
            continue;
        time_t low = high - Day;
        while (high - low > 1) {
            const time_t middle = low + (high - low) / 2;
            if (offsetAt(middle) == offsets.before)
                low = middle;
            else
                high = middle;
        }
        offsets.changeAt = high;
        offsets.after = offsetAt(high);
        break;
    }
    return offsets;
}

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    // For day 0 this gives era 4, day of era 135080, year of era 369, day of year 306 and shifted
    // month 10, hence month 1, day 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Writes exactly width characters, zero-padded; higher digits are dropped, so 12345 at width 4
// gives 2345.
void putDigits(char* out, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// YYYYMMDDhhmmss of the local time now, without locks or allocation.
void writeStamp(const LocalOffsets& offsets, char* out)
{
    struct timespec now;
    std::memset(&now, 0, sizeof now);
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t utc = now.tv_sec;
    // From changeAt on, the offset measured after the change applies.
    const int64_t local = utc + (utc >= offsets.changeAt ? offsets.after : offsets.before);
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    // Division truncates toward zero, so local -1 becomes day -1, second 86399.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    putDigits(out, year, 4);
    putDigits(out + 4, month, 2);
    putDigits(out + 6, day, 2);
    putDigits(out + 8, seconds / 3600, 2);
    putDigits(out + 10, seconds / 60 % 60, 2);
    putDigits(out + 12, seconds % 60, 2);
}

char* appendText(char* out, const std::string& text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The folder is joined as given, with no separator added. pathSize counts the folder, 14, 1, the
// name and 5 for ".dmp" with its NUL, e.g. 26 for a three-character folder and a three-character
// name.
const char* buildDumpPath(const Config& config)
{
    char* out = appendText(config.path.get(), config.folder);
    writeStamp(config.offsets, out);
    out += StampLength;
    *out++ = '_';
    out = appendText(out, config.name);
    std::memcpy(out, ".dmp", 5);
    return config.path.get();
}

// Writes with async-signal-safe calls only and remembers whether every write succeeded.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd(fd) {}

    bool ok() const { return good; }

    // Retries interrupted calls and partial writes; an error or a zero-byte write marks failure
    // and drops the rest.
    void bytes(const char* data, size_t length)
    {
        while (length > 0) {
            const ssize_t written = ::write(fd, data, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                good = false;
                return;
            }
            data += written;
            length -= static_cast<size_t>(written);
        }
    }

    void text(const char* value) { bytes(value, std::strlen(value)); }

    void decimal(long long value)
    {
        char digits[24];
        int at = sizeof digits;
        const bool negative = value < 0;
        // Unsigned negation also covers LLONG_MIN; 24 characters fit its 19 digits and sign.
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        do {
            digits[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (negative)
            digits[--at] = '-';
        bytes(digits + at, sizeof digits - static_cast<size_t>(at));
    }

    void hex(uintptr_t value)
    {
        // Zero still prints one digit, as "0x0".
        char digits[2 + 2 * sizeof value];
        int at = sizeof digits;
        do {
            digits[--at] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value > 0);
        digits[--at] = 'x';
        digits[--at] = '0';
        bytes(digits + at, sizeof digits - static_cast<size_t>(at));
    }

    void copyFile(const char* path)
    {
        const int source = ::open(path, O_RDONLY | O_CLOEXEC);
        if (source < 0) {
            good = false;
            return;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(source, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            // A read error marks failure but keeps what was already copied.
            if (count < 0)
                good = false;
            if (count <= 0)
                break;
            bytes(buffer, static_cast<size_t>(count));
        }
        ::close(source);
    }

private:
    int fd;
    bool good = true;
};

// True only when opening, every checked write and the close succeeded.
bool writeDump(const char* path, int signalNumber, const siginfo_t* info, long threadId)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    DumpWriter out(fd);
    out.text("crash dump\nsignal: ");
    out.decimal(signalNumber);
    out.text(" ");
    out.text(signalName(signalNumber));
    out.text("\ncode: ");
    out.decimal(info ? info->si_code : 0);
    // si_addr is defined only for fault signals, not for SIGABRT.
    if (signalNumber != SIGABRT) {
        out.text("\naddress: ");
        out.hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    }
    out.text("\nthread: ");
    out.decimal(threadId);
    out.text("\nbacktrace:\n");
    void* frames[MaxFrames];
    const int frameCount = backtrace(frames, MaxFrames);
    // Writes symbol lines straight to the descriptor without allocating; its errors are not seen
    // by out.ok().
    backtrace_symbols_fd(frames, frameCount, fd);
    out.text("memory map:\n");
    out.copyFile("/proc/self/maps");
    const bool closed = ::close(fd) == 0;
    return out.ok() && closed;
}

// Puts `signalNumber` back to its default action and lets this thread receive it.
void restoreDefaultAction(int signalNumber)
{
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    // The handled signal stays blocked inside its own handler; unblocking it lets the raise in
    // endProcess act at once.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

// Ends the process by `signalNumber` at its default action; never returns.
[[noreturn]] void endProcess(int signalNumber)
{
    // No core file and no system crash report: the dump is the report.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    restoreDefaultAction(signalNumber);
    raise(signalNumber);
    // Reached only if the raise returned; 128 + signal number is the status shells report for a
    // death by that signal.
    _exit(128 + signalNumber);
}

// SIGALRM at its default action ends the process, whatever the handler is stuck in.
void startTimeLimit()
{
    const unsigned seconds = timeLimitSeconds.load();
    if (seconds == 0)
        return;
    // An ignored or caught SIGALRM would otherwise not end the process when the alarm fires.
    restoreDefaultAction(SIGALRM);
    alarm(seconds);
}

void onFatalSignal(int signalNumber, siginfo_t* info, void*)
{
    bool idle = false;
    // A second fatal signal, from another thread or from inside this handler, ends the process at
    // once.
    if (!handling.compare_exchange_strong(idle, true))
        endProcess(signalNumber);
    startTimeLimit();
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    const Config* config = currentConfig.load(std::memory_order_acquire);
    // No configuration means no path, so the process just ends.
    if (!config)
        endProcess(signalNumber);
    CrashReport report;
    report.signalNumber = signalNumber;
    report.signalName = signalName(signalNumber);
    report.threadId = static_cast<long>(syscall(SYS_gettid));
    report.dumpPath = buildDumpPath(*config);
    report.dumpWritten = writeDump(report.dumpPath, signalNumber, info, report.threadId);
    // When the callback returns, the process ends with the original signal.
    if (config->handler)
        config->handler(report);
    endProcess(signalNumber);
}

// SA_ONSTACK handlers run on this stack, so they still work when the thread's own stack is
// exhausted.
class AlternateStack {
public:
    // Only a stack that this object mapped is disabled and unmapped at thread exit.
    ~AlternateStack()
    {
        if (!base)
            return;
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, mappedBytes);
    }

    bool install()
    {
        stack_t existing;
        std::memset(&existing, 0, sizeof existing);
        // An enabled stack at least this large, whoever set it, is kept and counts as success.
        if (sigaltstack(nullptr, &existing) == 0 && !(existing.ss_flags & SS_DISABLE)
            && existing.ss_size >= AlternateStackBytes)
            return true;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // One extra page for the guard at the low end.
        const size_t bytes = AlternateStackBytes + page;
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        // A guard page below, so an overflow of the handler itself faults instead of corrupting.
        mprotect(mapped, page, PROT_NONE);
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_sp = static_cast<char*>(mapped) + page;
        stack.ss_size = AlternateStackBytes;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(mapped, bytes);
            return false;
        }
        base = mapped;
        mappedBytes = bytes;
        return true;
    }

private:
    void* base = nullptr;
    size_t mappedBytes = 0;
};

// Alternate stacks are per thread, so other threads must call prepareCrashStackForThisThread.
thread_local AlternateStack threadStack;

} // namespace

// Each call publishes a new Config; a handler sees either the old one or the new one, whole.
CrashInstallResult installCrashSignals(const std::string& folder, const std::string& namePart, CrashHandler handler)
{
    // The first backtrace() loads the unwinder with dlopen, which must not happen in a handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    auto config = std::make_unique<Config>();
    config->folder = folder;
    config->name = namePart;
    config->handler = handler;
    config->offsets = measureOffsets(std::time(nullptr));
    config->pathSize = folder.size() + StampLength + 1 + namePart.size() + sizeof ".dmp";
    config->path = std::make_unique<char[]>(config->pathSize);
    config->previous = currentConfig.load(std::memory_order_acquire);
    currentConfig.store(config.release(), std::memory_order_release);

    CrashInstallResult result;
    // A missing alternate stack does not stop the handlers from being installed; the result
    // reports it separately.
    result.alternateStack = prepareCrashStackForThisThread();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    // SA_SIGINFO supplies the siginfo used for the code and the address in the dump; SA_ONSTACK
    // uses the thread's alternate stack when one is set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // False if any signal could not be hooked; the others stay installed.
    result.handlersInstalled = true;
    for (const SignalName& entry : FatalSignals) {
        if (sigaction(entry.number, &action, nullptr) != 0)
            result.handlersInstalled = false;
    }
    return result;
}

bool prepareCrashStackForThisThread()
{
    return threadStack.install();
}

// Takes effect at the next fatal signal; 0 disables the alarm.
void setCrashTimeLimit(unsigned seconds)
{
    timeLimitSeconds.store(seconds);
}

} // namespace platform
