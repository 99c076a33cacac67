#pragma once

#include <cstdio>
#include <string>

// The bytes of `text` as hex pairs, each followed by a space: for a failure message about bytes
// that do not print.
inline std::string hexBytes(const std::string& text)
{
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02X ", c);
        out += byte;
    }
    return out;
}
