/*
 * Converts text between wide, ANSI and UTF-8 forms through the platform code-page helpers, makes
 * malloc'd copies of text, and rounds halves away from zero. A null input or a failed conversion
 * gives an empty result. Utf8ToAnsi goes through wide text and then WideToMultiByte.
 */
#include "TICText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"
#include "common/StringUtil.h"

std::string WideToMultiByte(const std::wstring& text, unsigned codePage) {
    std::string out;
    // An empty wide text returns "" without calling the platform helper.
    if (text.empty() || !platform::wideToMultiByte(text, codePage, out)) {
        return std::string();
    }
    return out;
}

std::wstring AnsiToWString(const char* text) {
    std::wstring wide;
    if (text == nullptr || !platform::multiByteToWide(std::string(text), platform::CodePageAnsi, wide)) {
        return std::wstring();
    }
    return wide;
}

std::string Utf8ToAnsi(const char* text) {
    std::wstring wide;
    if (text == nullptr || !platform::multiByteToWide(std::string(text), platform::CodePageUtf8, wide)) {
        return std::string();
    }
    return WideToMultiByte(wide, platform::CodePageAnsi);
}

char* DuplicateText(const char* text) {
    // Null is copied as "", so the caller gets a terminated buffer, or null only when malloc
    // fails.
    const char* source = text != nullptr ? text : "";
    const size_t size = std::strlen(source) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, source, size);
    }
    return copy;
}

char* DuplicateText(const std::string& text) { return DuplicateText(text.c_str()); }

// For example, 2.5 gives floor(3.0) = 3, and -2.5 gives ceil(-3.0) = -3.
double RoundHalfAwayFromZero(double x) { return x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

std::wstring WideText(const wchar_t* text) {
    if (text == nullptr) {
        return std::wstring();
    }
    // Copied as it is (a leading U+FEFF too); the conversions that follow check each unit.
    return std::wstring(text);
}

std::string AnsiTextToUtf8(const char* text) { return text != nullptr ? AnsiToUtf8(std::string(text)) : std::string(); }
