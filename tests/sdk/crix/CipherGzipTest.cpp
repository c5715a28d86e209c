#include <gtest/gtest.h>

#include <string>

#include "platform/storage/Cipher.h"
#include "platform/storage/Gzip.h"
#include "sim/scripted/HostileReplies.h"
#include "tests/support/PeakMemory.h"

namespace {

using platform::Data;

Data hex(const std::string& text) {
    Data out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Made once with `openssl enc -des-cbc -K <key> -iv <key>`, key and IV the ASCII bytes "Qn4dLe7x".
const platform::DesBlock kKey = *platform::desKeyFromText("Qn4dLe7x");

TEST(DesCbc, MatchesAnIndependentImplementation) {
    struct Case {
        std::string plain;
        std::string cipherHex;
    };
    for (const Case& c :
         {Case{"", "0d7b5e4a231e6b2b"}, Case{"ABCDEFGH", "f9e2a95e52dba442c9f714831f32e1e6"}}) {
        const Data plain(c.plain.begin(), c.plain.end());
        EXPECT_EQ(platform::desCbcEncrypt(plain, kKey, kKey), hex(c.cipherHex)) << c.plain;
        EXPECT_EQ(platform::desCbcDecrypt(hex(c.cipherHex), kKey, kKey), plain) << c.plain;
    }
}

TEST(DesCbc, RefusesBadPaddingOddLengthsAndShortKeys) {
    Data sealed = hex("f9e2a95e52dba442c9f714831f32e1e6");
    sealed.back() ^= 0x01;  // the last block then deciphers to noise, not to PKCS#7 padding
    EXPECT_FALSE(platform::desCbcDecrypt(sealed, kKey, kKey));
    EXPECT_FALSE(platform::desCbcDecrypt(hex("0d7b5e4a231e6b"), kKey, kKey));
    EXPECT_FALSE(platform::desCbcDecrypt(Data{}, kKey, kKey));
    EXPECT_FALSE(platform::desKeyFromText("1234567"));  // never padded with what follows a short key
    EXPECT_EQ(platform::md5Hex(std::string_view("abc")), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Gzip, RoundTripEmptyTruncatedAndGarbage) {
    constexpr size_t kBound = 1u << 20;
    Data text;
    for (int i = 0; i < 5000; ++i) text.push_back(static_cast<uint8_t>('a' + i % 26));
    auto packed = platform::gzipCompress(text);
    ASSERT_TRUE(packed);
    ASSERT_GE(packed->size(), 18u);
    EXPECT_EQ((*packed)[0], 0x1f);
    EXPECT_EQ((*packed)[1], 0x8b);
    EXPECT_EQ(platform::gzipDecompress(*packed, kBound), text);

    EXPECT_EQ(platform::gzipCompress(Data{}), Data{});
    EXPECT_EQ(platform::gzipDecompress(Data{}, kBound), Data{});

    // A stream cut short gives what was inflated up to the cut: a prefix of the text.
    Data cut(packed->begin(), packed->begin() + static_cast<long>(packed->size() - 12));
    auto partial = platform::gzipDecompress(cut, kBound);
    ASSERT_TRUE(partial);
    EXPECT_LE(partial->size(), text.size());
    EXPECT_TRUE(std::equal(partial->begin(), partial->end(), text.begin()));

    const std::string garbage = "this is neither gzip nor zlib";
    bool tooLarge = true;
    EXPECT_FALSE(platform::gzipDecompress(Data(garbage.begin(), garbage.end()), kBound, &tooLarge));
    EXPECT_FALSE(tooLarge) << "garbage is not refused for its size";
}

// The caller's bound holds whatever the stream claims: a text of exactly the bound comes back, one
// byte more is refused as too large, and a stream of a few KB that stands for 64 MB is refused
// once its output passes the bound, long before it is all inflated.
TEST(Gzip, TheCallersBoundRefusesWhatInflatesPastIt) {
    const Data text(40000, 'q');
    auto packed = platform::gzipCompress(text);
    ASSERT_TRUE(packed);
    bool tooLarge = true;
    EXPECT_EQ(platform::gzipDecompress(*packed, text.size(), &tooLarge), text);
    EXPECT_FALSE(tooLarge);
    EXPECT_FALSE(platform::gzipDecompress(*packed, text.size() - 1, &tooLarge));
    EXPECT_TRUE(tooLarge);

    const Data bomb = simscripted::gzipBomb(size_t(64) << 20);
    ASSERT_LT(bomb.size(), size_t(128) << 10);
    testsupport::PeakMemory memory;
    tooLarge = false;
    EXPECT_FALSE(platform::gzipDecompress(bomb, size_t(256) << 10, &tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_LT(memory.growth(), size_t(4) << 20);
}

}  // namespace
