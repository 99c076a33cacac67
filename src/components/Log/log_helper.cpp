#include "Log/log_helper.h"

#include "common/TimeUtil.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <printf.h>
#include <shared_mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class LogState { NotStarted, Running, ShutDown };

// Log calls hold it shared; start-up and shut-down hold it exclusively, so no message reaches
// glog while its destinations are being replaced or torn down.
std::shared_mutex& stateMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

LogState state = LogState::NotStarted;

// glog keeps the pointer given to InitGoogleLogging for the whole process.
std::string& programName()
{
    static std::string name;
    return name;
}

std::string dayFolder(const std::string& folder)
{
    return folder + TimeUtil::dateString() + "/";
}

void pointGlogAt(const std::string& day)
{
    FLAGS_log_dir = day;
    std::error_code error;
    if (!std::filesystem::is_directory(day, error))
        std::filesystem::create_directories(day, error);
    // The INFO file receives every severity. Separate files for the others under the same base
    // would get the same time-stamped name and fail to open, so they are left off.
    google::SetLogDestination(google::GLOG_INFO, (day + "LOG_").c_str());
    for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL})
        google::SetLogDestination(severity, "");
}

// True when standard output and standard error are one file (one terminal, one pipe).
bool outputsAreOneFile()
{
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev
        && out.st_ino == err.st_ino;
}

enum class Severity { Info, Warning, Error };

// Set while this thread is inside a log call. A crash handler that logs on a thread interrupted
// inside glog or stdio must not enter them again (glog aborts on its own held mutex).
thread_local int logDepth = 0;

struct LogDepthGuard {
    LogDepthGuard() { ++logDepth; }
    ~LogDepthGuard() { --logDepth; }
};

enum class Keep { NoLineBreaks, FinalLineBreak, LineBreaks };

// A unit of text that is escaped or cut as a whole: `length` bytes of the input, written as
// `escape` (when not empty) or as themselves.
struct Unit {
    size_t length = 1;
    std::string escape;
};

// The well-formed UTF-8 sequences, by their first byte: the range of the second byte (which rules
// out overlong forms, surrogates and anything past U+10FFFF) and the length; every later byte is
// 0x80..0xBF. Any other first byte begins no sequence.
struct SequenceRow {
    unsigned char firstLead, lastLead, secondLow, secondHigh;
    size_t length;
};
constexpr SequenceRow sequenceRows[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2},
    {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3},
    {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4},
    {0xF4, 0xF4, 0x80, 0x8F, 4},
};

constexpr size_t NoSequence = 1;
constexpr size_t CutByTheEnd = 0;

// The length of the well-formed sequence at text[i] (a byte above 0x7F); CutByTheEnd when the
// end of the text cuts a well-formed beginning short; NoSequence when the byte begins none.
size_t sequenceAt(const unsigned char* text, size_t i, size_t length)
{
    const unsigned char lead = text[i];
    for (const SequenceRow& row : sequenceRows) {
        if (lead < row.firstLead || lead > row.lastLead)
            continue;
        for (size_t k = 1; k < row.length; ++k) {
            if (i + k == length)
                return CutByTheEnd;
            const unsigned char low = k == 1 ? row.secondLow : 0x80;
            const unsigned char high = k == 1 ? row.secondHigh : 0xBF;
            if (text[i + k] < low || text[i + k] > high)
                return NoSequence;
        }
        return row.length;
    }
    return NoSequence;
}

std::string hexEscape(const char* prefix, unsigned char value)
{
    static const char hex[] = "0123456789ABCDEF";
    return std::string(prefix) + hex[value >> 4] + hex[value & 0xF];
}

