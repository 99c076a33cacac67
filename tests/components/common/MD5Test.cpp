/*
 * Checks the MD5 class against known digests. A parameterised suite hashes whole inputs through
 * the constructor. Single tests cover embedded NULs, repeated hexdigest calls, update after
 * hexdigest with both pointer types, and the static bytesToHexString.
 */
#include "common/MD5.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct DigestCase
{
    std::string input;
    const char* expected;
};

// Prints only the input's length, since the block cases are long runs of one character that would
// flood the test names.
void PrintTo(const DigestCase& c, std::ostream* os)
{
    *os << c.input.size() << " bytes";
}

class MD5KnownDigest : public ::testing::TestWithParam<DigestCase>
{
};

TEST_P(MD5KnownDigest, MatchesReferenceDigest)
{
    // The whole input goes through the constructor in one piece; the later tests split it across
    // update calls and must reach the same digests.
    MD5 md5(GetParam().input);
    EXPECT_EQ(md5.hexdigest(), GetParam().expected);
}

// The test suite from RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5KnownDigest,
    ::testing::Values(
        DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{"1234567890123456789012345678901234567890"
                   "1234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"}));

// Lengths where the padding either fits the last block or spills into a new one.
// Expected values from coreutils md5sum over that many 'x' characters.
INSTANTIATE_TEST_SUITE_P(
    BlockBoundaries, MD5KnownDigest,
    ::testing::Values(DigestCase{std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
                      DigestCase{std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
                      DigestCase{std::string(57, 'x'), "693037871c4a9d3d8685018905cb530a"},
                      DigestCase{std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
                      DigestCase{std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
                      DigestCase{std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
                      DigestCase{std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
                      DigestCase{std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"}));

TEST(MD5, EmbeddedNulBytesAreHashed)
{
    // The length is given explicitly so both NULs, the trailing one included, are hashed as six
    // bytes.
    MD5 md5(std::string("ab\0cd\0", 6));
    EXPECT_EQ(md5.hexdigest(), "570c3ca4345a76966b23a0c2b9b00693");
}

// The result must not depend on how many times hexdigest has already run on the same input.
TEST(MD5, SecondHexdigestWithoutInputReturnsSameText)
{
    MD5 md5("message digest");
    const std::string first = md5.hexdigest();
    EXPECT_EQ(md5.hexdigest(), first);
}

TEST(MD5, UpdateAfterHexdigestCoversWholeInputSoFar)
{
    MD5 md5("ab");
    EXPECT_EQ(md5.hexdigest(), "187ef4436122d1cc2f40dc2b92f0eba0");
    // The second digest must be that of the whole "abcdef", not of "cdef" alone or of a padded
    // "ab" followed by "cdef".
    md5.update("cdef", 4);
    EXPECT_EQ(md5.hexdigest(), "e80b5017098950fc58aad83c8c14978e");
}

TEST(MD5, PiecewiseUpdatesAcrossBlocksMatchOneShot)
{
    // 55 + 9 + 56 bytes: the pieces straddle both block edges of the 120-byte input.
    MD5 md5(std::string(55, 'x'));
    // 55 bytes leave room for padding in one block. 9 more make exactly 64, a full block whose
    // padding needs a new one. The final 56 reach 120, whose padding spills again.
    EXPECT_EQ(md5.hexdigest(), "04364420e25c512fd958a70738aa8f72");
    const std::string nine(9, 'x');
    // Goes through the unsigned char overload of update; the next call uses the char one.
    md5.update(reinterpret_cast<const unsigned char*>(nine.data()), nine.size());
    EXPECT_EQ(md5.hexdigest(), "c1bb4f81d892b2d57947682aeb252456");
    md5.update(std::string(56, 'x').c_str(), 56);
    EXPECT_EQ(md5.hexdigest(), "fb98667f98096de92620b64f46e1c5b5");
}

TEST(MD5, BytesToHexStringIsLowerCaseHighNibbleFirst)
{
    // Covers zero nibbles (0x00, 0x0f), a mixed byte and the all-ones byte, two characters per
    // byte in input order. A zero length yields an empty string.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(MD5::bytesToHexString(bytes, sizeof bytes), "000fa5ff10");
    EXPECT_EQ(MD5::bytesToHexString(bytes, 0), "");
}

}  // namespace
