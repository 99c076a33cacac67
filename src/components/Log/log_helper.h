#pragma once

#include <string>

// Diagnostics over glog. Messages go to standard output (each ending with a line end, added
// when the message has none), to standard error and to glog files named "LOG_..." in a folder
// named by the local date (YYYYMMDD) under the folder given to InitLog, later ChangeAppLogDir.
//
// WARNING and ERROR messages are in the file on disk when their call returns (the file is
// flushed, earlier INFO lines with it); INFO lines keep glog's buffering (up to 30 seconds).
// ShutdownLog writes out what is buffered.
//
// The log calls may come from any thread. Formats are printf formats: outside text is always
// an argument, never the format. A message longer than MaxLogMessageBytes is cut, never refused.
// Before InitLog and after ShutdownLog a call only echoes to standard output (no glog file is
// created). InitLog, ChangeAppLogDir and ShutdownLog belong to start-up and shut-down.

constexpr size_t LogBufferBytes = 10240;
constexpr size_t MaxLogMessageBytes = LogBufferBytes - 1;

// `folder` is a native 8-bit path ending with a separator.
void InitLog(std::string folder);
void ChangeAppLogDir(std::string folder);

std::string LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ShutdownLog();

// A secret as it may appear in a log line or on standard output: its first characters (at most
// 4, never more than half) and its length, e.g. "abcd***(36)".
std::string maskSecret(const std::string& secret);
