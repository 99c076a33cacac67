#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// MD5 message digest (RFC 1321) rendered as 32 lower-case hex characters.
//
// Input may be fed in any number of update() calls; hexdigest() may be called
// at any point and leaves the object able to take more input, so a later
// hexdigest() covers everything fed so far. Not a security primitive: used for
// checksums and request signatures only.
//
// An instance is not synchronised; use it from one thread at a time.
class MD5
{
public:
    explicit MD5(const std::string& text);

    void update(const unsigned char* data, size_t length);
    void update(const char* data, size_t length);

    std::string hexdigest();

    static std::string bytesToHexString(const unsigned char* bytes, size_t length);

private:
    void init();
    void transform(const unsigned char block[64]);
    void finalize();

    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
    unsigned char digest[16];
    bool finalized;
};
