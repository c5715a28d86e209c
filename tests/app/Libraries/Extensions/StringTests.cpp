// Text helpers: numbers, cleaners, pattern tests, URL encoding, digests.
#include <gtest/gtest.h>

#include <array>

#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "platform/locale/Locale.h"

namespace quendle {
namespace {

using platform::Value;

// Checks the text helpers by comparing literal input with the exact expected output: number
// formatting and parsing, names placed in sentences, cleaners, pattern tests, URL escapes and
// digests. Nearly all of them depend on their arguments alone; only the number parsing test
// touches shared state, the current locale, and resets it. Escaping, decoding and digests work on
// encoded bytes, while the name helper counts what a reader sees as characters.
TEST(StringNumbers, Formatting) {
    EXPECT_EQ(stringWithInteger(-42), "-42");
    EXPECT_EQ(stringWithUnsignedInteger(42), "42");
    // From 2^63 up an unsigned value stays positive.
    EXPECT_EQ(stringWithUnsignedInteger(9223372036854775808ull), "9223372036854775808");
    EXPECT_EQ(stringWithUnsignedInteger(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(stringWithFloat(2.6f), "3");
    EXPECT_EQ(stringWithFloat(2.5f), "2");
    EXPECT_EQ(stringWithFloat(3.5f), "4");
    EXPECT_EQ(stringWithDouble(-0.4), "-0");
    EXPECT_EQ(stringWithDouble(1e20), "100000000000000000000");
}

TEST(StringNumbers, NumberValueAndHex) {
    // The locale is pinned, so "1,000" is refused even where a comma is the usual grouping mark.
    platform::Locale::setCurrent(platform::Locale("en_US"));
    EXPECT_EQ(numberValue("12"), Value(12));
    EXPECT_EQ(numberValue("-3"), Value(-3));
    EXPECT_EQ(numberValue("1.5"), Value(1.5));
    EXPECT_TRUE(numberValue("1,000").isNull());
    // The whole text must be a number; a numeric start is not enough, so this gives null and not
    // 12.
    EXPECT_TRUE(numberValue("12abc").isNull());
    EXPECT_TRUE(numberValue("").isNull());
    // The decimal separator is "." whatever the locale.
    platform::Locale::setCurrent(platform::Locale("de_DE"));
    // German writes a decimal comma, so this would fail if parsing followed the current locale.
    EXPECT_EQ(numberValue("2.25"), Value(2.25));
    platform::Locale::resetToEnvironment();

    struct Case {
        const char* text;
        int32_t expected;
    };
    // Leading spaces and a 0x prefix in either case are skipped, and reading stops at the first
    // character that is not hex, so "10 20" gives 16. No digits give 0, the same as a real zero.
    // The result is a signed 32-bit value, which makes "ffffffff" -1.
    const Case cases[] = {{"1f", 31}, {"0x1F", 31}, {"  0X1f", 31}, {"zz", 0}, {"", 0},
                          {"ffffffff", -1}, {"7fffffff", 0x7fffffff}, {"10 20", 16}};
    for (const auto& c : cases) EXPECT_EQ(hexValue(c.text), c.expected) << c.text;
}

// A name inside a sentence: isolated, its breaks and controls shown as marks, cut in its middle only
// beyond 32 characters (graphemes: an emoji with its joiners is one), and never able to end its
// isolation early or leave one open.
TEST(NameInSentence, Table) {
    // These are the opening and closing isolation marks. The final check adds them around the
    // expected text, so the table lists only what lies between them.
    const std::string fsi = "\u2068", pdi = "\u2069";
    const std::string ssid32 = "TP-LINK_Extender_5G_LivingRoom01";
    // Three emoji and two joiners take 18 bytes but count as one character, which exposes any
    // counting by bytes or code points.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
    auto families = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += family;
        return out;
    };
    struct Case {
        const char* what;
        std::string name, shown;
    };
    // A cut name keeps its first 16 and last 15 characters around the ellipsis, 32 in all. For the
    // 33-character name that drops "_5"; for 40 families it drops nine. A closing mark with no
    // opener is removed because it would end the outer isolation early, and a missing one is added
    // before the outer mark.
    const Case cases[] = {
        {"a plain name", "HomeNet", "HomeNet"},
        {"a legal 32-byte name shows whole", ssid32, ssid32},
        {"33 characters: cut in the middle", ssid32 + "X", "TP-LINK_Extender…G_LivingRoom01X"},
        {"graphemes, not bytes", families(40), families(16) + "…" + families(15)},
        {"32 of them whole", families(32), families(32)},
        {"a line break is a mark", "Living\nRoom", "Living\u23CERoom"},
        {"controls and broken bytes are marks", "a\x1b[2Jb\xff", "a\uFFFD[2Jb\uFFFD"},
        {"right to left", "\u05e9\u05dc\u05d5\u05dd", "\u05e9\u05dc\u05d5\u05dd"},
        {"a stray closing mark is left out", "ab\u2069\u202Ecd", "ab\u202Ecd"},
        {"an open isolation is closed", "\u2067ab", "\u2067ab" + pdi},
        {"a balanced one stays", "\u2066ab\u2069cd", "\u2066ab\u2069cd"},
    };
    for (const auto& c : cases) EXPECT_EQ(nameInSentence(c.name), fsi + c.shown + pdi) << c.what;
}

TEST(StringCleaners, Table) {
    // The word is removed in any letter case and even inside other words, so "nullable" becomes
    // "able". The bracketed form goes together with its brackets.
    EXPECT_EQ(noneNullStringValue("nullable NULL"), "able ");
    EXPECT_EQ(noneNullStringValue("a(null)b(NULL)cNuLl"), "abc");
    // Only ASCII letters are removed; the two bytes of the accented letter stay.
    EXPECT_EQ(nonAlphaStringValue("a1B2-c\xC3\xA9"), "12-\xC3\xA9");
    EXPECT_EQ(stringByTrimmingLeadingAndTrailingWhiteSpaces(" \t a b \n"), "a b");
    // Unlike the call above, this one also removes whitespace between the words.
    EXPECT_EQ(stringByTrimmingWhiteSpaces(" a\tb\nc d "), "abcd");
    // "$1" in the text is kept literally.
    EXPECT_EQ(stringByTrimmingWhiteSpaces(" $1 "), "$1");
}

TEST(StringTests, PatternTable) {
    // Empty text passes, because the test only refuses characters other than digits; a caller that
    // needs a number must check for emptiness itself.
    EXPECT_TRUE(isValidNumber(""));
    EXPECT_TRUE(isValidNumber("0123"));
    for (const char* bad : {"-1", "1.0", "1a", " 1"}) EXPECT_FALSE(isValidNumber(bad)) << bad;

    for (const char* good : {"a@b.cd", "A.B@Example.COM", "x+y@sub.domain-x.org"})
        EXPECT_TRUE(isValidEmail(good)) << good;
    for (const char* bad : {"a@localhost", "a@b.c", "a b@c.de", "@b.cd", "a@b.c1"}) EXPECT_FALSE(isValidEmail(bad)) << bad;

    // This is a loose test: other text around the digits is accepted, but a line break is not.
    EXPECT_TRUE(isValidPhoneNumber("tel: 123"));
    EXPECT_FALSE(isValidPhoneNumber("no digits"));
    EXPECT_FALSE(isValidPhoneNumber("1\n2"));

    EXPECT_TRUE(matchWithPattern("ABC", "abc", true));
    EXPECT_FALSE(matchWithPattern("ABC", "abc"));
    // A pattern that does not compile counts as no match and raises no error.
    EXPECT_FALSE(matchWithPattern("abc", "(unclosed"));

    EXPECT_TRUE(empty(""));
    // The last two bytes are a no-break space, which counts as blank too.
    EXPECT_TRUE(empty(" \t\n\r\xC2\xA0"));
    EXPECT_FALSE(empty(" x "));
}

TEST(StringURL, EncodeAndDecode) {
    // The slash is escaped, so this suits a single part of a URL; a whole address would lose its
    // structure.
    EXPECT_EQ(UTF8EncodedURLString("a b/c"), "a%20b%2Fc");
    EXPECT_EQ(UTF8EncodedURLString("[x].~-_"), "[x].~-_");
    EXPECT_EQ(UTF8EncodedURLString(":/?&=;+!@#$()',*%"), "%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A%25");
    EXPECT_EQ(UTF8EncodedURLString("\xE4\xB8\xAD"), "%E4%B8%AD");
    EXPECT_EQ(URLStringEncodedWithEncoding("\xE4\xB8\xAD x", platform::StringEncoding::GB18030), "%D6%D0%20x");
    // Latin-1 has no such character, and the result is then no value, not a text with a
    // replacement in it.
    EXPECT_FALSE(URLStringEncodedWithEncoding("\xE4\xB8\xAD", platform::StringEncoding::ISOLatin1));

    EXPECT_EQ(stringByReplacingPercentEscapesUsingUTF8Encoding("a%20b%2fc"), "a b/c");
    EXPECT_EQ(stringByReplacingPercentEscapesUsingUTF8Encoding("%E4%B8%AD"), "\xE4\xB8\xAD");
    // Decoding gives no value for an escape cut short, for one that is not hex, and for bytes that
    // are not valid UTF-8.
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingUTF8Encoding("%2"));
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingUTF8Encoding("%G0"));
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingUTF8Encoding("%FF"));
    // Escapes are decoded before the null text is removed: "a(null)b" becomes "ab". In the other
    // order the brackets would be left behind as "a()b".
    EXPECT_EQ(stringByReplacingPercentEscapesUsingUTF8EncodingAndClearNull("a%28null%29b"), "ab");
}

TEST(StringDigests, PublishedVectors) {
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5String(fox), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(SHA1String(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1String(fox), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    EXPECT_EQ(SHA256String(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256String("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Digests are over the UTF-8 bytes.
    EXPECT_EQ(MD5String("\xE4\xB8\xAD"), "aed1dfbc31703955e64806b799b67645");
    // The length is in bytes, 3 + 1. The literal is split because the "a" would otherwise be read
    // as part of the hex escape before it.
    EXPECT_EQ(UTF8Length("\xE4\xB8\xAD" "a"), 4u);
}

TEST(StringDigests, HexWipesTheBuffer) {
    std::array<unsigned char, 4> bytes{0x00, 0xAB, 0x10, 0xFF};
    // The input is zeroed once converted, so a caller must not need the bytes afterwards. Only the
    // given length is touched: the fourth byte is neither printed nor cleared. Small bytes keep
    // their leading zero, as in "00".
    EXPECT_EQ(hexStringFromData(bytes.data(), 3), "00ab10");
    EXPECT_EQ(bytes, (std::array<unsigned char, 4>{0, 0, 0, 0xFF}));
}

}  // namespace
}  // namespace quendle
