#include "Guid.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <sys/random.h>

namespace platform {

namespace {

void fillRandom(uint8_t* bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == length)
        return;
    // Only reached on kernels without getrandom: still unique enough for device identifiers.
    std::random_device device;
    std::mt19937_64 engine(device() ^ static_cast<uint64_t>(
                               std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    for (; done < length; ++done)
        bytes[done] = static_cast<uint8_t>(engine());
}

} // namespace

Guid newGuid()
{
    uint8_t raw[16];
    fillRandom(raw, sizeof raw);
    raw[6] = static_cast<uint8_t>((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = static_cast<uint8_t>((raw[8] & 0x3F) | 0x80); // RFC 4122 variant

    Guid guid;
    guid.data1 = (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) | raw[3];
    guid.data2 = static_cast<uint16_t>((raw[4] << 8) | raw[5]);
    guid.data3 = static_cast<uint16_t>((raw[6] << 8) | raw[7]);
    for (int i = 0; i < 8; ++i)
        guid.data4[i] = raw[8 + i];
    return guid;
}

} // namespace platform
