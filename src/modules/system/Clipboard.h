#pragma once

#include <QString>

#include <functional>

// Pasting from the system clipboard for pages: HTML and plain text are answered as they are; a
// copied image (saved as a PNG in the image folder, which keeps it) or one copied local file of
// at most 2 MiB is uploaded to object storage with credentials asked of the server, and its
// address is answered. The answer is (type, content) with type "html", "text", "url", "error" or
// "unknown".
//
// Guarantees: exactly one answer per paste. Everything but an upload is answered on the calling
// thread before pasteFromClipboard returns; an upload's answer comes later, on the task pool,
// where the upload runs in its turn, one upload at a time (Uploads.h), never on an HTTP worker:
// its credentials are asked of the server when that turn comes, so that they are fresh however
// long the uploads before it ran (the request ends within its bound, ServerApi.h; a failure is
// answered "error" with its text). The figure logged is the share of the file the server took. Only a regular, non-empty
// file is uploaded; an image that cannot be saved is answered ("error", "图片保存失败") and asks
// nothing of the server. Two images within one second get "<seconds>.png" and "<seconds>_1.png".
// Does not: log the clipboard's text or HTML (it may hold a password; logs are uploaded): the
// answer log line shows them by length only.
// Threads: pasteFromClipboard on the GUI thread; logClipboardAnswer on any thread.

using ClipboardAnswer = std::function<void(const QString& type, const QString& content)>;

void pasteFromClipboard(const ClipboardAnswer& answer);

// The INFO line "getClipboard:<type> <content>", with text and HTML given by length only.
void logClipboardAnswer(const QString& type, const QString& content);
