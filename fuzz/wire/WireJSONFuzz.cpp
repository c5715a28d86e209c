// JSON as the wire helpers read it: parseJSON with the depth limit for the box's bodies, then the
// loose readings (integerValue, boolValue, textValue) of every value in what was read.
//
// Checks beyond not crashing: a body read once reads back the same from its own JSON form; a body
// read with a depth limit is read the same without it; and the text reading of a number reads back
// as the same integer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/Libraries/Wire/WireJSON.h"

namespace {

using platform::Value;
using namespace quendle::wire;

void check(bool condition) {
    if (!condition) std::abort();
}

void readEvery(const Value& v) {
    (void)boolValue(v);
    (void)integerValue(v);
    const auto text = textValue(v);
    if (const auto* i = v.intIf()) check(text && integerValue(Value(*text)) == *i);
    if (const auto* u = v.uintIf(); u && *u <= uint64_t(INT64_MAX)) {
        check(text && integerValue(Value(*text)) == static_cast<int64_t>(*u));
    }
    if (const auto* array = v.arrayIf()) {
        for (const auto& item : *array) readEvery(item);
    } else if (const auto* dictionary = v.dictionaryIf()) {
        for (const auto& [key, item] : *dictionary) readEvery(item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte, when there is one, also picks a tighter depth limit.
    const size_t depth = size == 0 ? kMaxJSONDepth : data[0] % 8;
    const auto limited = parseJSON(text, depth);
    const auto body = parseJSON(text);
    if (limited) check(body && *limited == *body);
    if (!body) return 0;
    readEvery(*body);
    if (const auto json = body->toJSON()) {
        const auto again = parseJSON(*json);
        check(again && *again == *body);
    }
    return 0;
}
