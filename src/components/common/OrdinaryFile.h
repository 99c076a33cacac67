#pragma once

#include <cstdint>
#include <string>

// Opening a file someone else named, to read it whole, so that the read cannot hold its thread
// without bound: only a regular file on an ordinary file system opens (not a folder, device,
// named pipe or socket, nothing under /proc, /sys and the kernel's other file systems), the open
// never waits (a named pipe without a writer would), and the size at opening is the most a
// reader should take, however the file grows. Any thread; no state.

enum class LastLink { Followed, Refused };

// The reasons of a refusal by this rule; any other reason is the system's text for a failed open.
constexpr const char* ReasonLink = "a link";
constexpr const char* ReasonNotRegular = "not a regular file";
constexpr const char* ReasonKernelFileSystem = "not on an ordinary file system";

// The descriptor, for reading (close it), with the file's size; -1 with the reason otherwise.
// `nativePath` is in the native 8-bit encoding of file paths. With LastLink::Refused a link as
// the path's last part does not open (ReasonLink); links among its folders are followed.
int openOrdinaryFile(const std::string& nativePath, int64_t& size, std::string& reason,
                     LastLink lastLink = LastLink::Followed);
