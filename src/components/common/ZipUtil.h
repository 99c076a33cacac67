#pragma once

#include <cstdint>
#include <map>
#include <string>

// Packs files into a zip archive over libzip, each under the entry name the caller chooses.
//
// Guarantees: on 0 the archive at the path holds exactly the files that could be read, under
// their entry names in key order, byte-identical, replacing any file that was there; on -1
// nothing new is left at the path (libzip writes a temporary file beside it and renames it only
// when the archive is complete) and the failure text says why. Files that cannot be read are
// left out, with a warning in the log.
// Does not: keep the archive open, hold any state between calls, or encrypt.
// Synchronous; any thread (each call owns its archive). Holds every file's content in memory
// while the archive is written.
namespace ZipUtil {

// `zipPath` and the file paths are native 8-bit paths; entry names are taken as ANSI text and
// stored as UTF-8. `failure` (may be null) receives a static text on -1: "无文件" for an
// empty map, "没有可读取的文件" when no file could be read (libzip writes no archive without
// entries), "无法写入压缩文件" when the archive could not be created or written (the log has
// libzip's reason).
int32_t packFiles(const std::string& zipPath, std::map<std::string, std::string> files,
                  const char** failure);

} // namespace ZipUtil
