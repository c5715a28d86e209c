// The loose value conversions that read JSON and property-list values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/Libraries/Extensions/NSObject+Easy.h"

namespace quendle {
namespace {

using platform::Value;

// Each row pairs a loose value with the integer it must read as. Fractions are cut toward zero, so
// 3.9 gives 3 and -3.9 gives -3. A text skips leading blanks, takes an optional sign and reads
// digits until something else comes, so "  -7 apples" gives -7. A number too large for 64 bits
// stops at the nearest limit instead of wrapping round.
TEST(Conversion, IntegerTable) {
    struct Case {
        Value in;
        int64_t expected;
    };
    const Case cases[] = {
        {Value(42), 42},
        {Value(3.9), 3},
        {Value(-3.9), -3},
        {Value(true), 1},
        {Value("12abc"), 12},
        {Value("  -7 apples"), -7},
        {Value("+8"), 8},
        {Value("abc"), 0},
        {Value(""), 0},
        {Value("99999999999999999999"), std::numeric_limits<int64_t>::max()},
        {Value("-99999999999999999999"), std::numeric_limits<int64_t>::min()},
        {Value(Value::Dictionary{{"a", Value(1)}}), 0},
        {Value(Value::Array{Value(5)}), 0},
        {Value(), 0},
    };
    // The description goes into the failure message because the rows have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(theIntegerValue(c.in), c.expected) << c.in.description();
    // Anything without an integer value gives the default; texts and numbers never do.
    EXPECT_EQ(theIntegerValueWithDefaultValue(Value(Value::Array{}), 9), 9);
    EXPECT_EQ(theIntegerValueWithDefaultValue(Value(), 9), 9);
    EXPECT_EQ(theIntegerValueWithDefaultValue(Value("x"), 9), 0);
    EXPECT_EQ(integerValueFromValue(Value("15")), 15);
}

// A text is judged by its first telling character once leading blanks, a sign and zeros are
// passed: "  007" is true because of the 7, while "000" runs out without one. In " x1" the x
// settles it, so the later 1 does not count.
TEST(Conversion, BoolTable) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"YES", true}, {"yes", true}, {"true", true}, {"T", true},  {"1", true},    {"  007", true},
        {"-9", true},  {"NO", false}, {"no", false},  {"0", false}, {"000", false}, {"", false},
        {"false", false}, {" x1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(theBoolValue(Value(c.text)), c.expected) << c.text;
    EXPECT_TRUE(theBoolValue(Value(2)));
    // The number is compared with zero and not cut to an integer first, which would turn 0.5 into
    // 0 and give false.
    EXPECT_TRUE(theBoolValue(Value(0.5)));
    EXPECT_FALSE(theBoolValue(Value(0)));
    EXPECT_TRUE(theBoolValueWithDefaultValue(Value(Value::Array{}), true));
    EXPECT_TRUE(boolValueFromValue(Value(true)));
}

TEST(Conversion, FloatingTable) {
    EXPECT_DOUBLE_EQ(theDoubleValue(Value("  3.25xyz")), 3.25);
    EXPECT_DOUBLE_EQ(theDoubleValue(Value("-1e3")), -1000);
    EXPECT_DOUBLE_EQ(theDoubleValue(Value(".5")), 0.5);
    EXPECT_DOUBLE_EQ(theDoubleValue(Value("abc")), 0);
    // Unlike the integer conversion, which stops at its limit, a text beyond the range of a double
    // becomes infinity.
    EXPECT_TRUE(std::isinf(theDoubleValue(Value("1e999"))));
    EXPECT_DOUBLE_EQ(theDoubleValue(Value(7)), 7);
    EXPECT_FLOAT_EQ(theFloatValue(Value("2.5")), 2.5f);
    EXPECT_FLOAT_EQ(theFloatValueWithDefaultValue(Value(), 1.5f), 1.5f);
    EXPECT_DOUBLE_EQ(theDoubleValueWithDefaultValue(Value(Value::Dictionary{}), 4.0), 4.0);
}

TEST(Conversion, StringAndContainers) {
    EXPECT_EQ(theStringValue(Value(42)), "42");
    EXPECT_EQ(theStringValue(Value(-1.5)), "-1.5");
    // The shortest digits that stand for the number are written, not the longer expansion of the
    // binary value nearest to 0.1.
    EXPECT_EQ(theStringValue(Value(0.1)), "0.1");
    EXPECT_EQ(theStringValue(Value(true)), "1");
    // This is the largest unsigned 64-bit value. Passing it through a signed integer on the way to
    // text would print -1.
    EXPECT_EQ(theStringValue(Value(uint64_t{18446744073709551615ull})), "18446744073709551615");
    EXPECT_EQ(theStringValue(Value("text")), "text");
    // A container gives the empty text, not a printed form of its contents.
    EXPECT_EQ(theStringValue(Value(Value::Array{Value(1)})), "");
    EXPECT_EQ(theStringValueWithDefaultValue(Value(), "dflt"), "dflt");
    EXPECT_EQ(stringValueFromValue(Value(5)), "5");

    const Value dict(Value::Dictionary{{"k", Value(1)}});
    const Value array(Value::Array{Value(1)});
    EXPECT_EQ(theDictionaryValue(dict), dict);
    // The container conversions do not coerce: a value of another kind comes back as null, or as
    // the given default.
    EXPECT_TRUE(theDictionaryValue(Value("text")).isNull());
    EXPECT_TRUE(theDictionaryValue(array).isNull());
    EXPECT_EQ(theDictionaryValueWithDefaultValue(array, dict), dict);
    EXPECT_EQ(theArrayValue(array), array);
    EXPECT_TRUE(theArrayValue(dict).isNull());
    EXPECT_EQ(dictionaryValueFromValue(dict), dict);
}

}  // namespace
}  // namespace quendle
