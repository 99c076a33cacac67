#pragma once

#include <fstream>
#include <sstream>
#include <string>

// A file's bytes as they stand; empty when it is missing or unreadable.
inline std::string fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Replaces a file's bytes (a fixture the test plants).
inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
