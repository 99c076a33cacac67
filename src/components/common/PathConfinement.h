#pragma once

#include <QString>
#include <QStringList>

// Whether a path someone else chose lies inside a folder. Paths are first resolved as the file
// system sees them (absolute, links followed, "." and ".." gone), then compared component by
// component: "<folder>-other/" or "<folder>2/" beside a folder is never inside it.
// A path is judged once: a caller that acts on a path resolves it once and judges that answer
// (or the kernel's name of what it opened) with liesInsideAny, never by resolving it again, since
// two walks of one text may meet different files (a folder exchanged for a link between them).
// Does not: keep an answer true afterwards (a folder may be replaced by a link later), or look
// at what kind of file the path names beyond what resolving it needs. Any thread; no state.
namespace PathConfinement {

// The path resolved. A path that does not exist (yet) has its longest existing beginning
// resolved and the rest appended as plain names, except that a link whose target does not exist
// is followed: its target text, taken from the link's folder, is resolved by the same rule, so
// the answer is where a file created through the link would land. "" for an empty or relative
// path, for one that climbs ("..") out of a folder that does not exist, for one that goes on
// below something other than a folder ("file/", "file/.", "file/x"), for one that meets more
// than 40 links in all, those followed to a missing target included (a loop, or chains that
// together pass the system's own limit), and for one of PATH_MAX bytes or more, or whose answer
// would be: these name nothing the system can open or create. "" too for a path through any link
// of procfs ("/proc/self" itself, a process's root, working folder, program, open or mapped files:
// FileSystems.h): the walk cannot tell those whose text is not where the kernel goes. The path
// is read as asSystemReads() cuts it.
// Cost: the path is walked as the system walks it, one name at a time from an open folder, each
// link replaced by its text. Each name met costs one look-up in an open folder and at most one
// folder opened or one link read (its folder's file system asked first); the names met are those
// of the path and of at most 40 link texts, each under PATH_MAX bytes: at most 41 x 2048 names,
// whatever the links hold. The walk holds at most two descriptors, for the call's time.
QString resolved(const QString& path);

// The path up to its first NUL: all of it the system reads, so all a caller may judge or act on.
QString asSystemReads(const QString& path);

// Whether `path` is `folder` itself or lies below it; both are resolved here. False when either
// resolves to "".
bool isInside(const QString& path, const QString& folder);

// Whether a path already judged lies inside at least one of the folders (is one of them or lies
// below it), or below one (inside it and not the folder itself): an answer of resolved() or the
// kernel's name of an open file or folder (OpenFiles.h), compared as it is, never resolved again;
// the folders are resolved here. False for "", a relative path, or one holding a "." or ".."
// component.
bool liesInsideAny(const QString& resolvedPath, const QStringList& folders);
bool liesBelowAny(const QString& resolvedPath, const QStringList& folders);

} // namespace PathConfinement