// The unit at text[i]. A byte that is not part of a well-formed UTF-8 sequence is one unit of
// its own, "\xNN": a terminal that takes 8-bit controls reads a raw 0x9B as CSI. Length 0 (the
// byte's escape given) for a sequence that the end of the text cuts short.
Unit unitAt(const unsigned char* text, size_t i, size_t length, Keep keep)
{
    const unsigned char c = text[i];
    const bool lastByte = i + 1 == length;
    if (c == '\n')
        return {1, keep == Keep::LineBreaks || (keep == Keep::FinalLineBreak && lastByte) ? "" : "\\n"};
    if (c == '\r')
        return {1, "\\r"};
    if (c == '\t')
        return {1, "\\t"};
    if (c < 0x20 || c == 0x7F)
        return {1, hexEscape("\\x", c)};
    if (c < 0x80)
        return {1, ""};
    const size_t sequence = sequenceAt(text, i, length);
    if (sequence == NoSequence || sequence == CutByTheEnd)
        return {sequence, hexEscape("\\x", c)};
    // C1 controls: a UTF-8 terminal takes U+009B for CSI, U+0085 for a line break.
    if (c == 0xC2 && text[i + 1] <= 0x9F)
        return {2, hexEscape("\\u00", text[i + 1])};
    // Line and paragraph separators: editors and log viewers break lines there.
    if (c == 0xE2 && text[i + 1] == 0x80 && (text[i + 2] == 0xA8 || text[i + 2] == 0xA9))
        return {3, text[i + 2] == 0xA8 ? "\\u2028" : "\\u2029"};
    return {sequence, ""};
}

// Appends `text` escaped, whole units only, while `out` stays within `limit` bytes. A UTF-8
// sequence cut short by the end of a text that was itself cut (`textWasCut`) is left off; any
// other is not well-formed, and its bytes are escaped one by one.
void appendEscaped(std::string& out, const char* text, size_t length, Keep keep,
                   size_t limit = std::string::npos, bool textWasCut = false)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        Unit unit = unitAt(bytes, i, length, keep);
        if (unit.length == 0) {
            if (textWasCut)
                return;
            unit.length = 1;
        }
        const size_t written = unit.escape.empty() ? unit.length : unit.escape.size();
        if (limit != std::string::npos && out.size() + written > limit)
            return;
        if (unit.escape.empty())
            out.append(text + i, unit.length);
        else
            out += unit.escape;
        i += unit.length;
    }
}

// Whether a directive of `format` is a %n (any length), as glibc's own parser reads the format.
bool storesThroughAnArgument(const char* format)
{
    std::vector<int> types(parse_printf_format(format, 0, nullptr));
    parse_printf_format(format, types.size(), types.data());
    return std::any_of(types.begin(), types.end(), [](int type) { return (type & PA_FLAG_PTR) != 0; });
}

// `text` escaped whole, cut to MaxLogMessageBytes.
std::string escapedAndCut(const char* text, size_t length, Keep keep)
{
    std::string out;
    const size_t size = std::min(length, MaxLogMessageBytes);
    appendEscaped(out, text, size, keep, MaxLogMessageBytes, size < length);
    return out;
}

// What is written instead of a message printf cannot make: `note` and the format as text.
std::string standIn(const char* note, const char* format)
{
    const std::string text = std::string(note) + format;
    return escapedAndCut(text.data(), text.size(), Keep::NoLineBreaks);
}

// vsnprintf into the bounded buffer, then every control character escaped but a final line
// break, whole units only, within MaxLogMessageBytes. `callerErrno` is what %m reports.
std::string formatMessage(const char* format, va_list args, int callerErrno)
{
    // Nothing a log call is given may write into the caller's memory. No argument is read then:
    // whatever stands in for the %n would read a pointer as something else.
    if (storesThroughAnArgument(format))
        return standIn("(log format refused, it has %n) ", format);
    char buffer[LogBufferBytes];
    errno = callerErrno;
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (length < 0)
        return standIn("(log message not printable) ", format);
    // The buffer holds what fit of the message; escapedAndCut sees a longer length as a cut text.
    return escapedAndCut(buffer, static_cast<size_t>(length), Keep::FinalLineBreak);
}

