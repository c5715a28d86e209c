/*
 * Turns received JSON text into a platform value and reads single members loosely. The depth limit
 * goes to the platform parser along with the text; each of the three readers then tries the
 * possible types of a value in turn, and the first match decides. They keep no state, and nullopt
 * lets a caller tell an unusable type from a real 0 or false.
 */
#include "app/Libraries/Wire/WireJSON.h"

#include <limits>

#include "app/Libraries/Wire/Conversions.h"

namespace quendle::wire {

std::optional<platform::Value> parseJSON(std::string_view text, size_t maxDepth) {
    return platform::Value::fromJSON(text, maxDepth);
}

std::optional<int64_t> integerValue(const platform::Value& v) {
    if (const auto* b = v.boolIf()) return *b ? 1 : 0;
    if (const auto* i = v.intIf()) return *i;
    if (const auto* u = v.uintIf()) return static_cast<int64_t>(*u);
    if (const auto* d = v.doubleIf()) return truncateSaturating<int64_t>(*d);
    if (const auto* s = v.stringIf()) {
        size_t i = 0;
        while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t' || (*s)[i] == '\n' || (*s)[i] == '\r'))
            ++i;
        bool negative = false;
        if (i < s->size() && ((*s)[i] == '-' || (*s)[i] == '+')) negative = (*s)[i++] == '-';
        // Accumulate as a negative number so that INT64_MIN itself is representable.
        int64_t value = 0;
        bool saturated = false;
        for (; i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9'; ++i) {
            const int digit = (*s)[i] - '0';
            // Tests before multiplying, because signed overflow is undefined. With value at
            // -922337203685477580, digit 8 passes and gives exactly INT64_MIN, while digit 9 makes
            // the bound -922337203685477579 and saturates.
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
                saturated = true;
                break;
            }
            value = value * 10 - digit;
        }
        if (saturated)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        if (negative) return value;
        // Negating INT64_MIN would overflow, so "9223372036854775808" without a minus sign gives
        // INT64_MAX.
        return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
    }
    return std::nullopt;
}

std::optional<bool> boolValue(const platform::Value& v) {
    if (const auto* b = v.boolIf()) return *b;
    if (v.isNumber()) return v.asDouble().value_or(0) != 0;
    if (const auto* s = v.stringIf()) {
        for (const char c : *s) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            // The first non-blank character alone decides: "10" is true, "010" is false.
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        return false;
    }
    return std::nullopt;
}

std::optional<std::string> textValue(const platform::Value& v) {
    if (const auto* s = v.stringIf()) return *s;
    if (const auto* i = v.intIf()) return std::to_string(*i);
    if (const auto* u = v.uintIf()) return std::to_string(*u);
    return std::nullopt;
}

}  // namespace quendle::wire
