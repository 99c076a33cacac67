#pragma once

#include <cstdint>

// A new random 128-bit identifier in the layout of a Windows GUID (RFC 4122 version 4).
// Thread-safe; never fails (falls back to a weaker source if the kernel's is unavailable).
namespace platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

Guid newGuid();

} // namespace platform