// Writes `text` to standard output and, when `glog` names a severity while the log runs, to glog.
void writeText(std::optional<Severity> glog, const std::string& text)
{
    // A terminal shows one message per line, whether or not the caller ended it with one.
    const bool needsLineEnd = text.empty() || text.back() != '\n';
    if (logDepth > 0) {
        ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
        if (needsLineEnd)
            ignored = ::write(STDOUT_FILENO, "\n", 1);
        (void)ignored;
        return;
    }
    LogDepthGuard guard;
    // One write per message, at once: concurrent messages do not mix, and a reader of a pipe
    // sees each message as it happens.
    const std::string line = needsLineEnd ? text + '\n' : text;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (!glog)
        return;

    std::shared_lock<std::shared_mutex> lock(stateMutex());
    if (state == LogState::Running) {
        switch (*glog) {
        case Severity::Info:
            LOG(INFO) << text;
            break;
        case Severity::Warning:
            LOG(WARNING) << text;
            break;
        case Severity::Error:
            LOG(ERROR) << text;
            break;
        }
        // Every severity lands in the INFO file, which glog flushes only every 30 seconds; a
        // warning or an error must be on disk even when the process is killed right after it.
        if (*glog != Severity::Info)
            google::FlushLogFiles(google::GLOG_INFO);
    }
}

std::string writeMessage(std::optional<Severity> glog, const char* format, va_list args)
{
    const int callerErrno = errno;
    std::string text;
    if (format)
        text = formatMessage(format, args, callerErrno);
    writeText(glog, text);
    return text;
}

} // namespace

void InitLog(std::string folder)
{
    const std::string day = dayFolder(folder);
    std::unique_lock<std::shared_mutex> lock(stateMutex());
    // glog may be initialised once per process; a second call only moves the destinations.
    if (state != LogState::Running) {
        programName() = day;
        google::InitGoogleLogging(programName().c_str());
        state = LogState::Running;
    }
    pointGlogAt(day);
    // Standard output already shows every message once; glog's copy on standard error is kept
    // for what must not drown there, unless standard error is that same file, where the copy
    // would only show warnings and errors twice.
    if (outputsAreOneFile())
        FLAGS_stderrthreshold = google::NUM_SEVERITIES;
    else
        google::SetStderrLogging(google::GLOG_WARNING);
}

void ChangeAppLogDir(std::string folder)
{
    const std::string day = dayFolder(folder);
    {
        std::unique_lock<std::shared_mutex> lock(stateMutex());
        pointGlogAt(day);
    }
    LogInfo("改变App日志目录：%s", day.c_str());
}

std::string LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Info, format, args);
    va_end(args);
    return text;
}

std::string LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Warning, format, args);
    va_end(args);
    return text;
}

std::string LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(Severity::Error, format, args);
    va_end(args);
    return text;
}

std::string LogInfoLines(const std::string& ownText)
{
    const std::string text = escapedAndCut(ownText.data(), ownText.size(), Keep::LineBreaks);
    writeText(Severity::Info, text);
    return text;
}

std::string PrintLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = writeMessage(std::nullopt, format, args);
    va_end(args);
    return text;
}

std::string escapedForLog(const std::string& text)
{
    std::string escaped;
    appendEscaped(escaped, text.data(), text.size(), Keep::NoLineBreaks);
    return escaped;
}

void ShutdownLog()
{
    // Reached from a crash handler that interrupted a log call on this thread: glog's state is
    // mid-write and this thread holds the state lock; the process is ending anyway.
    if (logDepth > 0)
        return;
    std::unique_lock<std::shared_mutex> lock(stateMutex());
    if (state != LogState::Running)
        return;
    google::ShutdownGoogleLogging();
    state = LogState::ShutDown;
}

std::string maskSecret(const std::string& secret)
{
    const size_t shown = std::min<size_t>(4, secret.size() / 2);
    return secret.substr(0, shown) + "***(" + std::to_string(secret.size()) + ")";
}
