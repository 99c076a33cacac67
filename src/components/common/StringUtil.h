#pragma once

#include <QString>

#include <cstdint>
#include <string>

// Moving text between the encodings the shell meets. None of these keep state; any thread.
//
// On this Linux build the file system, INI files, process names and plugins take the native
// 8-bit encoding (UTF-8): use toNativeStdString for those. toGbkStdString really produces GBK
// and is kept for the places that must hand GBK bytes to a peer.

// QString to GBK bytes; characters GBK cannot hold come out as Qt's GBK codec renders them.
std::string toGbkStdString(const QString& text);

// QString to the native 8-bit encoding of file paths and INI files (UTF-8 here).
std::string toNativeStdString(const QString& text);

// "ANSI" (the native 8-bit code page) to UTF-8, up to the first NUL.
std::string AnsiToUtf8(const std::string& text);

// True when the bytes are well-formed multi-byte sequences and at least one byte is >= 0x80.
// Pure ASCII (and the empty text) is false; overlong forms and out-of-range code points pass.
bool IsUtf8(const char* bytes, uint64_t length);

// Narrow text in a code page (0 = ANSI, 65001 = UTF-8, 936 = GBK) to wide text, the whole
// stored length including embedded NULs; one leading byte-order mark is dropped. An unknown
// code page or an empty text gives the empty string.
std::wstring MultiByteToWString(const std::string& text, unsigned codePage);
