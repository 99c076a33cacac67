#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>

// Packs files into a zip archive with Qt's zip writer, each under its own path as entry name.
//
// Guarantees: on 0 the archive at the path holds every listed file that exists and could be
// read, in key order, byte-identical, replacing any file that was there (an archive without
// entries when none could be read); on -1 the failure is logged and nothing new is left at the
// path: the archive is built in memory and replaces the file through AtomicFile, so a killed
// write leaves the old archive whole.
// Missing files are skipped; files that exist but cannot be read are skipped with a warning.
// Does not: keep state between calls or take the map's keys into account.
// Synchronous; any thread (each call owns its writer). Holds every file and the archive in memory.
namespace LogZip {

// The map's values are UTF-8 file paths; its keys are not used.
int32_t zipFiles(const QString& zipPath, std::map<std::string, std::string> files);

} // namespace LogZip
