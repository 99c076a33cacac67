#pragma once

#include <QString>
#include <QStringList>

// Files a page names to send or delete. A page reaches the files inside the public root and the
// app's data root, and in the screenshot folder only the pictures grabWindow wrote there, as the
// shell's screenshot record holds them (ScreenShotFolder.h, ScreenShotRecord.h). Paths are resolved
// (links included) and compared by path components (PathConfinement.h), so a sibling folder whose
// name begins with an allowed one's is outside. Does not: delete a folder, or follow a relative
// path. GUI thread (page slots; uploadFile checks its file there, before it posts the upload).

// The public root and, when it exists, the app's data root, as they are named (not resolved).
QStringList appFolderRoots();

// Whether the path, whose folders are resolved (PathConfinement.h; its last component is taken
// as it is, a link not followed), is one a page may reach (see above). The path is compared as
// it is, never resolved again: the caller acts on what this judged (PathConfinement.h).
bool isInAppFolders(const QString& resolvedPath);

// True when nothing is at the path or the file there was deleted; false for an empty or
// relative path, a folder, a path outside those folders, or a failed deletion (logged). The
// folders on the way are resolved, the file itself is not: a link is deleted as a link, its
// target stays. The file's folder, once judged, is opened once (never through a link in its
// place) and the file is deleted by its name in that open folder, only while the open folder
// still lies where it was judged: a folder of the path swapped for a link meanwhile answers false
// with nothing deleted. A deleted file leaves the screenshot record.
bool deleteFileInAppFolders(const QString& path);
