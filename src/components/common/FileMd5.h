#pragma once

#include <QString>

#include <string>

// The MD5 digest of a file's bytes as 32 lowercase hex digits, read in 1 MiB pieces so memory
// stays flat whatever the file's size. Only a regular file on an ordinary file system is read,
// and no further than its size when opened (OrdinaryFile.h), so no file holds the reader without
// bound. "" for anything else (a folder, a missing path, a named pipe, a device, a file under
// /proc or /sys, a read error). Any thread; nothing is shared.
std::string fileMd5(const QString& path);
