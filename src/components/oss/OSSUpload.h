#pragma once

#include "common/GlobalData.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace components_oss {

// Uploads one local file to object storage with temporary credentials: one signed HTTP PUT of
// the whole file to "<bucket>.<endpoint host>", under a key made of the credentials' prefix, a
// folder chosen by the file's extension, the local date-time stamp and the extension.
//
// Guarantees: never throws; every failure (unreadable file, bad credentials, transfer error,
// refusal by the service) comes back as false with a failure text. TLS peer and host-name
// verification are always on. The access key secret, the security token and the signature never
// reach a log or standard output in the clear. No two uploads of this process get the same
// stamp: an upload within the second of the previous one waits into the next second.
// An upload ends, false, when its connection is not up within 30 s; when, from then on, the
// server has taken (acknowledged) less than 32 KiB of the file in the last 90 s while it is being
// sent (looked at each time libcurl reports progress, at least about once a second: a server that
// stops taking is cut within about 93 s of the last bytes it took); when its answer is not
// complete within 15 s after it took the whole file, plus the time a server reading 2 KiB/s would
// still need for what it took faster than that (at most 90 s more); and at once when the file
// ends before the size it had at opening (nothing after that size is ever sent). Only what the
// server acknowledged counts, never what waits in libcurl's or the system's buffers. A server whose application reads a steady
// 2 KiB/s through the system's receive buffer (128 KiB here) completes whatever the file's size,
// over https too, where its acknowledgements come in steps about a minute apart (its window opens
// again only once it has read what its buffer held).
// Does not: retry, resume, split large files into parts, or look at the credentials' expiry.
// Threads: Upload blocks its caller for the whole transfer (a worker, never the GUI thread); any
// number of threads may upload at once. contentTypeOf and objectAddress are pure; any thread.
//
// Only https endpoints (or none named: https): an "http://" endpoint is refused before anything
// is read or sent, unless [Oss] AllowLoopbackHttp is "1" and the connection goes to this machine
// (the endpoint's host, or ConnectTo's, is localhost, 127.x.x.x or ::1).
//
// Deployment settings read: [Tls] CaFile (an extra CA bundle), [Oss] ConnectTo ("host:port":
// every upload connects there instead, while the host name, TLS name check and signature stay
// those of the bucket's host; for test stand-ins), [Oss] AllowLoopbackHttp ("1": plain http to a
// stand-in on this machine; tests and local stand-ins only).
class OSSUpload {
public:
    // The transfer-progress function: bytes of the file the server took since the last report,
    // bytes it took so far, total bytes, user data (always null). Called on the uploading thread
    // each time the server is seen to have taken more (acknowledged, never what waits in the
    // buffers), and once with the rest when it answers success; so the total is reached only once
    // the server has the whole file. Nothing is reported while the total is 0.
    using ProgressCallback = std::function<void(size_t increment, int64_t transferred, int64_t total, void* userData)>;

    // With credentials the server issued: the key carries `userId` and "/" after the folder,
    // except in the "/EXE/" folder; other files go to "/Log/Windows/". On failure `result`
    // receives "上传失败：code<code>,message:<message>,request_id:<id>".
    // `localPath` is in the native 8-bit encoding of file paths; `result` may be null.
    static bool Upload(const OssConfig& config, const std::string& localPath, const std::string& userId,
                       std::string* result, const ProgressCallback& progress);

    // With credentials the page supplied: no user id; other files go to "/Log/". On failure
    // `result` receives "upload fail:code<code>,message:<message>,request_id:<id>".
    static bool Upload(const OssConfig& config, const std::string& localPath, std::string* result,
                       const ProgressCallback& progress);

    // The same as the page-credential variant, sending the first `size` bytes of a file the caller
    // opened for reading, from its start whatever the descriptor's position (it is left where it
    // was, and open): the caller judges what it opened and may send it again. `fileName` (native
    // encoding) gives the extension and the name in the log and the failure text.
    static bool Upload(const OssConfig& config, int descriptor, int64_t size, const std::string& fileName,
                       std::string* result, const ProgressCallback& progress);

    // Why an upload to this endpoint is refused (the scheme rule above); "" when it is not.
    static std::string endpointProblem(const std::string& endPoint);

    // The content type for a lower-case extension; "application/octet-stream" when unknown.
    static std::string contentTypeOf(const std::string& extension);

    // The object's public address: `endPoint` with its first "https://" (else its first
    // "http://") replaced by that scheme and "<bucket>.", then "/" and the key; an endpoint
    // without a scheme gets "https://<bucket>." in front.
    static std::string objectAddress(const std::string& endPoint, const std::string& bucket, const std::string& key);
};

} // namespace components_oss
