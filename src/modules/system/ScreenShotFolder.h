#pragma once

#include <QString>

// Where screenshots are kept, from the custom data of the cache database (section "ScreenShot"):
// "Dir" (the user's picture folder when empty) followed by "/" and the page's "FolderName".
// Does not: create the folder or write anything. GUI thread (page slots).

// The folder as text, "" when "FolderName" is not one plain component (a slash, "." or "..").
QString screenShotFolder();
