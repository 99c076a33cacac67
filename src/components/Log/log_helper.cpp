#include "Log/log_helper.h"

#include "common/TimeUtil.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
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

enum class Keep { NoLineBreaks, LineBreaks };

void appendEscaped(std::string& out, const char* text, size_t length, Keep keep = Keep::NoLineBreaks)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = byte(i);
        if (c == '\n' && keep == Keep::LineBreaks) {
            out += '\n';
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c == 0xC2 && i + 1 < length && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            // C1 controls: a UTF-8 terminal takes U+009B for CSI, U+0085 for a line break.
            out += "\\u00";
            out += hex[byte(i + 1) >> 4];
            out += hex[byte(i + 1) & 0xF];
            ++i;
        } else if (c == 0xE2 && i + 2 < length && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
            // Line and paragraph separators: editors and log viewers break lines there.
            out += byte(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// One printf directive ("%-6s", "%.*f"...) with the values of its '*' width and precision.
struct Directive {
    std::string text;
    int stars[2] = {0, 0};
    int starCount = 0;

    // The text snprintf writes for it with `value`.
    template <typename Value>
    std::string print(Value value) const
    {
        char small[256];
        const auto printInto = [&](char* target, size_t size) {
            if (starCount == 2)
                return std::snprintf(target, size, text.c_str(), stars[0], stars[1], value);
            if (starCount == 1)
                return std::snprintf(target, size, text.c_str(), stars[0], value);
            return std::snprintf(target, size, text.c_str(), value);
        };
        const int length = printInto(small, sizeof small);
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < sizeof small)
            return std::string(small, static_cast<size_t>(length));
        std::string printed(static_cast<size_t>(length) + 1, '\0');
        printInto(&printed[0], printed.size());
        printed.resize(static_cast<size_t>(length));
        return printed;
    }
};

enum class Length { None, Long, LongLong, Max, Size, Difference, LongDouble };

// A length modifier. hh and h read as none: their arguments arrive as int.
Length readLength(const char*& p)
{
    switch (*p) {
    case 'h':
        p += p[1] == 'h' ? 2 : 1;
        return Length::None;
    case 'l':
        ++p;
        return *p == 'l' ? (++p, Length::LongLong) : Length::Long;
    case 'q':
        return ++p, Length::LongLong;
    case 'j':
        return ++p, Length::Max;
    case 'z':
        return ++p, Length::Size;
    case 't':
        return ++p, Length::Difference;
    case 'L':
        return ++p, Length::LongDouble;
    default:
        return Length::None;
    }
}

// An integer conversion's argument, read in the type its length modifier names, signed or
// unsigned as the conversion is.
template <typename Signed>
std::string printInteger(const Directive& directive, bool isSigned, va_list& args)
{
    if (isSigned)
        return directive.print(va_arg(args, Signed));
    return directive.print(va_arg(args, std::make_unsigned_t<Signed>));
}

std::string printInteger(const Directive& directive, Length length, bool isSigned, va_list& args)
{
    switch (length) {
    case Length::Long:
        return printInteger<long>(directive, isSigned, args);
    case Length::LongLong:
    case Length::LongDouble:
        return printInteger<long long>(directive, isSigned, args);
    case Length::Max:
        return printInteger<intmax_t>(directive, isSigned, args);
    case Length::Size:
        return printInteger<ssize_t>(directive, isSigned, args);
    case Length::Difference:
        return printInteger<ptrdiff_t>(directive, isSigned, args);
    default:
        return printInteger<int>(directive, isSigned, args);
    }
}

// vsnprintf, except that the text of %s and %c arguments is escaped; cut to MaxLogMessageBytes.
std::string formatMessage(const char* format, va_list& args)
{
    std::string out;
    const char* p = format;
    while (*p && out.size() < MaxLogMessageBytes) {
        if (*p != '%') {
            const size_t count = std::strcspn(p, "%");
            out.append(p, count);
            p += count;
            continue;
        }
        const char* start = p++;
        Directive directive;
        // A width or precision: digits, or '*' taking its value from the arguments.
        const auto skipNumber = [&] {
            if (*p == '*') {
                directive.stars[directive.starCount++] = va_arg(args, int);
                ++p;
            }
            p += std::strspn(p, "0123456789");
        };
        p += std::strspn(p, "-+ #0'");
        skipNumber();
        if (*p == '.') {
            ++p;
            skipNumber();
        }
        const Length length = readLength(p);
        const char conversion = *p;
        if (!conversion) {
            out.append(start);
            break;
        }
        ++p;
        directive.text.assign(start, p);
        switch (conversion) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            out += printInteger(directive, length, conversion == 'd' || conversion == 'i', args);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            out += length == Length::LongDouble ? directive.print(va_arg(args, long double))
                                                : directive.print(va_arg(args, double));
            break;
        case 'p':
            out += directive.print(va_arg(args, void*));
            break;
        case 'c': {
            const std::string text = length == Length::Long ? directive.print(va_arg(args, wint_t))
                                                            : directive.print(va_arg(args, int));
            appendEscaped(out, text.data(), text.size());
            break;
        }
        case 's': {
            const std::string text = length == Length::Long ? directive.print(va_arg(args, const wchar_t*))
                                                            : directive.print(va_arg(args, const char*));
            appendEscaped(out, text.data(), text.size());
            break;
        }
        case 'n':
            // Nothing a log call is given may write into the caller's memory.
            (void)va_arg(args, void*);
            break;
        default:
            out += directive.text;
            break;
        }
    }
    if (out.size() > MaxLogMessageBytes)
        out.resize(MaxLogMessageBytes);
    return out;
}

void writeText(Severity severity, const std::string& text)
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

    std::shared_lock<std::shared_mutex> lock(stateMutex());
    if (state == LogState::Running) {
        switch (severity) {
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
        if (severity != Severity::Info)
            google::FlushLogFiles(google::GLOG_INFO);
    }
}

std::string writeMessage(Severity severity, const char* format, va_list args)
{
    std::string text;
    if (format) {
        va_list walked;
        va_copy(walked, args);
        text = formatMessage(format, walked);
        va_end(walked);
    }
    writeText(severity, text);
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
    std::string text;
    appendEscaped(text, ownText.data(), std::min(ownText.size(), MaxLogMessageBytes), Keep::LineBreaks);
    if (text.size() > MaxLogMessageBytes)
        text.resize(MaxLogMessageBytes);
    writeText(Severity::Info, text);
    return text;
}

std::string escapedForLog(const std::string& text)
{
    std::string escaped;
    appendEscaped(escaped, text.data(), text.size());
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
