#include <gtest/gtest.h>

#include "platform/text/Unicode.h"
#include "platform/text/Uuid.h"

using namespace platform;

namespace {
// U+1D11E MUSICAL SYMBOL G CLEF: one character, four UTF-8 bytes, two UTF-16 units.
const std::string kClef = "\U0001D11E";
const std::string kEuro = "\u20AC";  // three UTF-8 bytes, one UTF-16 unit
}  // namespace

TEST(Unicode, LengthsCountUTF16Units) {
    struct Case {
        std::string text;
        size_t utf16;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00E9t\u00E9", 3},
        {kEuro, 1},
        {kClef, 2},
        {"a" + kClef + "b" + kEuro, 5},
        {"\U0001F600\U0001F600", 4},
        {"\xFF", 1},          // a stray byte reads as one replacement character
        {"\xE2\x82", 1},      // a truncated sequence is one replacement character
        {"\xF0\x9D\x84", 1},  // so is a truncated 4-byte sequence
        {"\xED\xA0\x80", 3},  // an encoded surrogate is three ill-formed bytes
        {"\xC0\xAF", 2},      // overlong forms are ill-formed byte by byte
    };
    for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.utf16) << c.text;
}

TEST(Unicode, ValidationAndSanitizing) {
    EXPECT_TRUE(isValidUTF8("plain"));
    EXPECT_TRUE(isValidUTF8(kClef + kEuro + "\uFFFD"));
    EXPECT_FALSE(isValidUTF8("\xFF"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));
    EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUTF8("\xEF\xBF"));          // truncated U+FFFD
    EXPECT_EQ(sanitizedUTF8("a\xFF" "b"), "a\uFFFDb");
    EXPECT_EQ(sanitizedUTF8("ok"), "ok");
}

TEST(Unicode, SubstringsByUTF16Range) {
    const std::string text = "a" + kClef + "b" + kEuro + "c";  // units: a D834 DD1E b 20AC c
    struct Case {
        Range range;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{0, 1}, "a"},
        {{1, 2}, kClef},
        {{0, 4}, "a" + kClef + "b"},
        {{3, 3}, "b" + kEuro + "c"},
        {{6, 0}, ""},
        {{0, 6}, text},
        {{1, 1}, "\uFFFD"},  // half of a surrogate pair
        {{2, 2}, "\uFFFDb"},
        {{6, 1}, std::nullopt},
        {{7, 0}, std::nullopt},
        {{kNotFound, 1}, std::nullopt},
        {{1, kNotFound}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substringWithRange(text, c.range), c.expected) << c.range.location << "+" << c.range.length;
    }
    EXPECT_EQ(substringFromIndex(text, 3), "b" + kEuro + "c");
    EXPECT_EQ(substringToIndex(text, 3), "a" + kClef);
    EXPECT_EQ(substringFromIndex(text, 7), std::nullopt);
}

TEST(Unicode, ConversionsAndSearch) {
    const std::string text = "x" + kClef + "y";
    const std::u16string units = utf8ToUTF16(text);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1], 0xD834);
    EXPECT_EQ(units[2], 0xDD1E);
    EXPECT_EQ(utf16ToUTF8(units), text);
    EXPECT_EQ(utf16ToUTF8(std::u16string{u'a', char16_t(0xDC00), u'b'}), "a\uFFFDb");
    EXPECT_EQ(utf16ToUTF8(std::u16string{char16_t(0xD800)}), "\uFFFD");

    EXPECT_EQ(rangeOfString(text, "y"), (Range{3, 1}));
    EXPECT_EQ(rangeOfString(text, kClef), (Range{1, 2}));
    EXPECT_EQ(rangeOfString("abab", "ab", 1), (Range{2, 2}));
    EXPECT_FALSE(rangeOfString(text, "z").found());
    EXPECT_FALSE(rangeOfString(text, "").found());
    EXPECT_EQ(characterAtIndex(text, 2), char16_t(0xDD1E));
    EXPECT_EQ(characterAtIndex(text, 4), std::nullopt);
}

TEST(Uuid, UpperCaseEightFourFourFourTwelve) {
    const std::string a = newUUIDString();
    const std::string b = newUUIDString();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
    for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
    EXPECT_EQ(a[14], '4');  // random version
    EXPECT_TRUE(isUUIDString(a));
    EXPECT_TRUE(isUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_FALSE(isUUIDString("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_FALSE(isUUIDString("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}
