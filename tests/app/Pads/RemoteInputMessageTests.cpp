// Golden bytes of the remote-input byte messages, the field-description tables
// and the readers' behaviour on short, lying and non-JSON payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Models/Communication/MessengerMessages.h"
#include "app/Models/Remote/RemoteInputMessages.h"
#include "tests/support/HexBytes.h"

namespace quendle {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the 16-byte head that the messages here carry: two zero words, the identifier and the
// payload length, each as four big-endian bytes. The length is whatever the caller passes, so a
// test can declare more or fewer bytes than it then appends.
Bytes head(uint32_t identifier, uint32_t length) {
    Bytes out;
    for (uint32_t w : {0u, 0u, identifier, length}) wire::appendU32BE(out, w);
    return out;
}
// The declared length is taken from the payload itself, so head and body agree. Tests that need a
// mismatch shorten the result afterwards or call head() directly.
Bytes message(uint32_t identifier, const Bytes& payload) {
    Bytes out = head(identifier, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The prefix counts bytes, not characters, and no terminator follows the text.
Bytes lengthPrefixed(const std::string& s) {
    Bytes out;
    wire::appendU32BE(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}
// Drops the 16 head bytes. The data must hold at least that many, or the iterator range is
// invalid.
Bytes payloadOf(const platform::Data& d) { return Bytes(d.begin() + 16, d.end()); }

TEST(RemoteInputMessages, GoldenBytesOfThePhonesMessages) {
    RemoteInputMessageData ab;
    ab.setText("ab");
    // The cursor goes to the end of the text, so it has to be set after setText; both leading
    // numbers of the payload are then equal.
    ab.setCursorPosition(ab.textLength());
    const auto abBytes = ab.dataValue();
    // 26 is the 16-byte head plus 10 of payload: two four-byte numbers and the two letters.
    // dataLength() counts the payload alone.
    EXPECT_EQ(abBytes.size(), 26u);
    EXPECT_EQ(ab.dataLength(), 10);
    EXPECT_EQ(Bytes(abBytes.begin(), abBytes.begin() + 16), head(10107, 10));
    EXPECT_EQ(payloadOf(abBytes), (Bytes{0, 0, 0, 2, 0, 0, 0, 2, 'a', 'b'}));

    RemoteInputMessageData cjk;
    // One character that takes three bytes in UTF-8. Both numbers come out as 3, which shows that
    // text length and cursor are counted in bytes; counting characters would give 1.
    cjk.setText("中");
    cjk.setCursorPosition(cjk.textLength());
    EXPECT_EQ(payloadOf(cjk.dataValue()), (Bytes{0, 0, 0, 3, 0, 0, 0, 3, 0xE4, 0xB8, 0xAD}));

    RemoteInputMessageAction action;
    action.setIMEOptions(6);
    const auto actionBytes = action.dataValue();
    EXPECT_EQ(Bytes(actionBytes.begin(), actionBytes.begin() + 16), head(10108, 4));
    EXPECT_EQ(payloadOf(actionBytes), (Bytes{0, 0, 0, 6}));

    RemoteInputMessageUUID first, second;
    const auto uuid = first.dataValue();
    EXPECT_EQ(first.UUID().size(), 36u);
    // A four-byte length and 36 characters of text make 40; 0x24 below is that 36.
    EXPECT_EQ(first.dataLength(), 40);
    EXPECT_EQ(Bytes(uuid.begin() + 16, uuid.begin() + 20), (Bytes{0, 0, 0, 0x24}));
    EXPECT_EQ(std::string(uuid.begin() + 20, uuid.end()), first.UUID());
    // Each object has an identifier of its own, so two made side by side must differ.
    EXPECT_NE(first.UUID(), second.UUID());
}

TEST(RemoteInputMessages, MotionMessageGoldenAndShortPayloads) {
    // A four-byte number, then two length-prefixed texts: 1, then "a" with length 1, then "bc"
    // with length 2.
    const Bytes payload = {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'};
    RemoteMotionMessage motion(message(10119, payload));
    EXPECT_EQ(motion.switchingType(), 1);
    EXPECT_EQ(motion.broadcastingType(), "a");
    EXPECT_EQ(motion.packageName(), "bc");
    EXPECT_TRUE(motion.isComplete());

    // Cut inside the second text: the first fields stay, the rest keep their
    // defaults.
    Bytes cut = message(10119, payload);
    // Removes only the final 'c'. The head still declares 15 bytes and the second text still
    // claims 2, but just one is left, so that text reads as none instead of as "b".
    cut.resize(cut.size() - 1);
    RemoteMotionMessage shortMotion(cut);
    EXPECT_EQ(shortMotion.switchingType(), 1);
    EXPECT_EQ(shortMotion.broadcastingType(), "a");
    EXPECT_FALSE(shortMotion.packageName().has_value());
    EXPECT_FALSE(shortMotion.isComplete());

    // A length far past the end, and a head that declares more than arrives.
    Bytes lying = message(10119, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 'a'});
    // The text claims 0xFFFFFFF0 bytes with one present. Added to its offset, 24 from the start of
    // the message, that wraps in 32 bits to 8, which a plain end check would accept. The number
    // read before it must survive.
    RemoteMotionMessage lyingMotion(lying);
    EXPECT_EQ(lyingMotion.switchingType(), 1);
    EXPECT_FALSE(lyingMotion.broadcastingType().has_value());
    // The head promises 1000 bytes and four follow. The reader has to go by what arrived, and
    // those four bytes spell 0.
    Bytes declared = head(10119, 1000);
    declared.insert(declared.end(), {0, 0, 0, 0});
    EXPECT_EQ(RemoteMotionMessage(declared).switchingType(), 0);

    // Invalid UTF-8 reads as none; the sensor message reads the same way.
    RemoteMotionMessage invalid(message(10119, {0, 0, 0, 0, 0, 0, 0, 2, 0xC0, 0x80, 0, 0, 0, 0}));
    // 0xC0 0x80 is an overlong form that UTF-8 forbids. Its two bytes are still consumed, so the
    // next length is found at the right place.
    EXPECT_FALSE(invalid.broadcastingType().has_value());
    // A zero length gives a text that is present but empty, unlike the missing one above.
    EXPECT_EQ(invalid.packageName(), "");
    RemoteMotionSensorMessage sensor(message(10120, {0, 0, 0, 7, 0, 0, 0, 1, 'x'}));
    EXPECT_EQ(sensor.sensorState(), 7);
    EXPECT_EQ(sensor.broadcasting(), "x");

    // The key payload has no length prefix: everything after the head is the key.
    RemoteInputMessagePublicKey key(message(10113, text("key")));
    EXPECT_EQ(Bytes(key.data().begin(), key.data().end()), text("key"));
    // Two bytes cannot even hold a head, and the result is empty data.
    RemoteInputMessagePublicKey tooShort(Bytes{0, 0});
    EXPECT_TRUE(tooShort.data().empty());
}

// One row of the table: a JSON description and the values that must be read from it.
struct EditInfoCase {
    const char* json;
    int64_t keyboard, capitals, correction, spelling;
    bool secure;
    // The label replaces the title only for action 2, and only when it is not empty: "Go!" then
    // comes with return key 9, while an empty label falls back to the action's own title and key
    // 1. Actions 5 and 7 ignore the label.
    const char* title;
    // Chosen by the low bits of imeOptions: 1285 is 0x505, whose low byte 5 gives key 4, the same
    // as a plain 5.
    int64_t returnKey;
};

TEST(RemoteInputMessages, FieldDescriptionTable) {
    // The inputType rows set single flags: 0x2000, 0x4000 and 0x1000 give capitals 1, 2 and 3,
    // 0x8000 gives correction 2 and 0x80000 spelling 1. With every bit set capitals is 1, so
    // 0x2000 wins over the other two. The huge negative number has zero in its low 32 bits and
    // therefore reads like 0.
    const EditInfoCase cases[] = {
        {R"({"inputType":129,"imeOptions":6})", 0, 0, 0, 1, true, "确定", 9},
        {R"({"inputType":17})", 3, 0, 0, 0, false, "确定", 9},
        {R"({"inputType":3})", 0, 0, 0, 0, false, "确定", 9},
        {R"({"inputType":8194})", 4, 1, 0, 0, false, "确定", 9},  // 0x2002
        {R"({"inputType":8192})", 8, 1, 0, 0, false, "确定", 9},  // 0x2000
        {R"({"inputType":96})", 6, 0, 0, 0, false, "确定", 9},    // 0x60
        {R"({"inputType":32})", 6, 0, 0, 0, false, "确定", 9},
        {R"({"inputType":0})", 2, 0, 0, 0, false, "确定", 9},
        {R"({"inputType":16384})", 2, 2, 0, 0, false, "确定", 9},   // sentences
        {R"({"inputType":4096})", 2, 3, 0, 0, false, "确定", 9},    // all characters
        {R"({"inputType":32768})", 2, 0, 2, 0, false, "确定", 9},   // autocorrection
        {R"({"inputType":524288})", 2, 0, 0, 1, false, "确定", 9},  // no spell checking
        {R"({"imeOptions":1285})", 2, 0, 0, 0, false, "确定", 4},   // 0x505: action 5 under high bits
        {R"({"imeOptions":7})", 2, 0, 0, 0, false, "确定", 9},
        {R"({"imeOptions":2,"actionLabel":"Go!"})", 2, 0, 0, 0, false, "Go!", 9},
        {R"({"imeOptions":7,"actionLabel":"Go!"})", 2, 0, 0, 0, false, "确定", 9},
        {R"({"imeOptions":5,"actionLabel":"Go!"})", 2, 0, 0, 0, false, "确定", 4},
        {R"({"imeOptions":2,"actionLabel":""})", 2, 0, 0, 0, false, "前往", 1},
        {R"({"imeOptions":3})", 2, 0, 0, 0, false, "搜索", 6},
        {R"({"imeOptions":4})", 2, 0, 0, 0, false, "发送", 7},
        {R"({"imeOptions":6})", 2, 0, 0, 0, false, "确定", 9},
        // Not JSON, a JSON array, integers out of range and of the wrong kind:
        // the defaults.
        {"not json", 2, 0, 0, 0, false, "确定", 9},
        {"[1,2]", 2, 0, 0, 0, false, "确定", 9},
        // A huge number saturates (every bit set); a text without digits reads as
        // 0.
        {R"({"inputType":1e300,"imeOptions":"x"})", 3, 1, 2, 1, true, "确定", 9},
        {R"({"inputType":-1e300})", 2, 0, 0, 0, false, "确定", 9},
        {R"({"inputType":4294967313})", 3, 0, 0, 0, false, "确定", 9},  // 2^32 + 17: the low 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A new object for each row, so that no value can carry over from the row before.
        auto info = std::make_shared<RemoteInputMessageEditInfo>();
        info->updateWithData(message(10112, text(c.json)));
        EXPECT_EQ(info->keyboardType(), c.keyboard);
        EXPECT_EQ(info->autocapitalizationType(), c.capitals);
        EXPECT_EQ(info->autocorrectionType(), c.correction);
        EXPECT_EQ(info->spellCheckingType(), c.spelling);
        EXPECT_EQ(info->secureTextEntry(), c.secure);
        EXPECT_EQ(info->confirmButtonTitle(), c.title);
        EXPECT_EQ(info->returnKeyType(), c.returnKey);
        // These two do not depend on the description, which is why the table has no columns for
        // them.
        EXPECT_EQ(info->keyboardAppearance(), 0);
        EXPECT_TRUE(info->enablesReturnKeyAutomatically());
    }
}

TEST(RemoteInputMessages, FieldDescriptionTextsAndReuse) {
    auto info = std::make_shared<RemoteInputMessageEditInfo>();
    info->updateWithData(message(10112, text(R"({"fieldName":"old","hintText":"Name","actionId":9})")));
    EXPECT_EQ(info->fieldName(), "old");
    EXPECT_EQ(info->hintText(), "Name");
    EXPECT_EQ(info->actionIdentifier(), 9);
    // Each update replaces every field; a text that is not a text reads as none.
    info->updateWithData(message(10112, text(R"({"fieldName":5})")));
    EXPECT_FALSE(info->fieldName().has_value());
    // The second description does not mention hintText at all, so the earlier "Name" must be gone,
    // not kept.
    EXPECT_FALSE(info->hintText().has_value());
    // A head that declares fewer bytes than arrive: only the declared ones are
    // read.
    Bytes declared = head(10112, 2);
    // The two declared bytes cover exactly the first {}, a valid object without a fieldName.
    const auto body = text(R"({}{"fieldName":"x"})");
    declared.insert(declared.end(), body.begin(), body.end());
    info->updateWithData(declared);
    EXPECT_FALSE(info->fieldName().has_value());
    // Invalid UTF-8 inside the JSON: the whole description reads as not JSON.
    Bytes bad = text(R"({"fieldName":"a)");
    // The byte 0xFF occurs nowhere in valid UTF-8. It sits inside an otherwise well-formed string,
    // so the encoding alone spoils the JSON.
    bad.push_back(0xFF);
    const auto end = text(R"("})");
    bad.insert(bad.end(), end.begin(), end.end());
    info->updateWithData(message(10112, bad));
    EXPECT_FALSE(info->fieldName().has_value());
}

TEST(MessengerMessages, GiftNoticesAndTheirShortForms) {
    EXPECT_EQ(GiftNoticeQRCodeMessage(message(10125, lengthPrefixed("1"))).parameters(), 1);
    EXPECT_EQ(GiftNoticeQRCodeMessage(message(10125, lengthPrefixed("0"))).parameters(), 0);
    // Only the leading digits count; the letters after them are ignored.
    EXPECT_EQ(GiftNoticeQRCodeMessage(message(10125, lengthPrefixed("3abc"))).parameters(), 3);
    EXPECT_EQ(GiftNoticeMessage(message(10129, lengthPrefixed(R"({"mod": 3})"))).parameters(), 3);
    // "mod" may be a number or a text of digits. An array has no such key and gives 0.
    EXPECT_EQ(GiftNoticeMessage(message(10129, lengthPrefixed(R"({"mod": "2"})"))).parameters(), 2);
    EXPECT_EQ(GiftNoticeMessage(message(10129, lengthPrefixed("[3]"))).parameters(), 0);
    // A length past the end reads nothing.
    GiftNoticeMessage lying(message(10129, {0, 0, 1, 0, '{', '}'}));
    // The prefix claims 256 bytes and two are there, so the braces are never parsed, and the
    // message also reports itself incomplete.
    EXPECT_EQ(lying.parameters(), 0);
    EXPECT_FALSE(lying.isComplete());
}

}  // namespace
}  // namespace quendle
