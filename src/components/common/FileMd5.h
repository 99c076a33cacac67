#pragma once

#include <QString>

#include <cstdint>
#include <string>

// The MD5 digest of a file's bytes as 32 lowercase hex digits, read in 1 MiB pieces so memory
// stays flat whatever the file's size. Only a regular file on an ordinary file system is read,
// and no further than its size when opened (OrdinaryFile.h), so no file holds the reader without
// bound. "" for anything else (a folder, a missing path, a named pipe, a device, a file under
// /proc or /sys, a read error). Any thread; nothing is shared.
std::string fileMd5(const QString& path);

// The digest of the next `size` bytes of an open file, read from its current offset (of fewer
// when the file ends first): bytes added to the file meanwhile are left out. "" on a read error.
// The descriptor stays open. Any thread.
std::string md5OfOpenFile(int descriptor, int64_t size);
