// Hostile input: counts and lengths that claim far more than the data holds, and nesting deep
// enough to exhaust the stack. Each must fail with a HyxDecodeException at once, without making
// storage for what the count claims. This binary counts the bytes that operator new hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "codec/records/Records.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/support/AllocationCounter.h"

using namespace codectest;
using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace {

// Bytes allocated while `action` runs; the action's decode error is expected and swallowed.
template <class F>
size_t allocatedWhileFailing(F&& action, const std::string& text) {
    testsupport::allocations::start();
    std::string what;
    try {
        action();
    } catch (const analyticskpf::HyxDecodeException& e) {
        what = e.what();
    }
    const size_t allocated = testsupport::allocations::stop();
    EXPECT_EQ(what, text);
    return allocated;
}

// Far below what any claimed count would need; room for the exception's text.
constexpr size_t kSmall = 1024;

TEST(HostileInput, ClaimedCountsFailBeforeStorageIsMade) {
    struct Case {
        const char* name;
        const char* hex;
        std::function<void(HyxReader&)> read;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"struct list of 2^31-1 crash records", "09 02 7F FF FF FF 0A 0B",
         [](HyxReader& is) {
             crix::ExceptionUploadPackage p;
             p.readFrom(is);
         },
         "invalid size, tag: 0, type: 9, size: 2147483647"},
        {"struct list of a million modules with one present", "09 02 00 0F 42 40 0A 00 01 10 01 26 00 38 0C 0B",
         [](HyxReader& is) {
             strategy::LocalStrategy s;
             s.readFrom(is);
         },
         "invalid size, tag: 0, type: 9, size: 1000000"},
        {"string list", "19 02 7F FF FF FF",
         [](HyxReader& is) {
             std::vector<std::string> v;
             is.readStringList(v, 1, true);
         },
         "invalid size, tag: 1, type: 9, size: 2147483647"},
        {"string map", "08 02 7F FF FF FF 06 00 16 00",
         [](HyxReader& is) {
             std::map<std::string, std::string> m;
             is.readStringMap(m, 0, true);
         },
         "invalid map, tag: 0, size: 2147483647"},
        {"int-bytes map", "08 02 00 01 00 00",
         [](HyxReader& is) {
             MixPackage m;
             m.readFrom(is);
         },
         "invalid map, tag: 0, size: 65536"},
        {"byte array", "0D 00 02 7F FF FF FF 01 02",
         [](HyxReader& is) {
             analyticskpf::Bytes b;
             is.readBytes(b, 0, true);
         },
         "buffer overflow when peekBuf, over 9."},
        {"list-form byte array", "09 02 7F FF FF FF 00 01",
         [](HyxReader& is) {
             analyticskpf::Bytes b;
             is.readBytes(b, 0, true);
         },
         "invalid size, tag: 0, type: 9, size: 2147483647"},
        {"long string just under the limit", "07 06 3F FF FF 61",
         [](HyxReader& is) {
             std::string s;
             is.readString(s, 0, true);
         },
         "buffer overflow when peekBuf, over 6."},
        {"attribute map of the envelope", "00 00 00 00 10 02 4C 56 01 73 66 01 66 7D 00 00 06 08 02 7F FF FF FF",
         [](HyxReader& is) {
             ObnPacket p;
             p.decode(is.data(), is.length());
         },
         "invalid map, tag: 0, size: 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = hex(c.hex);
        HyxReader is(bytes.data(), bytes.size());
        EXPECT_LT(allocatedWhileFailing([&] { c.read(is); }, c.error), kSmall);
    }
}

// A list read over a vector that already holds more elements keeps the first `count` of them and
// reads over them; one that holds fewer grows only as elements are actually read.
TEST(HostileInput, ListStorageFollowsTheElementsPresent) {
    const Bytes bytes = hex("09 00 03 06 01 61 06 01 62 06 01 63");
    std::vector<std::string> v{"x", "y", "z", "w", "v"};
    HyxReader is(bytes.data(), bytes.size());
    is.readStringList(v, 0, true);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));

    // A count of 5 that the bytes could hold, with four elements present: fails at the fifth.
    const Bytes partial = hex("09 00 05 06 01 61 06 01 62 06 01 63 06 01 64");
    std::vector<std::string> w;
    HyxReader again(partial.data(), partial.size());
    expectFailure([&] { again.readStringList(w, 0, true); }, Fails::Decode, "require field not exist, tag: 0");
}

Bytes repeated(const char* unit, size_t times, const char* tail = "") {
    const Bytes one = hex(unit);
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
    return concat(out, hex(tail));
}

// Skipping unknown fields descends into nested structs, lists and maps; a hostile nesting depth
// ends in an error, not in a stack overflow.
TEST(HostileInput, DeepNestingIsRefused) {
    for (const char* unit : {"0A", "09 00 01", "08 00 01 0C"}) {
        SCOPED_TRACE(unit);
        const Bytes deep = repeated(unit, 200000);
        HyxReader is(deep.data(), deep.size());
        int32_t v = 0;
        // The search treats the failure as "absent".
        expectFailure([&] { is.readInt32(v, 1, true); }, Fails::Decode, "require field not exist, tag: 1");

        // Passing the rest of a struct reports it.
        is.setBuffer(deep.data(), deep.size());
        EXPECT_THROW(is.skipStruct(), analyticskpf::HyxDecodeException);
    }
    HyxReader is;
    const Bytes structs = repeated("0A", 500);
    is.setBuffer(structs.data(), structs.size());
    expectFailure([&] { is.skipStruct(); }, Fails::Decode, "skipField nested too deep, type value: 10, depth: 100.");
}

TEST(HostileInput, ModerateNestingIsSkipped) {
    // Fifty unknown nested structs before the wanted field.
    const Bytes nested = concat(repeated("0A", 50), concat(repeated("0B", 50), hex("10 05")));
    HyxReader is(nested.data(), nested.size());
    int32_t v = 0;
    is.readInt32(v, 1, true);
    EXPECT_EQ(v, 5);
}

// A negative byte-array length met while skipping must not move the position backwards.
TEST(HostileInput, NegativeByteArrayLengthWhileSkipping) {
    const Bytes bytes = hex("0A 1D 00 00 FF 0B");
    HyxReader is(bytes.data(), bytes.size());
    is.skip(1);
    expectFailure([&] { is.skipStruct(); }, Fails::Decode, "skipField with invalid size, type value: 13, size: -1.");
    const Bytes bad = hex("0A 1D 05 0B");
    is.setBuffer(bad.data(), bad.size());
    is.skip(1);
    expectFailure([&] { is.skipStruct(); }, Fails::Decode, "skipField with invalid type, type value: 13, 5.");
    const Bytes undefined = hex("0A 1E 0B");
    is.setBuffer(undefined.data(), undefined.size());
    is.skip(1);
    expectFailure([&] { is.skipStruct(); }, Fails::Decode, "skipField with invalid type, type value:14.");
    is.setBuffer(undefined.data(), undefined.size());
    expectFailure([&] { is.skip(4); }, Fails::Decode, "buffer overflow when skip, over 3.");
}

}  // namespace
