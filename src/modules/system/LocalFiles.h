#pragma once

#include <QString>

// Deleting a file a page names. Only files in the public root, the app's data root or the
// screenshot folder may go; the folders on the way are resolved (links included) before that is
// checked, the file itself is not: a link is deleted as a link, its target stays.
// Does not: delete a folder, or follow a relative path. GUI thread (page slots).

// True when nothing is at the path or the file there was deleted; false for an empty or
// relative path, a folder, a path outside those folders, or a failed deletion (logged).
bool deleteFileInAppFolders(const QString& path);
