#pragma once

#include <string>

// Conversions between 8-bit text in a numbered code page and wide text, standing in for the
// Windows MultiByteToWideChar / WideCharToMultiByte pair. Code page 0 ("ANSI") is the native
// 8-bit encoding of this system, which is UTF-8 on Linux; 65001 is UTF-8; 936 is GBK.
// Bytes that are invalid in the code page become U+FFFD, as the Windows calls substitute them.
// A leading U+FEFF is converted as the character it is in both directions, as on Windows.
// Reentrant; any thread.
namespace platform {

constexpr unsigned CodePageAnsi = 0;
constexpr unsigned CodePageGbk = 936;
constexpr unsigned CodePageUtf8 = 65001;

// False when the code page is unknown here; `out` is then left empty.
bool multiByteToWide(const std::string& text, unsigned codePage, std::wstring& out);
bool wideToMultiByte(const std::wstring& text, unsigned codePage, std::string& out);

} // namespace platform
