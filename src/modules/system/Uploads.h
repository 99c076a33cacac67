#pragma once

#include <QString>

#include <functional>

// Sending a file, or the program's logs packed into archives, to object storage for the
// "SystemUtil" page module.
//
// Guarantees: every call answers through its result function exactly once, except a refused
// uploadLogsWithCredentials, which answers nothing. Each task works with its own copy of the
// credentials, so a later call that stores others does not change an upload under way. An archive
// holds the logs once: the log archive lists every file of the data root but the archives of log
// uploads (log.zip, global.zip, those in Temp/), and the public log folder as the global.zip the
// same task has just written. Archives are written whole or not at all (the archive writers'
// guarantees). A log upload packs in its own turn on the pool, never before: however many calls
// wait, none holds an archive meanwhile. uploadGlobalLogs writes its archive under a name of its
// own in Temp/, asks for its credentials in its turn too, so that they are fresh, and deletes the
// archive when done; removeAbandonedArchives deletes those a process that ended left. The progress
// figure is the share of the file the server took (OSSUpload.h); one call's figure never goes back.
// The busy mark of uploadLogsWithCredentials is cleared however its task ends, a throw included.
// Secrets go into no log line here.
// The credentials request of uploadGlobalLogs ends within its bound (ServerApi.h); past it the
// call answers false with the request's failure text.
// Does not: retry anything but the one attempt of uploadFileWithCredentials.
// Threads: the page slots make the three calls on the GUI thread (uploadFileWithCredentials
// checks its file there, LocalFiles.h); they return once their task is posted to the task pool,
// or at once with a refusal. Every upload runs as a task of the pool, which runs one task at a
// time: one upload at a time, the others and the pool's other tasks waiting their turn in order;
// none runs on an HTTP client worker (the credentials request of uploadGlobalLogs is waited for
// on the pool worker). The callbacks run on a pool worker; a refusal of
// uploadFileWithCredentials on the calling thread.

namespace ostrel_lumio {
class SystemUtilInterface;
}

namespace Uploads {

struct PageCallbacks {
    std::function<void(int percent)> progress;
    std::function<void(bool success, QString text)> result;
};

// Callbacks that emit the module's onUploadLogProgress and onUploadLogSucc through a queued call
// on the GUI thread, in the order they were called, and nothing once the module is gone. With a
// `resultLine` (a literal format taking "成功" or "失败" and the text) the result is also logged
// at INFO.
PageCallbacks moduleCallbacks(ostrel_lumio::SystemUtilInterface* module, const char* resultLine);

// Stores the page's credentials (JSON text) as those in use and uploads the file with them; a
// failed upload is tried once more, only while the open file still holds the size it had when
// opened (otherwise the first attempt's failure is the answer). Each attempt, and each log upload,
// ends within the progress bound of OSSUpload.h, so the pool's later tasks run. A path where
// nothing is answers (false, "temp folder access denied"). Only a regular file a page may reach
// (LocalFiles.h: the public root, the data root, the pictures of the screenshot folder; links
// followed) goes, and only to an endpoint OSSUpload accepts (https): anything else is answered at
// once with the reason, with nothing stored or sent. The task opens the file the check found once,
// never through a link put in its place since, and sends each attempt from that open file, only
// while it is still a regular file at the path the check found (a folder swapped for a link is
// refused); otherwise it answers false with the reason, nothing sent. Nothing is copied into Temp/:
// the open file needs no copy.
void uploadFileWithCredentials(const QString& ossInfo, const QString& filePath, PageCallbacks callbacks);

// Packs global.zip (the public log folder) and log.zip (the data root and that global.zip), uploads
// log.zip with the page's credentials and deletes both archives. False, with nothing stored or started, while the
// work of an earlier call is under way.
bool uploadLogsWithCredentials(const QString& ossInfo, PageCallbacks callbacks);

// Packs both archives, asks the server for credentials and uploads the log archive with them.
// global.zip stays in the data root.
void uploadGlobalLogs(PageCallbacks callbacks);

// Deletes the log archives in Temp/ that no running process holds: those of processes that ended
// (killed, or ended with uploads still queued) and those of earlier builds. For the start-up,
// once the data root is known; any thread.
void removeAbandonedArchives();

} // namespace Uploads
