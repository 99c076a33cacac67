#pragma once

// Text conversions shared by the exported classroom functions and the listener adapters.
//
// Wide texts are wchar_t (32 bits here) and go through QString only; "ANSI" is the native 8-bit
// encoding, UTF-8, so every ANSI conversion is a checked copy in which invalid bytes become
// U+FFFD. A leading U+FEFF (EF BB BF) is a character like any other and survives every
// conversion. A null text acts as "". Nothing here keeps state; any thread.

#include <string>

// The wide text in a code page (0 ANSI, 65001 UTF-8, 936 GBK), without a terminator; the empty
// string when nothing converts.
std::string WideToMultiByte(const std::wstring& text, unsigned codePage);

// ANSI text up to its NUL to wide text; a byte-order mark is kept.
std::wstring AnsiToWString(const char* text);

// UTF-8 text up to its NUL to ANSI.
std::string Utf8ToAnsi(const char* text);

// A malloc'd copy of the text up to its NUL, for a receiver that releases it with free.
char* DuplicateText(const char* text);
char* DuplicateText(const std::string& text);

// floor(x + 0.5) above zero, ceil(x - 0.5) otherwise.
double RoundHalfAwayFromZero(double x);

// The wide text up to its terminator.
std::wstring WideText(const wchar_t* text);

// ANSI text to UTF-8, the form the IM service and TRTC take.
std::string AnsiTextToUtf8(const char* text);
