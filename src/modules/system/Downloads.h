#pragma once

#include <QString>

#include <functional>

// Downloads into the app's download folder (or the public root while no data root exists).
// downloadFileSync runs the whole transfer on the calling thread.

// True when `url` was saved as `fileName` in the download folder with HTTP status 200. An
// earlier file of that name is replaced only by a complete download.
bool downloadFileSync(const QString& url, const QString& fileName, const std::function<void(int)>& progress);
