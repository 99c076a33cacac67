#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <string>

// Folder and file helpers: recursive listing, deletion, emptying and sizes.
//
// Guarantees: the walks skip hidden entries (names starting with a dot) and system entries
// (fifos, sockets, devices, broken links), and never follow a symbolic link found inside the
// folder: a link is removed as a link, its target left alone, and a link to a folder is not
// descended into. The folder named by the caller is taken as given, except that removeDir on a
// link removes only the link. An empty or relative folder is refused, with a log line.
// Listing order is fixed: a folder's own files by name, then each sub-folder by name.
// Does not: report why a deletion failed beyond the answer and the log, or lock anything.
// Stateless and reentrant; any thread.
namespace FileUtil {

// Appends the absolute path of every file under `folder` whose suffix (the text after the last
// dot, without the dot) is in `suffixes`, compared case-sensitively; every file when
// `suffixes` is empty.
void listFilesBySuffix(const QString& folder, QStringList& files, const QStringList& suffixes = QStringList());

// Every file that listFilesBySuffix finds, from file name to absolute path, both native 8-bit
// text; when two files share a name the first one found stays.
std::map<std::string, std::string> mapFileNames(const QString& folder);

// Deletes the folder and everything in it. True when the folder is gone or never existed;
// false when something (a hidden or system entry, a failed deletion) kept it.
bool removeDir(const QString& folder);

// Deletes everything in the folder and keeps the folder. False only for a refused folder.
bool clearDirContents(const QString& folder);

// Deletes every file found under the folder, in sub-folders too; the folders stay.
void deleteFiles(const QString& folder);

// True when nothing is at the path; otherwise deletes the file (or link) there and answers
// whether that worked. A folder at the path is not deleted: false.
bool removeFileIfExists(const QString& path);

// The same for `name` (native 8-bit) in the open folder `folder` (AT_FDCWD: name is a path), so
// that a folder judged once is not walked again by name; the log lines name `shown`.
bool removeFileIfExistsAt(int folder, const std::string& name, const QString& shown);

// Bytes held by the folder's files and, recursively, its sub-folders' files; links count
// nothing. INT_MAX when the total does not fit.
int dirSize(const QString& folder);

} // namespace FileUtil
