// Golden byte vectors of the Hyx encoding, the Obn envelope and the record schemas: what is
// written, what is read back, and every error with its class and exact text. The servers speak
// this format, so each vector is a contract.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/records/Records.h"
#include "tests/codec/CodecTestUtil.h"

using namespace codectest;
using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace {

// Test records for the struct rules: a required int32 with tag 0 (or tag 1).
struct RequiredAt0 {
    // The start value -1 differs from the 5 that the nested-struct case expects, so a read that
    // leaves the field untouched is noticed.
    int32_t a = -1;
    void writeTo(HyxWriter& os) const { os.writeInt32(a, 0); }
    void readFrom(HyxReader& is) { is.readInt32(a, 0, true); }
};
// Tag 1 exists next to tag 0 because the struct end byte 0B looks like a head with tag 0. A search
// for tag 0 stops on it as a match of the wrong type, while a search for tag 1 finds nothing.
struct RequiredAt1 {
    int32_t b = -1;
    void writeTo(HyxWriter& os) const { os.writeInt32(b, 1); }
    void readFrom(HyxReader& is) { is.readInt32(b, 1, true); }
};
// With no fields of its own, this record leaves just the start and end markers on the wire.
struct Empty {
    void writeTo(HyxWriter&) const {}
    void readFrom(HyxReader&) {}
};

// One vector. An empty function skips its half, so a case can pin down writing, reading or both.
// Cases are built by position, which makes the member order part of how they are written.
struct Golden {
    std::string name;
    Bytes bytes = {};                             // expected output of `write`, input of `read`
    // When `read` is also set, its output is compared with `bytes` even if `fails` is set, because
    // the failure then belongs to the read.
    std::function<Bytes()> write = {};            // optional
    std::function<void(const Bytes&)> read = {};  // optional; checks the values it reads
    Fails fails = Fails::No;                      // expected failure of `read` (or of `write` alone)
    std::string error = {};
};

// Wraps a piece of writer code as a `write` function. Each call starts a new HyxWriter, and `f` is
// captured by value because the case runs long after the expression that built it.
template <class F>
std::function<Bytes()> writes(F f) {
    return [f] {
        HyxWriter os;
        f(os);
        return os.bytes();
    };
}

// Wraps reader code as a `read` function over the whole vector. Nothing checks that `f` uses up
// the bytes: "10 01 00 02" passes with its last field unread. A case that cares has to look at
// position().
template <class F>
std::function<void(const Bytes&)> reads(F f) {
    return [f](const Bytes& b) {
        HyxReader is(b.data(), b.size());
        f(is);
    };
}

// Takes the record by value, so the case holds a snapshot that stays valid after the block that
// filled the local variable has ended.
template <class T>
std::function<Bytes()> bodyOf(T record) {
    return [record] { return analyticskpf::encodeBody(record); };
}

// Decodes into a newly constructed T and hands it to `check`, so a field missing from the bytes
// shows its default. T must be named by the caller; F is deduced.
template <class T, class F>
std::function<void(const Bytes&)> body(F check) {
    return [check](const Bytes& b) {
        T record;
        analyticskpf::decodeBody(record, b.data(), b.size());
        check(record);
    };
}

// For bodies whose decoding must throw. There is nothing to check afterwards, since expectFailure
// reports a decode that returns normally.
template <class T>
std::function<void(const Bytes&)> bodyOnly() {
    return body<T>([](const T&) {});
}

// Gives the same bytes as std::string(n, 'x'), so a long string's expected encoding is its head
// and length joined to this.
Bytes letters(size_t n) {
    return Bytes(n, 'x');
}

// From tag 15 on the head takes a second byte, as in F9 0F 0C: F marks the long form, 9 is the
// list type, 0F the tag and 0C the zero count. The same text is used for the record alone and
// inside an upload package.
const char* kDefaultExceptionUpload =
    "06 00 1C 26 00 36 00 46 00 56 00 66 00 78 0C 86 00 9A 06 00 19 0C 0B AC B6 00 C6 00 DA 06 00 16 00 "
    "26 00 36 00 46 00 58 0C 0B E9 0C F9 0F 0C F9 10 0C F8 11 0C F8 12 0C";

// The struct opened by 0A is left open here. Each case appends the rest of the module and the
// closing 0B before the tail. The space at the end keeps the byte pairs apart when the texts are
// joined.
const char* kModuleHead = "09 00 01 0A 00 01 10 01 26 01 75 ";  // one module: key 1, on, url u
// 11 is a short at tag 1, and 01 68 is 1 * 256 + 104 = 360. The leading space separates it from
// the 0B that cases put before it.
const char* kStrategyTail = " 11 01 68 26 01 76";                // queryInterval 360, url v

// Sets both names because encode() refuses an empty one; the remaining fields keep their defaults.
ObnPacket namedPacket(const std::string& servant, const std::string& func) {
    ObnPacket p;
    p.ServantName = servant;
    p.FuncName = func;
    return p;
}

// The first four bytes hold the total length with themselves included: 0x1A = 26. Tags 1 to 10
// follow, and 7D 00 00 02 08 0C is the payload, a byte array of two bytes.
const char* kEnvelope26 = "00 00 00 1A 10 02 2C 3C 4C 56 01 73 66 01 66 7D 00 00 02 08 0C 8C 98 0C A8 0C";

void checkEnvelope26(ObnPacket& p) {
    EXPECT_EQ(p.version, 2);
    EXPECT_EQ(p.packetType, 0);
    EXPECT_EQ(p.messageType, 0);
    EXPECT_EQ(p.requestId, 0);
    EXPECT_EQ(p.ServantName, "s");
    EXPECT_EQ(p.FuncName, "f");
    // The payload is Hyx data in its own right: a map at tag 0 with a zero count. That is why
    // attributes() is expected to be empty below.
    EXPECT_EQ(p.buffer, hex("08 0C"));
    EXPECT_EQ(p.timeout, 0);
    EXPECT_TRUE(p.context.empty());
    EXPECT_TRUE(p.status.empty());
    EXPECT_TRUE(p.attributes().empty());
}

// Builds the whole table before anything runs. The stored functions are called after this one has
// returned, so they must capture locals by value; a reference to a record declared in here would
// dangle.
std::vector<Golden> goldenCases() {
    std::vector<Golden> cases;
    // The braces at each call fill a Golden in member order: name, bytes, write, read, fails,
    // error. A nullptr in a function's place leaves it empty, and trailing members may be left
    // out.
    auto add = [&](Golden g) { cases.push_back(std::move(g)); };

    // Integers: the narrowest code that holds the value, 0 as the bare zero head.
    struct IntCase {
        const char* hex;
        int64_t value;
        uint8_t tag;
        // Chooses the writing method. Reading goes through readInt64 for both widths, since a wide
        // read accepts the narrower codes.
        int width;  // 32 or 64
    };
    // The range is signed: 127 fits one byte, but 128 needs a short, 00 80, because 80 alone would
    // be -128. The value decides, not the method: -2147483648 written as int64 still takes four
    // bytes, and 2147483648 takes eight. Tag 14 is the last to fit in the head; 15 and 200 go into
    // a second byte.
    const IntCase ints[] = {
        {"0C", 0, 0, 32},           {"00 01", 1, 0, 32},          {"10 7F", 127, 1, 32},
        {"11 00 80", 128, 1, 32},   {"20 FF", -1, 2, 32},         {"21 FF 7F", -129, 2, 32},
        {"32 00 00 80 00", 32768, 3, 32},
        {"43 00 00 00 00 80 00 00 00", 2147483648LL, 4, 64},
        {"42 80 00 00 00", -2147483648LL, 4, 64},
        {"E0 05", 5, 14, 32},       {"F0 0F 05", 5, 15, 32},      {"F0 C8 05", 5, 200, 32},
    };
    for (const IntCase& c : ints) {
        const std::string name = "int" + std::to_string(c.width) + " " + std::to_string(c.value) + " tag " +
                                 std::to_string(c.tag);
        add({name, hex(c.hex), writes([c](HyxWriter& os) {
                 if (c.width == 32) os.writeInt32(static_cast<int32_t>(c.value), c.tag);
                 else os.writeInt64(c.value, c.tag);
             }),
             reads([c](HyxReader& is) {
                 // 99 is not among the values in the table, so a read that leaves `v` alone cannot
                 // pass.
                 int64_t v = 99;
                 is.readInt64(v, c.tag, true);
                 EXPECT_EQ(v, c.value);
             })});
    }
    // A bool travels as a char field of 1 or 0, so writeChar produces what readBool takes. The
    // variable starts with the opposite value to show that it was really set.
    add({"bool true", hex("30 01"), writes([](HyxWriter& os) { os.writeChar(1, 3); }),
         reads([](HyxReader& is) {
             bool v = false;
             is.readBool(v, 3, true);
             EXPECT_TRUE(v);
         })});
    // False is the bare zero head 3C, type 12 at tag 3, with no payload byte behind it.
    add({"bool false", hex("3C"), writes([](HyxWriter& os) { os.writeChar(0, 3); }),
         reads([](HyxReader& is) {
             bool v = true;
             is.readBool(v, 3, true);
             EXPECT_FALSE(v);
         })});

    // Strings: one length byte below 256, four from 256 on.
    add({"string abc", hex("06 03 61 62 63"), writes([](HyxWriter& os) { os.writeString("abc", 0); }),
         reads([](HyxReader& is) {
             std::string v = "old";
             is.readString(v, 0, true);
             EXPECT_EQ(v, "abc");
         })});
    // An empty string keeps its string head and a zero length byte. It does not shrink to the bare
    // zero head as an integer 0 does.
    add({"empty string tag 1", hex("16 00"), writes([](HyxWriter& os) { os.writeString("", 1); }),
         reads([](HyxReader& is) {
             std::string v = "old";
             is.readString(v, 1, true);
             EXPECT_EQ(v, "");
         })});
    // FF, 255, is the largest length that the one-byte form can carry.
    add({"string of 255", concat(hex("06 FF"), letters(255)),
         writes([](HyxWriter& os) { os.writeString(std::string(255, 'x'), 0); }),
         reads([](HyxReader& is) {
             std::string v;
             is.readString(v, 0, true);
             EXPECT_EQ(v, std::string(255, 'x'));
         })});
    // The type in the head changes with the length form, from 6 to 7, and the four length bytes 00
    // 00 01 00 are 256 with the high byte first.
    add({"string of 256", concat(hex("07 00 00 01 00"), letters(256)),
         writes([](HyxWriter& os) { os.writeString(std::string(256, 'x'), 0); }),
         reads([](HyxReader& is) {
             std::string v;
             is.readString(v, 0, true);
             EXPECT_EQ(v, std::string(256, 'x'));
         })});
    // 06 40 00 01 is 100 * 1024 * 1024 + 1. The data ends right after the length, yet the error
    // names the size, so the limit is checked before the reader looks for the text.
    add({"long string over the limit", hex("07 06 40 00 01"), nullptr,
         reads([](HyxReader& is) {
             std::string v;
             is.readString(v, 0, true);
         }),
         Fails::Decode, "invalid string size, tag: 0, size: 104857601"});
    // FF FF FF FF counts as -1 rather than 4294967295, and is refused as an invalid size instead
    // of passing for a huge one.
    add({"long string length read as signed", hex("17 FF FF FF FF"), nullptr,
         reads([](HyxReader& is) {
             std::string v;
             is.readString(v, 1, true);
         }),
         Fails::Decode, "invalid string size, tag: 1, size: -1"});

    // Byte arrays, maps, lists, structs.
    add({"bytes 01 02 03", hex("7D 00 00 03 01 02 03"), writes([](HyxWriter& os) { os.writeBytes(hex("01 02 03"), 7); }),
         reads([](HyxReader& is) {
             Bytes v;
             is.readBytes(v, 7, true);
             EXPECT_EQ(v, hex("01 02 03"));
         })});
    // Inside a byte array the length is itself an integer field at tag 0: 3 is 00 03 in the case
    // above, and 0 is the bare 0C here. The 00 before it is the head of the element type, char.
    // Reading must also clear the old FF.
    add({"empty bytes", hex("2D 00 0C"), writes([](HyxWriter& os) { os.writeBytes(Bytes(), 2); }),
         reads([](HyxReader& is) {
             Bytes v = hex("FF");
             is.readBytes(v, 2, true);
             EXPECT_TRUE(v.empty());
         })});
    // The count follows the head as an integer, then each pair has its key at tag 0 and its value
    // at tag 1. The entry z must be gone afterwards: reading replaces the map instead of adding to
    // it.
    add({"string map a=b", hex("38 00 01 06 01 61 16 01 62"),
         writes([](HyxWriter& os) { os.writeStringMap({{"a", "b"}}, 3); }),
         reads([](HyxReader& is) {
             std::map<std::string, std::string> v{{"z", "z"}};
             is.readStringMap(v, 3, true);
             EXPECT_EQ(v, (std::map<std::string, std::string>{{"a", "b"}}));
         })});
    // The count is an ordinary integer, so an empty map is its head and 0C. Lists follow the same
    // rule.
    add({"empty map", hex("08 0C"), writes([](HyxWriter& os) { os.writeStringMap({}, 0); }),
         reads([](HyxReader& is) {
             std::map<std::string, std::string> v{{"z", "z"}};
             is.readStringMap(v, 0, true);
             EXPECT_TRUE(v.empty());
         })});
    add({"empty string list", hex("49 0C"), writes([](HyxWriter& os) { os.writeStringList({}, 4); }),
         reads([](HyxReader& is) {
             std::vector<std::string> v{"z"};
             is.readStringList(v, 4, true);
             EXPECT_TRUE(v.empty());
         })});
    // Position 2 shows that readStruct has passed the end marker as well, leaving the reader at
    // the next field.
    add({"empty struct", hex("5A 0B"), writes([](HyxWriter& os) { os.writeStruct(Empty(), 5); }),
         reads([](HyxReader& is) {
             Empty e;
             is.readStruct(e, 5, true);
             EXPECT_EQ(is.position(), 2u);
         })});
    // The pairs are given in the reverse of the expected order. 0x80 must come after 0x61 ('a'); a
    // comparison of signed chars would put it first and change the bytes.
    add({"map keys in unsigned byte order, prefix first", hex("08 00 03 06 01 61 16 00 06 02 61 62 16 00 06 01 80 16 00"),
         writes([](HyxWriter& os) { os.writeStringMap({{"\x80", ""}, {"ab", ""}, {"a", ""}}, 0); }), nullptr});
    // The second pair is still read in full, but its value c does not replace b.
    add({"repeated map key keeps the first", hex("08 00 02 06 01 61 16 01 62 06 01 61 16 01 63"), nullptr,
         reads([](HyxReader& is) {
             std::map<std::string, std::string> v;
             is.readStringMap(v, 0, true);
             EXPECT_EQ(v, (std::map<std::string, std::string>{{"a", "b"}}));
         })});

    // Reading integers: sign extension, no narrowing.
    add({"00 FF as int64 and short", hex("00 FF"), nullptr, reads([](HyxReader& is) {
             int64_t wide = 0;
             is.readInt64(wide, 0, true);
             EXPECT_EQ(wide, -1);
             // Setting the same buffer again puts the position back to the start, so the one field
             // can be read a second time with another type.
             is.setBuffer(is.data(), is.length());
             int16_t narrow = 0;
             is.readShort(narrow, 0, true);
             EXPECT_EQ(narrow, -1);
         })});
    // The type code decides, not the value: 5 would fit a short, but a field coded as int32 is
    // refused.
    add({"int32 field read as short", hex("02 00 00 00 05"), nullptr,
         reads([](HyxReader& is) {
             int16_t v = 0;
             is.readShort(v, 0, true);
         }),
         Fails::Decode, "read 'Short' type mismatch, tag: 0, get type: 2."});

    // The tag search.
    add({"lower tag after a higher one is not found", hex("10 01 00 02"), nullptr, reads([](HyxReader& is) {
             // Meeting tag 1 ends the search for tag 0 without using up that head, so tag 1 can
             // still be read next. The optional read leaves 42 in place. Callers have to read
             // fields in rising tag order, as the later 00 02 is not found.
             int32_t zero = 42, one = 0;
             is.readInt32(zero, 0, false);
             EXPECT_EQ(zero, 42);
             is.readInt32(one, 1, true);
             EXPECT_EQ(one, 1);
         })});
    // The string at tag 1 is stepped over by its own length, 02, which brings the reader to the
    // head 20.
    add({"unrequested field is skipped", hex("00 07 16 02 68 69 20 09"), nullptr, reads([](HyxReader& is) {
             int32_t a = 0, c = 0;
             is.readInt32(a, 0, true);
             is.readInt32(c, 2, true);
             EXPECT_EQ(a, 7);
             EXPECT_EQ(c, 9);
         })});
    // Type 14 has no known length, so the search cannot step over it to reach 20 01. The failure
    // is reported as a missing field, not as a bad type.
    add({"undefined type code ends the search", hex("0E 20 01"), nullptr,
         reads([](HyxReader& is) {
             int32_t v = 0;
             is.readInt32(v, 2, true);
         }),
         Fails::Decode, "require field not exist, tag: 2"});
    add({"empty body, required int32", Bytes(), nullptr,
         reads([](HyxReader& is) {
             int32_t v = 0;
             is.readInt32(v, 0, true);
         }),
         Fails::Decode, "require field not exist, tag: 0"});
    // The text for a missing char ends with a full stop and the one for a missing int32 does not.
    // Texts are compared whole, so making them alike would break these vectors.
    add({"empty body, required char", Bytes(), nullptr,
         reads([](HyxReader& is) {
             int8_t v = 0;
             is.readChar(v, 0, true);
         }),
         Fails::Decode, "require field not exist, tag: 0."});
    // The head promises four bytes and two are there. The number in the text is the length of the
    // buffer, 3.
    add({"truncated int32", hex("02 00 00"), nullptr,
         reads([](HyxReader& is) {
             int32_t v = 0;
             is.readInt32(v, 0, true);
         }),
         Fails::Decode, "buffer overflow when peekBuf, over 3."});
    // The end marker 0B reads as tag 0 with type 11, so the search for tag 0 takes it for the
    // field and fails on the type.
    add({"struct end met searching for tag 0", hex("0A 0B"), nullptr,
         reads([](HyxReader& is) {
             RequiredAt0 r;
             is.readStruct(r, 0, true);
         }),
         Fails::Decode, "read 'Int32' type mismatch, tag: 0, get type: 11."});
    // Same bytes as above, but the marker's tag 0 does not match. The search stops at the end of
    // the struct and reports the field as absent.
    add({"struct end met searching for tag 1", hex("0A 0B"), nullptr,
         reads([](HyxReader& is) {
             RequiredAt1 r;
             is.readStruct(r, 0, true);
         }),
         Fails::Decode, "require field not exist, tag: 1"});
    // After reading tag 0, readStruct skips what is left up to 0B. Without that, the outer read of
    // tag 1 would find the inner 10 07 and return 7 instead of 9.
    add({"unknown field in a nested struct is passed", hex("0A 00 05 10 07 0B 10 09"), nullptr,
         reads([](HyxReader& is) {
             RequiredAt0 inner;
             int32_t next = 0;
             is.readStruct(inner, 0, true);
             is.readInt32(next, 1, true);
             EXPECT_EQ(inner.a, 5);
             EXPECT_EQ(next, 9);
         })});
    // readBytes also accepts a plain list in which every byte is a char field of its own, 00 41
    // and 00 42. The writer uses the type 13 form.
    add({"list-form byte array", hex("09 00 02 00 41 00 42"), nullptr, reads([](HyxReader& is) {
             Bytes v;
             is.readBytes(v, 0, true);
             EXPECT_EQ(v, hex("41 42"));
         })});
    // The byte after the array's head must be the char head 00. The error gives both types: 13 for
    // the field and 2 for the element.
    add({"byte array element head not a char", hex("0D 02 00 00"), nullptr,
         reads([](HyxReader& is) {
             Bytes v;
             is.readBytes(v, 0, true);
         }),
         Fails::Decode, "type mismatch, tag: 0, type: 13, 2"});
    // The count field 00 FF is a signed char, so it is -1.
    add({"negative list count", hex("09 00 FF"), nullptr,
         reads([](HyxReader& is) {
             std::vector<std::string> v;
             is.readStringList(v, 0, true);
         }),
         Fails::Decode, "invalid size, tag: 0, type: 9, size: -1"});
    // The same count is harmless when the list is only skipped: no elements are passed over and
    // the search goes on to tag 1.
    add({"negative list count skipped", hex("09 00 FF 10 05"), nullptr, reads([](HyxReader& is) {
             int32_t v = 0;
             is.readInt32(v, 1, true);
             EXPECT_EQ(v, 5);
         })});

    // The writer's growth: twice the needed length.
    add({"buffer growth", hex("11 00 80"), writes([](HyxWriter& os) {
             os.writeInt32(128, 1);
             // Checked inside the write function because the writer is gone once its bytes have
             // been returned.
             EXPECT_EQ(os.length(), 3u);
             EXPECT_EQ(os.capacity(), 6u);
         }),
         nullptr});

    // The Obn envelope.
    add({"26-byte envelope", hex(kEnvelope26),
         [] {
             ObnPacket p = namedPacket("s", "f");
             Bytes out;
             p.encode(out);
             return out;
         },
         [](const Bytes& b) {
             ObnPacket p;
             p.decode(b);
             checkEnvelope26(p);
         }});
    for (const char* prefix : {"00 00 00 00", "FF FF FF FF", "00 00 10 00"}) {
        Bytes wrong = hex(kEnvelope26);
        const Bytes fake = hex(prefix);
        // Replaces just the four length bytes. Decoding gives the same packet with a length of 0,
        // -1 or 4096, so the prefix is not compared with the real size.
        std::copy(fake.begin(), fake.end(), wrong.begin());
        add({std::string("envelope with prefix ") + prefix, wrong, nullptr, [](const Bytes& b) {
                 ObnPacket p;
                 p.decode(b);
                 checkEnvelope26(p);
             }});
    }
    // Too short even for the length prefix. This is a plain std::runtime_error, which callers that
    // catch the codec's own exceptions do not see.
    add({"3-byte packet", hex("00 00 00"), nullptr,
         [](const Bytes& b) {
             ObnPacket p;
             p.decode(b);
         },
         Fails::Runtime, "packet length too short"});
    // Four bytes pass the length check, so the failure comes later, from the first required field,
    // and has the codec's exception class.
    add({"4-byte packet", hex("00 00 00 04"), nullptr,
         [](const Bytes& b) {
             ObnPacket p;
             p.decode(b);
         },
         Fails::Decode, "require field not exist, tag: 1"});
    // The servant name is checked first, so its error is the one reported when both are empty.
    // `bytes` is not used when the write is meant to fail.
    add({"both names empty", Bytes(),
         [] {
             ObnPacket p;
             Bytes out;
             p.encode(out);
             return out;
         },
         nullptr, Fails::Runtime, "ServantName must not be empty"});
    add({"function name empty", Bytes(),
         [] {
             ObnPacket p = namedPacket("s", "");
             Bytes out;
             p.encode(out);
             return out;
         },
         nullptr, Fails::Runtime, "FuncName must not be empty"});
    // The envelope's own fields are well formed; the payload 06 00 is a string where the map
    // should be. The error comes out of decode() itself, so attributes are decoded there and not
    // on first use.
    add({"attribute map not a map", hex("00 00 00 00 10 02 4C 56 01 73 66 01 66 7D 00 00 02 06 00"), nullptr,
         [](const Bytes& b) {
             ObnPacket p;
             p.decode(b);
         },
         Fails::Decode, "read 'map' type mismatch, tag: 0, get type: 6."});
    add({"attribute map with a negative count", hex("00 00 00 00 10 02 4C 56 01 73 66 01 66 7D 00 00 03 08 00 FE"),
         nullptr,
         [](const Bytes& b) {
             ObnPacket p;
             p.decode(b);
         },
         Fails::Decode, "invalid map, tag: 0, size: -2"});

    // Header records.
    add({"crix reply with tags 0 and 1 only", hex("00 05 11 01 FE"), nullptr,
         body<crix::ResponsePkg>([](const crix::ResponsePkg& r) {
             EXPECT_EQ(r.result, 5);
             EXPECT_EQ(r.cmd, 510);
             // The reply is complete with tags 0 and 1. The other fields keep the values of a new
             // record.
             EXPECT_TRUE(r.sBuffer.empty());
             EXPECT_EQ(r.gateWayIp, "");
             EXPECT_EQ(r.serverTime, 0);
         })});
    add({"crix reply without result", hex("11 01 FE"), nullptr, bodyOnly<crix::ResponsePkg>(), Fails::Decode,
         "require field not exist, tag: 0."});
    // serverTime may be missing, but once present it must be an integer. A wrong type is an error,
    // not the same as absent.
    add({"crix reply with a text serverTime", hex("00 05 11 01 FE 46 00"), nullptr, bodyOnly<crix::ResponsePkg>(),
         Fails::Decode, "read 'Int64' type mismatch, tag: 4, get type: 6."});
    // Unlike the crix reply, this one requires serverTime, here at tag 6.
    add({"analytics reply without serverTime", hex("0C 10 65 2D 00 0C 36 00 40 01 50 02"), nullptr,
         bodyOnly<common::ResponsePackage>(), Fails::Decode, "require field not exist, tag: 6"});
    add({"analytics reply without keys", hex("0C 10 65 2D 00 00 01 07 36 01 67 40 01 50 02 63 00 00 01 8B CF E5 68 00"),
         nullptr, body<common::ResponsePackage>([](const common::ResponsePackage& r) {
             EXPECT_EQ(r.result, 0);
             EXPECT_EQ(r.cmd, 101);
             EXPECT_EQ(r.sBuffer, hex("07"));
             EXPECT_EQ(r.gateWayIp, "g");
             EXPECT_EQ(r.encryType, 1);
             EXPECT_EQ(r.zipType, 2);
             EXPECT_EQ(r.serverTime, 1700000000000LL);
             EXPECT_EQ(r.encKey, "");
             EXPECT_EQ(r.encPubKey, "");
         })});
    {
        crix::RequestPkg r;
        r.platformId = 2;
        // An int32 field of 2 takes the one-byte form, so the bytes match those of a char field.
        // The check captures a copy of `r` because the block ends before the case runs.
        add({"crix request: platformId through int32, empty sBuffer",
             hex("00 02 16 00 26 00 36 00 46 00 56 00 6C 7D 00 0C 86 00 96 00 A8 0C B6 00"), bodyOf(r),
             body<crix::RequestPkg>([r](const crix::RequestPkg& back) { EXPECT_EQ(back, r); })});
    }
    {
        common::RequestPackage r;
        r.platformId = 2;
        r.encryType = -1;
        r.zipType = -1;
        // -1 needs a payload byte, giving 70 FF and 80 FF, where 0 would have been the bare heads
        // 7C and 8C.
        add({"analytics request: platformId through char, -1 as FF",
             hex("00 02 16 00 26 00 36 00 46 00 5C 6D 00 0C 70 FF 80 FF 96 00 A6 00 B6 00"), bodyOf(r),
             body<common::RequestPackage>([r](const common::RequestPackage& back) { EXPECT_EQ(back, r); })});
    }

    // Crash-report strategy and user information.
    add({"crix strategy without tag 1", hex("0C 2C"), nullptr, bodyOnly<crix::LocalStrategy>(), Fails::Decode,
         "require field not exist, tag: 1."});
    add({"crix strategy, three switches off", hex("0C 1C 2C"), nullptr,
         body<crix::LocalStrategy>([](const crix::LocalStrategy& s) {
             EXPECT_FALSE(s.enable);
             EXPECT_FALSE(s.userInfoEnable);
             EXPECT_FALSE(s.queryEnable);
             EXPECT_EQ(s.url, "");
             EXPECT_EQ(s.expUrl, "");
             EXPECT_EQ(s.keys, crix::StrategyKeys());
             EXPECT_TRUE(s.valueMap.empty());
         })});
    // Any non-zero char turns a switch on, shown here by 5.
    add({"crix strategy switches 5, 0, 1", hex("00 05 1C 20 01"), nullptr,
         body<crix::LocalStrategy>([](const crix::LocalStrategy& s) {
             EXPECT_TRUE(s.enable);
             EXPECT_FALSE(s.userInfoEnable);
             EXPECT_TRUE(s.queryEnable);
         })});
    // The keys struct may be left out, but if it is there both of its strings are required.
    add({"crix strategy keys without encPubKey", hex("0C 1C 2C 5A 06 01 6B 0B"), nullptr,
         bodyOnly<crix::LocalStrategy>(), Fails::Decode, "require field not exist, tag: 1"});
    add({"crix strategy keys not a struct", hex("0C 1C 2C 56 00"), nullptr, bodyOnly<crix::LocalStrategy>(),
         Fails::Decode, "read 'struct' type mismatch, tag: 5, get type: 6."});
    // 01 01 00 is 256 coded as a short. The switch is read as a char, so the value is refused and
    // not cut down to its low byte.
    add({"crix strategy switch as a short", hex("01 01 00 1C 2C"), nullptr, bodyOnly<crix::LocalStrategy>(),
         Fails::Decode, "read 'Char' type mismatch, tag: 0, get type: 1."});
    // Tags 7 and 32 are unknown to the record and are ignored, so a reply can carry extra fields
    // at the end without breaking the decoder.
    add({"crix strategy with fields beyond tag 6",
         hex("0C 1C 2C 36 01 75 5A 06 01 6B 16 01 70 0B 68 00 01 06 01 6B 16 01 76 70 01 F6 20 00"), nullptr,
         body<crix::LocalStrategy>([](const crix::LocalStrategy& s) {
             EXPECT_EQ(s.url, "u");
             EXPECT_EQ(s.keys.encKey, "k");
             EXPECT_EQ(s.keys.encPubKey, "p");
             EXPECT_EQ(s.valueMap, (std::map<std::string, std::string>{{"k", "v"}}));
         })});
    add({"user info without summaries", hex("0C 16 00 26 00 39 0C 48 0C"), bodyOf(crix::UserInfoPackage()),
         nullptr});
    {
        crix::UserInfoPackage u;
        // 257 is 0x101, and the cast keeps 01. Both type fields are therefore expected as a char
        // of 1.
        u.type = static_cast<int8_t>(257);
        crix::SummaryInfo s;
        s.startType = static_cast<int8_t>(257);
        u.summaryInfos.push_back(s);
        add({"user info type 257 keeps its low byte",
             hex("00 01 16 00 26 00 39 00 01 0A 0C 10 01 26 00 36 00 46 00 0B 48 0C"), bodyOf(u), nullptr});
    }

    // Crash upload.
    add({"empty crash upload", hex("09 0C"), bodyOf(crix::ExceptionUploadPackage()), nullptr});
    add({"default crash record (56 bytes)", hex(kDefaultExceptionUpload), bodyOf(crix::ExceptionUpload()),
         body<crix::ExceptionUpload>(
             [](const crix::ExceptionUpload& e) { EXPECT_EQ(e, crix::ExceptionUpload()); })});
    {
        crix::ExceptionUploadPackage pkg;
        pkg.list.resize(1);
        // List head and count take three bytes, the struct markers two and the record 56, which
        // makes 61.
        add({"crash upload of one default record (61 bytes)",
             concat(concat(hex("09 00 01 0A"), hex(kDefaultExceptionUpload)), hex("0B")), bodyOf(pkg), nullptr});
    }
    {
        crix::Attachment a;
        a.type = 11;
        a.fileName = "crash.log";
        a.data = hex("61 62");
        add({"attachment crash.log", hex("00 0B 16 09 63 72 61 73 68 2E 6C 6F 67 2D 00 00 02 61 62"), bodyOf(a),
             body<crix::Attachment>([a](const crix::Attachment& back) { EXPECT_EQ(back, a); })});
    }
    {
        crix::AppInfo info;
        info.detailMap = {{"A39", "x"}, {"A40", "y"}};
        add({"image detail map",
             hex("06 00 16 00 26 00 36 00 46 00 58 00 02 06 03 41 33 39 16 01 78 06 03 41 34 30 16 01 79"),
             bodyOf(info), body<crix::AppInfo>([info](const crix::AppInfo& back) { EXPECT_EQ(back, info); })});
    }

    // Analytics strategy.
    add({"strategy without modules", hex("09 0C 11 01 68 26 01 76"), nullptr,
         body<strategy::LocalStrategy>([](const strategy::LocalStrategy& s) {
             EXPECT_TRUE(s.moduleStrategys.empty());
             EXPECT_EQ(s.queryInterval, 360);
             EXPECT_EQ(s.url, "v");
             EXPECT_TRUE(s.cloudParas.empty());
         })});
    add({"strategy with one module (20 bytes)", hex(std::string(kModuleHead) + "38 0C 0B" + kStrategyTail), nullptr,
         body<strategy::LocalStrategy>([](const strategy::LocalStrategy& s) {
             ASSERT_EQ(s.moduleStrategys.size(), 1u);
             const strategy::ModuleStrategy& m = s.moduleStrategys[0];
             EXPECT_EQ(m.moduleKey, 1);
             EXPECT_EQ(m.onOff, 1);
             EXPECT_EQ(m.uploadUrl, "u");
             // The module holds tags 0 to 3, so the fields checked from here on show either the
             // empty map at tag 3 or plain defaults.
             EXPECT_TRUE(m.detail.empty());
             EXPECT_TRUE(m.preventEventCode.empty());
             EXPECT_TRUE(m.sampleEvent.empty());
             EXPECT_EQ(m.sms, strategy::SpeedMonitorStrategy());
             EXPECT_EQ(s.queryInterval, 360);
         })});
    add({"strategy without queryInterval", hex("09 0C 26 01 76"), nullptr, bodyOnly<strategy::LocalStrategy>(),
         Fails::Decode, "require field not exist, tag: 1"});
    // The module's 0B stops the search for detail. The strategy fields that follow it are not
    // searched.
    add({"module without detail", hex(std::string(kModuleHead) + "0B" + kStrategyTail), nullptr,
         bodyOnly<strategy::LocalStrategy>(), Fails::Decode, "require field not exist, tag: 3"});
    // 300 is 0x012C and needs a short, while moduleKey is read as a char, so a key above 127
    // cannot be decoded.
    add({"moduleKey 300", hex("09 00 01 0A 01 01 2C 10 01 26 01 75 38 0C 0B" + std::string(kStrategyTail)), nullptr,
         bodyOnly<strategy::LocalStrategy>(), Fails::Decode, "read 'Char' type mismatch, tag: 0, get type: 1."});
    // The speed-test struct requires a list at tag 0. Its end marker is taken for that field, so
    // the error is a type mismatch with type 11 rather than a missing field.
    add({"speed-test struct without fields", hex(std::string(kModuleHead) + "38 0C 5A 0B 0B" + kStrategyTail), nullptr,
         bodyOnly<strategy::LocalStrategy>(), Fails::Decode, "read 'vector' type mismatch, tag: 0, get type: 11."});
    // The unknown field 70 05 has to be skipped inside the module; url "v" being read shows that
    // the outer struct stays in step.
    add({"module with a field beyond tag 6", hex(std::string(kModuleHead) + "38 0C 70 05 0B" + kStrategyTail),
         nullptr, body<strategy::LocalStrategy>([](const strategy::LocalStrategy& s) {
             ASSERT_EQ(s.moduleStrategys.size(), 1u);
             EXPECT_EQ(s.url, "v");
         })});
    // A list does not merge entries by key: both modules are kept in the order they arrive. A map
    // would have kept the first.
    add({"two modules with the same key",
         hex("09 00 02 0A 00 01 1C 26 01 61 38 0C 0B 0A 00 01 10 01 26 01 62 38 0C 0B" + std::string(kStrategyTail)),
         nullptr, body<strategy::LocalStrategy>([](const strategy::LocalStrategy& s) {
             ASSERT_EQ(s.moduleStrategys.size(), 2u);
             EXPECT_EQ(s.moduleStrategys[0].uploadUrl, "a");
             EXPECT_EQ(s.moduleStrategys[1].uploadUrl, "b");
             EXPECT_EQ(s.moduleStrategys[1].onOff, 1);
         })});
    // Absent fields go back to their defaults even when the target held other values. This differs
    // from an optional integer read, which leaves its variable alone.
    add({"ip source with ip and port only", hex("0A 06 00 1C 0B"), nullptr, reads([](HyxReader& is) {
             strategy::IpSource s;
             s.protocolType = 7;
             s.isTest = false;
             is.readStruct(s, 0, true);
             EXPECT_EQ(s.protocolType, 0);
             EXPECT_TRUE(s.isTest);
         })});
    add({"domain source with url only", hex("0A 06 01 75 0B"), nullptr, reads([](HyxReader& is) {
             strategy::DomainSource s;
             s.onlyDns = false;
             s.isTest = false;
             is.readStruct(s, 0, true);
             EXPECT_EQ(s.url, "u");
             EXPECT_TRUE(s.onlyDns);
             EXPECT_TRUE(s.isTest);
         })});

    // Analytics bodies.
    add({"event package without events", hex("09 0C"), bodyOf(EventRecordPackage()), nullptr});
    add({"default event record", hex("06 00 16 00 26 00 30 01 4C 5C 66 00 7C 8C"), bodyOf(eventrecord::EventRecord()),
         body<eventrecord::EventRecord>(
             [](const eventrecord::EventRecord& e) { EXPECT_EQ(e, eventrecord::EventRecord()); })});
    {
        eventrecord::EventRecord e;
        // Texts are held as UTF-8 and converted on the way out and back. The length byte counts
        // the converted bytes: these two characters take six bytes here and four on the wire.
        e.eventName = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
        e.eventValue = "k=\xE5\x80\xBC&";            // k=值&
        add({"event texts as GB 18030", hex("06 00 16 00 26 04 D6 D0 CE C4 30 01 4C 5C 66 05 6B 3D D6 B5 26 7C 8C"),
             bodyOf(e), body<eventrecord::EventRecord>([e](const eventrecord::EventRecord& back) { EXPECT_EQ(back, e); })});
    }
    {
        // Each value is a complete body encoded on its own and carried as a byte array. The keys
        // are inserted as 3, 1 to show that the output follows key order, not insertion order.
        MixPackage mix;
        mix.mixMap[3] = analyticskpf::encodeBody(SpeedMonitorPackage());
        mix.mixMap[1] = analyticskpf::encodeBody(EventRecordPackage());
        add({"mixed package, key 1 before key 3",
             hex("08 00 02 00 01 1D 00 00 02 09 0C 00 03 1D 00 00 06 09 0C 19 0C 29 0C"), bodyOf(mix),
             body<MixPackage>([mix](const MixPackage& back) { EXPECT_EQ(back, mix); })});
    }
    {
        // hostList is the list at tag 2; the other two lists stay empty. Its one result has
        // default values and runs past tag 14, so its last heads take two bytes.
        SpeedMonitorPackage pkg;
        pkg.hostList.resize(1);
        add({"speed-test package with one host result",
             hex("09 0C 19 0C 29 00 01 0A 06 00 16 00 26 00 3C 4C 5C 6C 7C 86 00 96 00 AC BC CC DD 00 0C "
                 "E6 00 F6 0F 00 FC 10 F6 11 00 0B"),
             bodyOf(pkg), body<SpeedMonitorPackage>([pkg](const SpeedMonitorPackage& back) { EXPECT_EQ(back, pkg); })});
    }
    add({"device-identifier reply with tag 0 only", hex("06 03 61 62 63"), nullptr, reads([](HyxReader& is) {
             ZoridInfo z;
             // The old texts must not survive: fields missing from the reply end up as in a new
             // record, even when readFrom is called directly on a used one.
             z.guid = "old";
             z.appKey = "old";
             z.readFrom(is);
             ZoridInfo expected;
             expected.zorid = "abc";
             EXPECT_EQ(z, expected);
         })});
    {
        // 65536 is one more than two bytes can hold, so the port takes the int32 form, 32 00 01 00
        // 00.
        speedmonitor::IpMonitor m;
        m.destPort = 65536;
        speedmonitor::IpMonitor wrapped;
        // The cast drops bit 32 and leaves 1, so the port is written as 30 01.
        wrapped.destPort = static_cast<int32_t>(int64_t{1} << 32 | 1);
        add({"destPort 65536", hex("06 00 16 00 26 00 32 00 01 00 00 4C 5C 6C 7C 8C 9C AC BD 00 0C C6 00"), bodyOf(m),
             nullptr});
        add({"destPort 2^32 + 1 keeps its low 32 bits",
             hex("06 00 16 00 26 00 30 01 4C 5C 6C 7C 8C 9C AC BD 00 0C C6 00"), bodyOf(wrapped), nullptr});
    }
    add({"upload log", hex("06 02 68 69"), bodyOf(UploadLog{"hi"}),
         body<UploadLog>([](const UploadLog& l) { EXPECT_EQ(l.log, "hi"); })});
    return cases;
}

void run(const Golden& g);

TEST(HyxGolden, EveryVector) {
    for (const Golden& g : goldenCases()) {
        SCOPED_TRACE(g.name);
        // An unexpected exception is recorded under the vector's name and the loop goes on, so one
        // broken vector does not hide the rest.
        try {
            run(g);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
}

// Runs the write half, then the read half. The read gets the table's bytes, not what `write` has
// just produced, so a mistake made the same way in both directions cannot cancel out.
void run(const Golden& g) {
    {
        if (g.write) {
            // A failure is expected of the write when there is no read to blame it on; otherwise
            // the output is compared as usual.
            if (g.fails != Fails::No && !g.read) {
                expectFailure([&] { g.write(); }, g.fails, g.error);
            } else {
                // Compared as hex text so that a mismatch prints readable bytes.
                EXPECT_EQ(toHex(g.write()), toHex(g.bytes));
            }
        }
        if (g.read) {
            if (g.fails != Fails::No) {
                expectFailure([&] { g.read(g.bytes); }, g.fails, g.error);
            } else {
                g.read(g.bytes);
            }
        }
    }
}

// The limit sits at 104857600 bytes; one more throws before anything of the field is written.
TEST(HyxGolden, StringSizeLimit) {
    const std::string text(104857601, 'x');
    HyxWriter os;
    // A small field goes in first, 00 01, so that the length of 2 after the failure shows the
    // buffer was left as it was.
    os.writeInt32(1, 0);
    expectFailure([&] { os.writeString(text, 9); }, Fails::Decode, "invalid string size, tag: 9, size: 104857601");
    EXPECT_EQ(os.length(), 2u);

    os.setLength(0);
    // The view cuts off the last byte without making a second copy of the 100 MB text.
    os.writeString(std::string_view(text).substr(0, 104857600), 0);
    ASSERT_EQ(os.length(), 5u + 104857600u);
    // Only the head and the four length bytes are turned into text; doing so for the whole buffer
    // would cost several hundred megabytes.
    EXPECT_EQ(toHex(Bytes(os.data(), os.data() + 5)), "07 06 40 00 00");
}

}  // namespace
