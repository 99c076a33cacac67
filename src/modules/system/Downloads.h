#pragma once

#include <QString>

#include <functional>

// Downloads into the app's download folder (or the public root while no data root exists), or
// into a folder the user chooses.
//
// Guarantees: a file is saved only under the last component of its name ("/" and "\\" both
// separate), never outside the folder; a transfer succeeds only when it completed (libcurl 0)
// with HTTP status 200, and a failed one leaves no file under the final name.
// Does not: retry, time out a transfer that still moves, or keep a file that an asynchronous
// download replaces when that download then fails (the earlier file is deleted first).
// downloadFileSync runs the whole transfer on the calling thread. downloadFileAsync must be
// called on the GUI thread (it may show the folder dialog); its callbacks run on an HTTP client
// worker thread, or on the calling thread before it returns when no transfer starts.

// True when `url` was saved as `fileName` in the download folder with HTTP status 200. An
// earlier file of that name is replaced only by a complete download.
bool downloadFileSync(const QString& url, const QString& fileName, const std::function<void(int)>& progress);

using DownloadProgress = std::function<void(const QString& userData, int percent)>;
using DownloadResult = std::function<void(const QString& userData, const QString& localPath)>;

// Starts downloading `url` and returns. The name is `fileName`, or when that is empty the last
// part of the URL. `progress` gets each new percentage: one last percentage is shared by every
// download in flight, a report repeating it is dropped, and each completion sets it back to 0.
// `result` gets the local path once the file is complete, "" otherwise, also at once when no
// usable name is left or the folder choice was cancelled. An empty URL starts nothing and calls
// nothing.
void downloadFileAsync(const QString& url, const QString& fileName, bool chooseFile, const QString& userData,
                       DownloadProgress progress, DownloadResult result);
