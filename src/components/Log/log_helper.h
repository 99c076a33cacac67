#pragma once

#include <string>

// Diagnostics over glog. Messages go to standard output (each ending with a line end, added
// when the message has none, and written out at once), to glog files named "LOG_..." in a folder
// named by the local date (YYYYMMDD) under the folder given to InitLog, later ChangeAppLogDir, and
// from WARNING up also to standard error (glog's own copy).
//
// WARNING and ERROR messages are in the file on disk when their call returns (the file is
// flushed, earlier INFO lines with it); INFO lines keep glog's buffering (up to 30 seconds).
// ShutdownLog writes out what is buffered.
//
// The log calls may come from any thread. Formats are printf formats, made by the C library's
// vsnprintf (every directive as printf, %m included): outside text is always an argument, never
// the format. One call writes one line of its own: in the whole message, format and arguments
// alike, line breaks and other control characters are written escaped ("\n", "\r", "\t", "\xNN";
// C1 controls and U+2028/U+2029 as "\uNNNN"), except one line break that ends it, and so is every
// byte that is not part of a well-formed UTF-8 sequence ("\xNN": a lone or stray byte, an overlong
// form, a surrogate, past U+10FFFF), so what is written is valid UTF-8. Nothing else is escaped, a
// backslash included, so an argument that holds "\n" as two characters reads the same as an
// escaped line break. Nothing is ever stored through a %n: a format that has one is logged as
// text, with a note, and no argument is read. A message is formatted into LogBufferBytes and the
// escaped text cut to MaxLogMessageBytes, never refused: a longer argument takes no more memory
// than that, and the cut falls between escapes and between UTF-8 sequences, never inside one. A
// message vsnprintf cannot make (a wide character the locale cannot write) is logged as its format.
// Before InitLog and after ShutdownLog a call only echoes to standard output (no glog file is
// created). InitLog, ChangeAppLogDir and ShutdownLog belong to start-up and shut-down.

constexpr size_t LogBufferBytes = 10240;
constexpr size_t MaxLogMessageBytes = LogBufferBytes - 1;

// `folder` is a native 8-bit path ending with a separator.
void InitLog(std::string folder);
void ChangeAppLogDir(std::string folder);

std::string LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One INFO message of the program's own multi-line text (styled JSON our writer made), written with
// its line breaks; its other control characters are escaped, and it is cut as above. Never outside
// text: a page's, a peer's or a server's text goes through a %s argument of LogInfo.
std::string LogInfoLines(const std::string& ownText);

// One line on standard output only, never in a glog file nor on standard error: the program's
// own progress lines that have always been printed. The message is made as a log message is
// (printf format, outside text only as an argument, everything escaped but a final line break,
// cut, %n refused), a line end added when it has none, and written in one write, flushed at once,
// so lines from several threads do not mix. Any thread. Returns the text as LogInfo does.
std::string PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text as a log call writes an argument's text: control characters escaped, line breaks too,
// and every byte that is not part of well-formed UTF-8. Not cut.
std::string escapedForLog(const std::string& text);

void ShutdownLog();

// A secret as it may appear in a log line or on standard output: its first characters (at most
// 4, never more than half) and its length, e.g. "abcd***(36)".
std::string maskSecret(const std::string& secret);
