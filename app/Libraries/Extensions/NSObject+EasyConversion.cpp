/*
 * Reads loosely typed values as integers, booleans, floating-point numbers, texts or containers.
 * The WithDefaultValue forms choose by the kind of value: numbers are converted, and texts go
 * through the small parsers here when a number or boolean is wanted. The default is for unsuitable
 * kinds only, so a text without a readable number gives 0 or false instead. The short forms supply
 * fixed defaults, and the FromValue forms call those.
 */
#include "app/Libraries/Extensions/NSObject+Easy.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <locale.h>
#include <cstdio>
#include <limits>

namespace quendle {

namespace {

// A fixed ASCII set, whereas the answer of std::isspace depends on the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t skipBlanks(const std::string& s, size_t i = 0) {
    while (i < s.size() && isBlank(s[i])) ++i;
    // Equals s.size() for an all-blank text, so callers check the bound before they read.
    return i;
}

// The platform's text-to-integer reading: blanks, sign, digits; saturates on overflow.
int64_t textIntegerValue(const std::string& s) {
    size_t i = skipBlanks(s);
    bool negative = false;
    // Takes at most one sign: "-12abc" gives -12, but "+-5" stops at the second sign and gives 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With
        // 1844674407370955161 read so far, a digit 5 still fits and a 6 overflows.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive. The magnitude
        // 9223372036854775808 has no positive int64_t to negate, so the minimum is returned
        // directly.
        if (overflow || magnitude > kMaxPositive + 1) return std::numeric_limits<int64_t>::min();
        return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    if (overflow || magnitude > kMaxPositive) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(magnitude);
}

// The platform's text-to-double reading: blanks, then the longest leading decimal number
// (sign, digits, point, digits, exponent); 0 when there is none.
double textDoubleValue(const std::string& s) {
    size_t i = skipBlanks(s);
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "-"
    // give 0.
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is taken only if a digit follows: "1.5e+x" is read as 1.5.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    // strtod in the C locale: overflow gives an infinity, underflow zero, whatever the user's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // Only the scanned part reaches strtod_l, which would otherwise accept hexadecimal, "inf" and
    // "nan" as well: "0x10" gives 0, not 16.
    const std::string number = s.substr(start, i - start);
    return strtod_l(number.c_str(), nullptr, cLocale);
}

bool textBoolValue(const std::string& s) {
    size_t i = skipBlanks(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Only the first character after the zeros decides: "007" is true, "-0" is false, and "0.5" is
    // false because it stops at the point.
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

int64_t theIntegerValueWithDefaultValue(const Value& receiver, int64_t defaultValue) {
    if (receiver.isNumber()) {
        // An unsigned 18446744073709551615 becomes -1, while the same number as text saturates at
        // 9223372036854775807.
        if (const auto* u = receiver.uintIf()) return static_cast<int64_t>(*u);  // the platform reinterprets
        // A number without an int64_t reading gives 0, not the caller's default.
        return receiver.asInt64().value_or(0);
    }
    if (const auto* s = receiver.stringIf()) return textIntegerValue(*s);
    return defaultValue;
}

bool theBoolValueWithDefaultValue(const Value& receiver, bool defaultValue) {
    // Compared as a double, so the number 0.5 is true although its integer value is 0.
    if (receiver.isNumber()) return receiver.asDouble().value_or(0) != 0;
    if (const auto* s = receiver.stringIf()) return textBoolValue(*s);
    return defaultValue;
}

float theFloatValueWithDefaultValue(const Value& receiver, float defaultValue) {
    if (receiver.isNumber()) return static_cast<float>(receiver.asDouble().value_or(0));
    // Parsed as a double first, then rounded to float.
    if (const auto* s = receiver.stringIf()) return static_cast<float>(textDoubleValue(*s));
    return defaultValue;
}

double theDoubleValueWithDefaultValue(const Value& receiver, double defaultValue) {
    if (receiver.isNumber()) return receiver.asDouble().value_or(0);
    if (const auto* s = receiver.stringIf()) return textDoubleValue(*s);
    return defaultValue;
}

std::string theStringValueWithDefaultValue(const Value& receiver, std::string defaultValue) {
    if (const auto* s = receiver.stringIf()) return *s;
    // A number's decimal text (doubles in their shortest exact form), as its description reads.
    if (receiver.isNumber()) return receiver.description();
    return defaultValue;
}

Value theDictionaryValueWithDefaultValue(const Value& receiver, Value defaultValue) {
    // The default is handed back unchecked and need not be a dictionary itself.
    return receiver.isDictionary() ? receiver : defaultValue;
}

Value theArrayValueWithDefaultValue(const Value& receiver, Value defaultValue) {
    return receiver.isArray() ? receiver : defaultValue;
}

// A result of 0 does not tell a real zero from an unreadable text or an unsuitable kind; a
// different default sets apart only the last.
int64_t theIntegerValue(const Value& receiver) { return theIntegerValueWithDefaultValue(receiver, 0); }
bool theBoolValue(const Value& receiver) { return theBoolValueWithDefaultValue(receiver, false); }
float theFloatValue(const Value& receiver) { return theFloatValueWithDefaultValue(receiver, 0.0f); }
double theDoubleValue(const Value& receiver) { return theDoubleValueWithDefaultValue(receiver, 0.0); }
std::string theStringValue(const Value& receiver) { return theStringValueWithDefaultValue(receiver, std::string()); }
Value theDictionaryValue(const Value& receiver) { return theDictionaryValueWithDefaultValue(receiver, Value()); }
Value theArrayValue(const Value& receiver) { return theArrayValueWithDefaultValue(receiver, Value()); }

// Null passes through to the short forms' defaults: 0, false, the empty text and a null Value.
int64_t integerValueFromValue(const Value& value) { return theIntegerValue(value); }
bool boolValueFromValue(const Value& value) { return theBoolValue(value); }
std::string stringValueFromValue(const Value& value) { return theStringValue(value); }
Value dictionaryValueFromValue(const Value& value) { return theDictionaryValue(value); }

}  // namespace quendle
