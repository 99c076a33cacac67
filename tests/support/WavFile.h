#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Writes a silent PCM WAV file (mono, 8000 Hz, 16 bit) of the given length, for the music tests.
inline bool writeSilentWav(const std::string& path, int durationMs) {
    const uint32_t byteRate = 8000 * 2;
    const uint32_t dataSize = byteRate * static_cast<uint32_t>(durationMs) / 1000;
    std::ofstream file(path, std::ios::binary);
    auto u32 = [&file](uint32_t v) {
        const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        file.write(bytes, 4);
    };
    auto u16 = [&file](uint16_t v) {
        const char bytes[2] = {char(v), char(v >> 8)};
        file.write(bytes, 2);
    };
    file.write("RIFF", 4);
    u32(36 + dataSize);
    file.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(8000);
    u32(byteRate);
    u16(2);
    u16(16);
    file.write("data", 4);
    u32(dataSize);
    file.write(std::string(dataSize, '\0').data(), dataSize);
    return static_cast<bool>(file);
}
