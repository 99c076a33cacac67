/*
 * Builds local-time stamps from now, localTime and format: stamp reads the clock, breaks it into
 * local calendar fields and prints them as digits with no separators into a FormatBufferSize
 * buffer.
 */
#include "common/TimeUtil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TimeUtil {

namespace {

std::string stamp(bool withTime)
{
    struct tm local;
    std::memset(&local, 0, sizeof local);
    // The result code is ignored; on failure the zeroed fields print as 19000100, followed by
    // 000000 when the time is included.
    localTime(now(), &local);
    char buffer[FormatBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (withTime) {
        format(buffer, "%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec);
    } else {
        format(buffer, "%d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    return buffer;
}

} // namespace

std::string dateString()
{
    return stamp(false);
}

std::string dateTimeString()
{
    return stamp(true);
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

int localTime(int64_t seconds, struct tm* out)
{
    if (!out)
        return EINVAL;
    const time_t value = static_cast<time_t>(seconds);
    return localtime_r(&value, out) ? 0 : errno;
}

int format(char* buffer, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int wanted = std::vsnprintf(buffer, FormatBufferSize, fmt, args);
    va_end(args);
    if (wanted < 0)
        return 0;
    // vsnprintf reports the untruncated length, so a 300-character result returns 255, the count
    // that fit before the terminating NUL.
    return wanted < static_cast<int>(FormatBufferSize) ? wanted : static_cast<int>(FormatBufferSize) - 1;
}

} // namespace TimeUtil
