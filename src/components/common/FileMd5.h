#pragma once

#include <QString>

#include <string>

// The MD5 digest of a file's bytes as 32 lowercase hex digits, read in 1 MiB pieces so memory
// stays flat whatever the file's size. "" for anything that is not a readable regular file
// (a folder, a missing path, a read error). Any thread; nothing is shared.
std::string fileMd5(const QString& path);
