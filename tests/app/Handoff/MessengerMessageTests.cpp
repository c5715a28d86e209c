// The box's messenger messages as the phone reads them: the share table, the box's integer texts,
// the scanner message's identifier rule, and hostile lengths that must read nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/Libraries/Extensions/NSDictionary+ShareApp.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Models/Communication/MessengerMessages.h"
#include "platform/graphics/Bitmap.h"

namespace quendle {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the word big-endian by taking the top byte first: 0x01020304 goes out as 01 02 03 04. The
// shift is signed so that the loop ends when it reaches -8; an unsigned one would wrap round and
// never fall below zero.
void appendU32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// Length first, then the bytes, with no terminator or padding. An empty chunk is still four zero
// bytes, so the fields after it keep their place.
void appendChunk(Bytes& out, const Bytes& chunk) {
    appendU32(out, static_cast<uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
}
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The head is four big-endian words, 16 bytes in all: two zeros, the identifier and the payload
// size. The size therefore sits in bytes 12 to 15, which the test that falsifies the head relies
// on.
Bytes message(uint32_t identifier, const Bytes& payload) {
    Bytes out;
    for (uint32_t w : {0u, 0u, identifier, static_cast<uint32_t>(payload.size())}) appendU32(out, w);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// The order of the fields is the format: target, URL, picture, record. The target is a bare word,
// while the other three each carry their own length. A negative target would keep its bit pattern
// through the cast.
Bytes share(int32_t target, const std::string& url, const Bytes& picture, const std::string& json) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(target));
    appendChunk(p, bytesOf(url));
    appendChunk(p, picture);
    appendChunk(p, bytesOf(json));
    return message(ByteMessageIdentifierShare, p);
}
// Real encoded bytes rather than a stored sample. The sides differ, 4 by 3, so a decoded width of
// 4 cannot be mistaken for the height.
Bytes smallPNG() {
    auto bitmap = platform::graphics::Bitmap::make(4, 3, platform::graphics::PixelFormat::Rgba);
    const auto png = PNGRepresentation(platform::graphics::Image(std::move(*bitmap)));
    return Bytes(png.begin(), png.end());
}

TEST(ShareMessages, TargetURLPictureAndRecord) {
    const Bytes png = smallPNG();
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* name;
        int32_t target;
        std::string url;
        Bytes picture;
        std::string json;
        // The target as the message reports it once the URL's marker has been applied. Target 1
        // with cflag=MQ becomes 3, target 0 with the same URL stays 0, and target 3 with both
        // markers becomes 1 although MQ comes first in the URL.
        int32_t parameters;
        bool hasImage;
        // True for any JSON object, even the empty "{}"; an empty text, broken JSON and a list all
        // give no record.
        bool hasRecord;
    };
    const Case cases[] = {
        {"all empty", 0, "", {}, "", 0, false, false},
        {"MQ turns Lumo friends into Brisa", 1, "http://127.0.0.1/?a=1&cflag=MQ&b=2", {}, "", 3, false, false},
        {"MQ leaves a Chirra target", 0, "http://127.0.0.1/?a=1&cflag=MQ&b=2", {}, "", 0, false, false},
        {"Mg wins over MQ", 3, "http://127.0.0.1/?&cflag=MQ&cflag=Mg&", {}, "", 1, false, false},
        {"no marker keeps the target", 3, "http://127.0.0.1/", {}, "", 3, false, false},
        {"picture and record", 2, "", png, R"({"title":"T","des":"D"})", 2, true, true},
        {"invalid JSON: no record, the rest read", 2, "u", png, "{title", 2, true, false},
        {"a JSON list is no record", 0, "", {}, "[1]", 0, false, false},
        {"a picture that does not decode", 0, "", bytesOf("not a picture"), "{}", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShareMessage m(share(c.target, c.url, c.picture, c.json));
        // Complete speaks of the lengths alone: a picture that does not decode or a record that
        // does not parse still leaves the message complete, with that one part absent.
        EXPECT_TRUE(m.isComplete());
        EXPECT_EQ(m.parameters(), c.parameters);
        EXPECT_EQ(m.URLString(), c.url);
        EXPECT_EQ(m.URLStringLength(), static_cast<int32_t>(c.url.size()));
        EXPECT_EQ(!m.image().isNull(), c.hasImage);
        EXPECT_EQ(m.json().has_value(), c.hasRecord);
    }
    // The record has both "des" and "description" with different values, so a shortcut that read
    // the wrong key would show. The URL is a number on purpose: it has to come back as the text
    // "7".
    ShareMessage withPicture(share(2, "", png, R"({"title":"T","des":"D","description":"L","url":7})"));
    EXPECT_EQ(withPicture.image().pixelWidth(), 4);
    const auto& record = *withPicture.json();
    EXPECT_EQ(shareapp::title(record), "T");
    EXPECT_EQ(shareapp::chirraDescription(record), "D");
    EXPECT_EQ(shareapp::description(record), "L");
    EXPECT_EQ(shareapp::urlString(record), "7");
    // A key that is not in the record gives no value at all, which callers can tell from an empty
    // string.
    EXPECT_EQ(shareapp::imageURL(record), std::nullopt);
}

TEST(ShareMessages, HostileLengthsReadNothingBeyondTheBytes) {
    // Each payload: the target, then lengths the box made up.
    struct Case {
        const char* name;
        // Read in order after the target. In {0, 5} the URL is empty and the picture claims 5
        // bytes; in {0, 0} both are empty and the payload stops where the record's length should
        // be.
        std::vector<uint32_t> lengths;  // URL, picture, record; fewer: the payload ends there
        size_t bytesAfter;              // real bytes after the first length
    };
    const Case cases[] = {
        {"negative URL length", {0xFFFFFFFFu}, 8},
        {"0x80000000", {0x80000000u}, 8},
        {"one past the end", {9}, 8},
        {"picture length past the end", {0, 5}, 4},
        {"sums that overflow 32 bits", {0, 0x7FFFFFFFu, 0x7FFFFFFFu}, 4},
        {"record length missing", {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes p;
        // The target is well formed in each row, so it is the lengths alone that make the message
        // incomplete.
        appendU32(p, 1);
        for (uint32_t length : c.lengths) appendU32(p, length);
        // The filler goes in after the last listed length. For {9} eight bytes follow a claim of
        // nine, the smallest possible overrun. For the two lengths of 0x7FFFFFFF the sum is
        // 0xFFFFFFFE, which is negative as a signed 32-bit value, so a bounds check that adds
        // before comparing could let it through.
        p.insert(p.end(), c.bytesAfter, 'x');
        ShareMessage m(message(ByteMessageIdentifierShare, p));
        EXPECT_FALSE(m.isComplete());
        EXPECT_TRUE(m.URLString().empty());
        EXPECT_TRUE(m.image().isNull());
        EXPECT_FALSE(m.json().has_value());
    }
    // A head that declares more payload than came: only what came is read.
    Bytes whole = share(0, "u", {}, "");
    // Byte 15 is the lowest byte of the payload size. The payload here is 4 + 5 + 4 + 4 = 17
    // bytes, so the head goes from declaring 17 to declaring 255, while the inner lengths stay
    // right.
    whole[15] = 0xFF;
    EXPECT_TRUE(ShareMessage(whole).isComplete());
}

TEST(MessengerMessages, BoxIntegersFollowTheLeadingIntegerRuleSaturating) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and a text with no number gives 0. The last row is 2^32 + 1: cut to 32 bits it would
    // be 1, so it tells saturating from wrapping.
    const Case texts[] = {{"1", 1},   {" -3", -3}, {"9x", 9}, {"x", 0},
                          {"99999999999", std::numeric_limits<int32_t>::max()},
                          {"-99999999999", std::numeric_limits<int32_t>::min()},
                          {"4294967297", std::numeric_limits<int32_t>::max()}};
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        Bytes p;
        appendChunk(p, bytesOf(c.text));
        EXPECT_EQ(GiftNoticeQRCodeMessage(message(ByteMessageIdentifierGiftNoticeQRCode, p)).parameters(), c.value);
        Bytes j;
        // The same text goes through the second route, as a JSON string such as {"mod":"9x"}, and
        // has to give the same integer as the bare chunk above.
        appendChunk(j, bytesOf(std::string(R"({"mod":")") + c.text + "\"}"));
        EXPECT_EQ(GiftNoticeMessage(message(ByteMessageIdentifierGiftNotice, j)).parameters(), c.value);
    }
    // The JSON value need not be a string. A number is cut towards zero, so -2.7 gives -2 and not
    // -3, a number too large stops at the 32-bit maximum, true counts as 1, and a missing key
    // gives 0.
    const std::pair<const char*, int32_t> mods[] = {
        {R"({"mod":3})", 3}, {R"({"mod":"2"})", 2}, {R"({"mod":true})", 1}, {R"({"mod":1e12})", 2147483647},
        {R"({"mod":-2.7})", -2}, {R"({"other":1})", 0}};
    for (const auto& [json, value] : mods) {
        SCOPED_TRACE(json);
        Bytes j;
        appendChunk(j, bytesOf(json));
        EXPECT_EQ(GiftNoticeMessage(message(ByteMessageIdentifierGiftNotice, j)).parameters(), value);
    }
}

TEST(MessengerMessages, ScannerMessageTakesItsIdentifierFromItsParameters) {
    for (const auto& [text, identifier] : std::vector<std::pair<std::string, int32_t>>{
             {"0", 10114}, {"2", 10114}, {"1", 10123}, {"3", 10123}, {"7", 10123}}) {
        SCOPED_TRACE(text);
        Bytes p;
        appendChunk(p, bytesOf(text));
        // Each row is sent under the same identifier, so a different result can come only from the
        // text: "0" and "2" give 10114, the other listed values 10123.
        RemoteMotionQRCodeMessage m(message(ByteMessageIdentifierOpenChirraScanner, p));
        EXPECT_EQ(m.identifier(), identifier);
    }
    // This payload is one bare word without a length in front, unlike the chunks above. With no
    // payload at all the word is missing and the response is incomplete.
    Bytes reply;
    appendU32(reply, 1);
    EXPECT_EQ(ChangeUserInfoResponse(message(ByteMessageIdentifierChangeUserInfoResponse, reply)).succsssful(), 1);
    EXPECT_FALSE(ChangeUserInfoResponse(message(ByteMessageIdentifierChangeUserInfoResponse, {})).isComplete());
}

}  // namespace
}  // namespace quendle
