/*
 * Pins down the helpers under the wire codecs: number conversion, byte dumps, JSON parsing with
 * its lenient value readings, UTF-8 checking and the log handler. The tests are independent tables
 * of inputs and exact results, chosen mostly at the edges where a reading changes. The log test
 * alone uses threads and shared state: it replaces the handler while others log, and removes its
 * own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "app/Libraries/Wire/Conversions.h"
#include "app/Libraries/Wire/WireDump.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Libraries/Wire/WireText.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"

namespace quendle::wire {
namespace {

using quendle::testing::hexBytes;

TEST(WireConversions, TruncateTowardZeroAndSaturate) {
    EXPECT_EQ(truncateSaturating<int32_t>(-98100.4), -98100);
    EXPECT_EQ(truncateSaturating<int32_t>(128.9), 128);
    EXPECT_EQ(truncateSaturating<int32_t>(-0.9), 0);
    // The fraction is cut before the limit matters, so this is exactly the maximum; the next
    // input, 2147483648.0, is one past it and has to be clamped. A plain cast of an out-of-range
    // double is undefined behaviour in C++.
    EXPECT_EQ(truncateSaturating<int32_t>(2147483647.9), INT32_MAX);
    EXPECT_EQ(truncateSaturating<int32_t>(2147483648.0), INT32_MAX);
    EXPECT_EQ(truncateSaturating<int32_t>(-2147483649.0), INT32_MIN);
    EXPECT_EQ(truncateSaturating<int32_t>(std::nan("")), 0);
    EXPECT_EQ(truncateSaturating<int32_t>(INFINITY), INT32_MAX);
    EXPECT_EQ(truncateSaturating<uint32_t>(-5.0), 0u);
    EXPECT_EQ(truncateSaturating<uint32_t>(5e9), UINT32_MAX);
    // 9.3e18 lies just past 2^63 (about 9.22e18), as 1.9e19 below lies just past 2^64 (about
    // 1.84e19).
    EXPECT_EQ(truncateSaturating<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(truncateSaturating<int64_t>(-9.3e18), INT64_MIN);
    EXPECT_EQ(truncateSaturating<uint64_t>(1.9e19), UINT64_MAX);
    EXPECT_EQ(truncateSaturating<uint64_t>(1445324645123.9), 1445324645123u);
}

TEST(WireDump, ShowsOnlyAShortPrefixAndTheSize) {
    const auto bytes = hexBytes("01020304 05060708 090a0b0c 0d0e0f10 11 12");
    EXPECT_EQ(dumpPrefix(Bytes(bytes).first(5)), "<01020304 05> (5 bytes)");
    // Sixteen of the 18 bytes are shown in groups of four; the dots mark the cut, and the size
    // still counts all of them.
    EXPECT_EQ(dumpPrefix(bytes), "<01020304 05060708 090a0b0c 0d0e0f10 ...> (18 bytes)");
    EXPECT_EQ(dumpPrefix({}), "<> (0 bytes)");
}

TEST(WireJSON, RefusesNestingDeeperThanTheLimitWithoutRecursing) {
    // The brackets inside the string are text; the real nesting here is three.
    EXPECT_TRUE(parseJSON(R"({"a": [1, {"b": "[[[[["}]})"));
    // 64 levels are the deepest accepted, and one more is refused.
    EXPECT_TRUE(parseJSON(std::string(64, '[') + std::string(64, ']')));
    EXPECT_FALSE(parseJSON(std::string(65, '[') + std::string(65, ']')));
    // Deep enough to overflow the stack of a recursive builder.
    EXPECT_FALSE(parseJSON(std::string(200000, '[') + std::string(200000, ']')));
    EXPECT_FALSE(parseJSON("not json"));
}

TEST(WireJSON, LooseReadings) {
    using platform::Value;
    EXPECT_EQ(integerValue(Value(7)), 7);
    // This is 2^32 + 1, which would come back as 1 if it were narrowed to 32 bits on the way.
    EXPECT_EQ(integerValue(Value(uint64_t{4294967297})), 4294967297);
    EXPECT_EQ(integerValue(Value(-2.9)), -2);
    EXPECT_EQ(integerValue(Value(true)), 1);
    // Leading blanks are skipped and reading stops at the first character that is no digit. Text
    // without a number gives 0, while null and arrays below give no value at all.
    EXPECT_EQ(integerValue(Value(" -42abc")), -42);
    EXPECT_EQ(integerValue(Value("abc")), 0);
    EXPECT_EQ(integerValue(Value("99999999999999999999")), INT64_MAX);
    EXPECT_EQ(integerValue(Value("-9223372036854775808")), INT64_MIN);
    EXPECT_FALSE(integerValue(Value()));
    EXPECT_FALSE(integerValue(Value(Value::Array{})));

    EXPECT_EQ(boolValue(Value(false)), false);
    EXPECT_EQ(boolValue(Value(0)), false);
    EXPECT_EQ(boolValue(Value(2)), true);
    EXPECT_EQ(boolValue(Value(" yes")), true);
    EXPECT_EQ(boolValue(Value("false")), false);
    EXPECT_FALSE(boolValue(Value()));

    EXPECT_EQ(textValue(Value("x")), "x");
    EXPECT_EQ(textValue(Value(12)), "12");
    // Whole numbers have a text reading, but a fractional one gives none.
    EXPECT_FALSE(textValue(Value(1.5)));
}

TEST(WireText, Utf8Validation) {
    EXPECT_TRUE(isValidUTF8(hexBytes("")));
    EXPECT_TRUE(isValidUTF8(asBytes("data")));
    EXPECT_TRUE(isValidUTF8(asBytes("\xe8\xae\xbe\xe7\xbd\xae")));  // two CJK characters
    // A four-byte sequence, U+1F600, beyond the range that three bytes can reach.
    EXPECT_TRUE(isValidUTF8(hexBytes("F0 9F 98 80")));
    EXPECT_FALSE(isValidUTF8(hexBytes("C0 80")));        // overlong
    EXPECT_FALSE(isValidUTF8(hexBytes("ED A0 80")));     // surrogate
    EXPECT_FALSE(isValidUTF8(hexBytes("F4 90 80 80")));  // above U+10FFFF
    EXPECT_FALSE(isValidUTF8(hexBytes("E8 AE")));        // cut short
    EXPECT_FALSE(isValidUTF8(hexBytes("FF")));
}

TEST(WireLog, HandlersMayBeSwappedWhileOtherThreadsLog) {
    std::atomic<int> delivered{0};
    // A handler is in place before the loggers start, so the first swap already replaces a live
    // one.
    setWireLogHandler([](WireLogArea, WireLogLevel, std::string_view, long, std::string_view) {});
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                wireLog(WireLogArea::control, WireLogLevel::info, "logger", i, "line");
        });
    }
    for (int i = 0; i < 200; ++i) {
        setWireLogHandler([&delivered](WireLogArea, WireLogLevel, std::string_view function, long,
                                       std::string_view message) {
            // Counts only the lines logged by this test.
            if (function == "logger" && message == "line") delivered.fetch_add(1);
        });
    }
    for (auto& t : loggers) t.join();
    // The loggers may all have finished before the first counting handler was set. This line, sent
    // after the last swap, makes sure of one delivery; how many of the other 8000 are counted
    // depends on scheduling.
    wireLog(WireLogArea::control, WireLogLevel::info, "logger", 0, "line");
    EXPECT_GE(delivered.load(), 1);
    // The handler refers to the local counter, so it must be gone before the test returns.
    setWireLogHandler(nullptr);
}

}  // namespace
}  // namespace quendle::wire
