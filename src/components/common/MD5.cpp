/*
 * Computes an MD5 digest incrementally. update() cuts input into 64-byte blocks, passing whole
 * ones to transform() and keeping any tail in buffer, while count tracks the total length in bits.
 * finalize() pads a copy of the run through the same update() path, writes the 16-byte digest,
 * then restores state, count and buffer, so hexdigest() can be asked again between updates. The
 * finalized flag is cleared by every update() and lets hexdigest() skip finalize() when nothing
 * new has arrived.
 */
#include "common/MD5.h"

#include <cstring>

namespace {

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Every shift amount transform() passes in lies between 4 and 23, so neither shift here is by 0 or
// by 32 bits.
inline uint32_t rotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// One step of a round: the round's mixing function of the other three words, plus the message word
// and the step constant, is rotated by s and added to b, and only a is replaced.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotateLeft(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotateLeft(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

// MD5 is defined on little-endian words whatever the host byte order.
void decode(uint32_t* out, const unsigned char* in, size_t length)
{
    // Reads four bytes per word, lowest first, so length must be a multiple of four; transform()
    // passes 64.
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
    }
}

// The inverse of decode(): each word is written as four bytes, lowest first. finalize() passes 8
// for the length and 16 for the digest.
void encode(unsigned char* out, const uint32_t* in, size_t length)
{
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xff);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

// A single 0x80 byte followed by zeros. finalize() takes at most 64 bytes from the front of it.
const unsigned char kPadding[64] = {0x80};

}  // namespace

MD5::MD5(const std::string& text)
{
    init();
    update(text.data(), text.size());
}

// Resets to the empty message: the four chaining words take the standard's initial values, and no
// bits have been counted.
void MD5::init()
{
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    count[0] = 0;
    count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest, 0, sizeof digest);
    finalized = false;
}

void MD5::update(const char* data, size_t length)
{
    update(reinterpret_cast<const unsigned char*>(data), length);
}

void MD5::update(const unsigned char* data, size_t length)
{
    // Any call, even an empty one, invalidates a digest already computed.
    finalized = false;
    if (length == 0) {
        return;
    }

    // The number of bytes already waiting in buffer, which is the byte count modulo 64, taken from
    // the bit count.
    size_t index = (count[0] >> 3) & 0x3f;

    // The bit count is a 64-bit value kept as two words; MD5 counts modulo 2^64 bits.
    const uint64_t bits = (static_cast<uint64_t>(count[1]) << 32 | count[0]) + (static_cast<uint64_t>(length) << 3);
    count[0] = static_cast<uint32_t>(bits);
    count[1] = static_cast<uint32_t>(bits >> 32);

    // Example: with 10 bytes waiting and 100 fed, 54 bytes complete the buffer for one transform.
    // The loop then finds no further whole block, because 54+63 is not below 100, and the last 46
    // bytes go to buffer[0].
    const size_t partLength = 64 - index;
    size_t i = 0;
    if (length >= partLength) {
        std::memcpy(&buffer[index], data, partLength);
        transform(buffer);
        for (i = partLength; i + 63 < length; i += 64) {
            transform(&data[i]);
        }
        index = 0;
    }
    // What is left is always under 64 bytes, and it waits for the next call or for finalize().
    std::memcpy(&buffer[index], &data[i], length - i);
}

void MD5::finalize()
{
    uint32_t savedState[4];
    uint32_t savedCount[2];
    unsigned char savedBuffer[64];
    std::memcpy(savedState, state, sizeof state);
    std::memcpy(savedCount, count, sizeof count);
    std::memcpy(savedBuffer, buffer, sizeof buffer);

    unsigned char bits[8];
    // The length is encoded before padding, because the padding's own update() calls advance
    // count.
    encode(bits, savedCount, 8);

    const size_t index = (count[0] >> 3) & 0x3f;
    // Pads so that the length lands in the last 8 bytes of a block. With 3 bytes waiting, 53 pad
    // bytes and 8 length bytes fill 64. With 60 waiting, 60 pad bytes are needed and the message
    // ends at 128.
    const size_t padLength = (index < 56) ? (56 - index) : (120 - index);
    update(kPadding, padLength);
    update(bits, 8);

    encode(digest, state, 16);

    // Put the running state back so more input can follow this digest.
    std::memcpy(state, savedState, sizeof state);
    std::memcpy(count, savedCount, sizeof count);
    std::memcpy(buffer, savedBuffer, sizeof buffer);
    // This is set last because the update() calls above clear it.
    finalized = true;
}

std::string MD5::hexdigest()
{
    if (!finalized) {
        finalize();
    }
    return bytesToHexString(digest, sizeof digest);
}

std::string MD5::bytesToHexString(const unsigned char* bytes, size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Each byte is written high nibble first, so 0x3a becomes "3a".
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

void MD5::transform(const unsigned char block[64])
{
    // Works on copies of the chaining words and adds them back at the end. Each of the four rounds
    // uses every one of the 16 message words once, in its own order.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    decode(x, block, 64);

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    // The four words take turns as the target: each step's second argument is the word the step
    // before has just updated.
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding instead of assigning chains this block onto all earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
