// The XML reader over any bytes. Input form: the first byte holds the option bits (low three) and,
// in bit 3, whether white space is trimmed; the rest is the document.
//
// Whatever reads must be a dictionary tree of texts only, no deeper than the depth cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/Libraries/DataMapping/XMLParser.h"
#include "platform/console/Console.h"

namespace {

void check(const platform::Value& value, size_t depth) {
    if (depth > quendle::XMLParser::kMaxDepth + 2) std::abort();
    if (value.isString()) return;
    if (const auto* dictionary = value.dictionaryIf()) {
        for (const auto& [key, child] : *dictionary) check(child, depth + 1);
    } else if (const auto* array = value.arrayIf()) {
        for (const auto& child : *array) check(child, depth);
    } else {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::Console::setSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint32_t options = data[0] & 7;
    const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
    quendle::XMLParser parser;
    if (data[0] & 8) parser.setTrimmingCharacterSet(quendle::CharacterSet::whitespaceAndNewlineCharacterSet());
    if (const auto result = parser.objectWithData(document, options)) check(platform::Value(*result), 0);
    return 0;
}
