#pragma once

#include <QString>

// Where screenshots are kept, from the custom data of the cache database (section "ScreenShot"):
// "Dir" (the user's picture folder when empty) followed by "/" and the page's "FolderName".
// Any page may write that custom data, so it never widens what a page reaches: "/", the home
// folder, a folder above it or above the public root is never a screenshot folder (such a "Dir"
// counts as none), and of the folder's files a page reaches only the pictures grabWindow wrote,
// as the shell's own record holds them (ScreenShotRecord.h), never by the shape of a name.
// Does not: create the folder or write anything. GUI thread (page slots).

// The folder as text; "" when "FolderName" is not one plain component (a slash, "." or ".."), or
// when even the picture folder with it is one that never serves.
QString screenShotFolder();

// Whether the resolved path (PathConfinement.h) names a picture grabWindow wrote: one the app's
// screenshot record holds, named as grabWindow names them (the local time as 14 digits, ".png"
// or ".jpg"), a regular file (not a link) directly in the screenshot folder. The path's folder is
// compared as it is, never resolved again.
bool isScreenShotPicture(const QString& resolvedPath);
