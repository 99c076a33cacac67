#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Local date and time stamps for folder and file names, and the Unix time for signed requests.
// Reentrant; any thread.
namespace TimeUtil {

constexpr size_t FormatBufferSize = 256;

// Local date as YYYYMMDD.
std::string dateString();
// Local date and time as YYYYMMDDhhmmss.
std::string dateTimeString();
// Seconds since 1970-01-01 UTC.
int64_t now();
// Local calendar time of `seconds`; 0 on success, an errno value otherwise.
int localTime(int64_t seconds, struct tm* out);
// printf into a buffer of FormatBufferSize bytes; the count of characters written (cut to fit).
int format(char* buffer, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace TimeUtil
