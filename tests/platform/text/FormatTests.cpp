/*
 * Pins down the text that stringWithFormat produces for printf conversions and for %@, which
 * prints an object's description. Arguments keep their types, so a conversion that does not fit
 * its argument converts the value instead of reinterpreting memory. The tests move from ordinary
 * printf output through object descriptions to mismatched, missing and oversized input, and end
 * with characters written as UTF-8.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/text/Format.h"

using platform::Error;
using platform::stringWithFormat;
using platform::Value;

TEST(Format, PrintfConversionsMatchThePlatform) {
    struct Case {
        std::string got;
        const char* expected;
    };
    // Each row is formatted while the table is built. Narrow conversions keep only the low bits:
    // 300 - 256 = 44 for %hhd and 70000 - 65536 = 4464 for %hd. Exact ties round to the even
    // digit, so 2.5 gives 2, 3.5 gives 4 and 2.25 gives 2.2. A star takes width or precision from
    // the arguments ahead of the value, and numbered conversions such as %2$s choose an argument
    // by position.
    const Case cases[] = {
        {stringWithFormat("%d", 42), "42"},
        {stringWithFormat("%d", -7), "-7"},
        {stringWithFormat("%i|%5d|%-5d|%05d|%+d", 3, 42, 42, 42, 42), "3|   42|42   |00042|+42"},
        {stringWithFormat("%ld", static_cast<long>(INT64_MIN)), "-9223372036854775808"},
        {stringWithFormat("%lu", 18446744073709551615ul), "18446744073709551615"},
        // %ld of an unsigned 64-bit value from 2^63 upwards comes out negative.
        {stringWithFormat("%ld", 9223372036854775808ul), "-9223372036854775808"},
        // %d takes the low 32 bits of a wider integer, as printf does.
        {stringWithFormat("%d", 4294967297ll), "1"},
        {stringWithFormat("%u", -1), "4294967295"},
        {stringWithFormat("%hhd|%hd", 300, 70000), "44|4464"},
        {stringWithFormat("%lld|%qd|%zu|%jd", 1ll, 2ll, size_t{3}, intmax_t{4}), "1|2|3|4"},
        {stringWithFormat("%x|%X|%02X|%#x|%08lx", 255, 255, 10, 255, 0xabcdefl), "ff|FF|0A|0xff|00abcdef"},
        {stringWithFormat("%02X:%02X:%02X", 0x0a, 0xbc, 0x01), "0A:BC:01"},
        {stringWithFormat("%o", 8), "10"},
        {stringWithFormat("%f", 8.0), "8.000000"},
        {stringWithFormat("%.2f|%.0f|%.0f|%.0f", 3.14159, 2.6, 2.5, 3.5), "3.14|3|2|4"},
        {stringWithFormat("%.0lf|%6.1f|%-6.1f|", 1.5, 2.25, 2.25), "2|   2.2|2.2   |"},
        {stringWithFormat("%e|%g|%G", 12345.678, 0.0001, 1e20), "1.234568e+04|0.0001|1E+20"},
        {stringWithFormat("%s", "text"), "text"},
        {stringWithFormat("%s", static_cast<const char*>(nullptr)), "(null)"},
        {stringWithFormat("%5s|%-5s|%.2s", "ab", "ab", "abcdef"), "   ab|ab   |ab"},
        {stringWithFormat("%c%c", 'o', 'k'), "ok"},
        {stringWithFormat("100%%"), "100%"},
        {stringWithFormat("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.2"},
        {stringWithFormat("%2$s-%1$s", "a", "b"), "b-a"},
        {stringWithFormat("no conversions"), "no conversions"},
        {stringWithFormat("%s [LINE %ld] %@", "-[A b]", 144l, Value("UUID:X")), "-[A b] [LINE 144] UUID:X"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, ObjectConversionPrintsDescriptionsAndNullAsNull) {
    const Value nothing;
    const Value number(42);
    const Value real(0.1);
    const Value flag(true);
    const Value list(Value::Array{Value(1), Value("x")});
    Value dict;
    // The keys go in as b then a, yet the description lists a first, so its order does not follow
    // insertion.
    dict.set("b", Value(2)).set("a", Value("s"));
    const std::string str = "std";
    EXPECT_EQ(stringWithFormat("%@", nothing), "(null)");
    EXPECT_EQ(stringWithFormat("%@", nullptr), "(null)");
    EXPECT_EQ(stringWithFormat("%@|%@|%@", number, real, flag), "42|0.1|1");
    EXPECT_EQ(stringWithFormat("%@", list), "(1, x)");
    EXPECT_EQ(stringWithFormat("%@", dict), "{a = s; b = 2;}");
    EXPECT_EQ(stringWithFormat("%@/%@", str, std::string_view("view")), "std/view");
    EXPECT_EQ(stringWithFormat("%@ %@", 7, 2.5), "7 2.5");
    EXPECT_EQ(stringWithFormat("iOS_%@_%@_%@", "9.3.2", "iPhone", "ABC"), "iOS_9.3.2_iPhone_ABC");
    // Only the message is printed; the domain and the code 1 do not appear.
    EXPECT_EQ(stringWithFormat("%@", Error::withDescription("D", 1, "went wrong")), "went wrong");
    // Width applies to objects too: three characters in a field of 8 get five leading spaces.
    EXPECT_EQ(stringWithFormat("[%8@]", "abc"), "[     abc]");
}

TEST(Format, ObjectsPrintTheirDescription) {
    struct Box : platform::Object {
        std::string description() const override { return "<Box living-room>"; }
    };
    auto box = std::make_shared<Box>();
    const Value boxed(box);
    // An empty pointer that still has a static type must print as null without description being
    // called on it.
    const std::shared_ptr<Box> none;
    EXPECT_EQ(stringWithFormat("%@", box), "<Box living-room>");
    EXPECT_EQ(stringWithFormat("%@", boxed), "<Box living-room>");
    EXPECT_EQ(stringWithFormat("%@", none), "(null)");
    // The address printed is that of the managed object, not of the shared_ptr holding it.
    EXPECT_EQ(stringWithFormat("%p", box), stringWithFormat("%p", static_cast<const void*>(box.get())));
}

TEST(Format, MismatchedAndMissingArgumentsAreSafe) {
    // Format texts may come from string tables: a conversion never reads past the arguments.
    EXPECT_EQ(stringWithFormat("%@ and %s and %d and %f"), "(null) and (null) and 0 and 0.000000");
    // The double is truncated towards zero, not rounded.
    EXPECT_EQ(stringWithFormat("%d", 3.9), "3");
    EXPECT_EQ(stringWithFormat("%f", 2), "2.000000");
    EXPECT_EQ(stringWithFormat("%s", 12), "12");
    EXPECT_EQ(stringWithFormat("%d", Value("text")), "0");
    EXPECT_EQ(stringWithFormat("%ld", Value(5)), "5");
    // %n prints nothing and writes nothing back, but it still uses up the 1, so %d receives the 2.
    EXPECT_EQ(stringWithFormat("%n%d", 1, 2), "2");
    // Position 9 lies beyond the single argument and is treated as a missing one.
    EXPECT_EQ(stringWithFormat("%9$@", 1), "(null)");
    EXPECT_EQ(stringWithFormat("trailing %"), "trailing ");
    // An unknown conversion is copied through unchanged, whereas the lone percent sign above is
    // dropped.
    EXPECT_EQ(stringWithFormat("%k"), "%k");
    // A huge width from outside is capped instead of allocating gigabytes.
    EXPECT_LE(stringWithFormat("%999999999d", 1).size(), 4096u);
    // The cap must also hold when the width arrives as an argument instead of in the format text.
    EXPECT_LE(stringWithFormat("%*s", INT_MAX, "x").size(), 4096u);
}

TEST(Format, CharacterConversionsWriteUTF8) {
    EXPECT_EQ(stringWithFormat("%C", 0x20AC), "\u20AC");
    // This code point lies above 0xFFFF and needs four bytes in UTF-8, so it would be lost if
    // values were cut to 16 bits.
    EXPECT_EQ(stringWithFormat("%C", 0x1D11E), "\U0001D11E");
    // Even %c encodes its value as a code point: 0xE9 becomes two bytes, since that byte alone
    // would be invalid UTF-8.
    EXPECT_EQ(stringWithFormat("%c", 0xE9), "\u00E9");
    // Zero adds no character, so the result never carries an embedded terminator that would cut it
    // short as a C string.
    EXPECT_EQ(stringWithFormat("[%c]", 0), "[]");
}
