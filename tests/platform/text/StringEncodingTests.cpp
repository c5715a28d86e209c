/*
 * Converts UTF-8 text to bytes in several encodings and back, and checks that input with no exact
 * counterpart gives nullopt instead of a damaged result. The table runs dataUsingEncoding and then
 * stringWithBytes on the same row, so both directions must agree.
 */
#include <gtest/gtest.h>

#include "platform/text/StringEncoding.h"

using namespace platform;

TEST(StringEncoding, GB18030RoundTripsEveryPlane) {
    const std::string text = "\u4E2D\u6587\u6D4B\u8BD5 \u20AC \U0001D11E abc";
    const auto bytes = utf8ToGB18030(text);
    ASSERT_TRUE(bytes);
    // "中" is D6 D0, "€" A2 E3, and the clef needs the four-byte form 94 32 BE 34.
    const Data expectedStart{0xD6, 0xD0};
    // Offsets follow from the text: four two-byte characters fill bytes 0 to 7, a space is 8, the
    // euro 9 and 10, a space 11, and the clef 12 to 15. A space and abc complete the 20 bytes.
    EXPECT_EQ(Data(bytes->begin(), bytes->begin() + 2), expectedStart);
    EXPECT_EQ(Data(bytes->begin() + 9, bytes->begin() + 11), (Data{0xA2, 0xE3}));
    EXPECT_EQ(Data(bytes->begin() + 12, bytes->begin() + 16), (Data{0x94, 0x32, 0xBE, 0x34}));
    EXPECT_EQ(bytes->size(), 8u + 1 + 2 + 1 + 4 + 4);
    EXPECT_EQ(gb18030ToUTF8(*bytes), text);
}

TEST(StringEncoding, ConversionsTable) {
    struct Case {
        std::string text;
        StringEncoding encoding;
        std::optional<Data> bytes;
    };
    const Case cases[] = {
        {"A\u00E9", StringEncoding::UTF8, Data{0x41, 0xC3, 0xA9}},
        {"A\u00E9", StringEncoding::ISOLatin1, Data{0x41, 0xE9}},
        {"A\u00E9", StringEncoding::ASCII, std::nullopt},
        {"Ab", StringEncoding::ASCII, Data{0x41, 0x62}},
        {"\u20AC", StringEncoding::ISOLatin1, std::nullopt},
        {"A\U0001D11E", StringEncoding::UTF16BigEndian, Data{0x00, 0x41, 0xD8, 0x34, 0xDD, 0x1E}},
        {"A", StringEncoding::UTF16LittleEndian, Data{0x41, 0x00}},
        {"A", StringEncoding::Unicode, Data{0xFF, 0xFE, 0x41, 0x00}},
        {"bad\xFF", StringEncoding::UTF8, std::nullopt},
        {"", StringEncoding::GB18030, Data{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataUsingEncoding(c.text, c.encoding), c.bytes) << c.text;
        // Rows that expect a refused conversion have no bytes to decode back.
        if (c.bytes) {
            EXPECT_EQ(stringWithBytes(*c.bytes, c.encoding), c.text) << c.text;
        }
    }
    // The third argument permits loss: é has no ASCII form and becomes a question mark, where the
    // same text in the table gives nullopt.
    EXPECT_EQ(dataUsingEncoding("A\u00E9", StringEncoding::ASCII, true), (Data{0x41, '?'}));
}

TEST(StringEncoding, InvalidBytesAreRefused) {
    EXPECT_EQ(stringWithBytes(Data{0xC3}, StringEncoding::UTF8), std::nullopt);
    EXPECT_EQ(stringWithBytes(Data{0x80}, StringEncoding::ASCII), std::nullopt);
    // Three bytes cannot be split into two-byte units, so the odd one at the end refuses the whole
    // input.
    EXPECT_EQ(stringWithBytes(Data{0x00, 0x41, 0x00}, StringEncoding::UTF16BigEndian), std::nullopt);
    EXPECT_EQ(stringWithBytes(Data{0xD8, 0x34}, StringEncoding::UTF16BigEndian), std::nullopt);  // lone surrogate
    EXPECT_EQ(stringWithBytes(Data{0x81}, StringEncoding::GB18030), std::nullopt);  // truncated lead byte
    // A leading FE FF selects big-endian and is dropped from the text. Without a mark the bytes
    // are also read as big-endian, although encoding to Unicode writes FF FE and little-endian
    // units.
    EXPECT_EQ(stringWithBytes(Data{0xFE, 0xFF, 0x00, 0x41}, StringEncoding::Unicode), "A");
    EXPECT_EQ(stringWithBytes(Data{0x00, 0x41}, StringEncoding::Unicode), "A");
}
