// XMLParser: reads an XML document into nested dictionaries.
//
// Element names become keys, texts become text values, attributes become entries, repeated
// elements become arrays (see objectWithData for the exact rules, quirks included: an element with
// text keeps only its text, and text before a child element goes to that child).
//
// The reader sits on Expat and reads only the bytes it is given:
//   - external entities and external DTDs are never loaded, whatever the options say (option 4 is
//     accepted, ignored and logged once per process);
//   - Expat's protection against entity amplification stays on;
//   - documents above kMaxDocumentBytes and element nesting deeper than kMaxDepth are refused.
// A document that does not read gives nullopt, and the reason goes to the system log.
//
// Diagnostics go to the system log (platform::Console), not to the application log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace quendle {

// A set of Unicode code points (the characters cut from both ends of a chunk of text).
class CharacterSet {
public:
    using Predicate = std::function<bool(char32_t)>;
    explicit CharacterSet(Predicate member) : member_(std::move(member)) {}

    // Spaces and tabs of every script (general category Zs, and the tab).
    static CharacterSet whitespaceCharacterSet();
    // The above plus the line and paragraph separators: U+000A to U+000D, U+0085, U+2028, U+2029.
    static CharacterSet whitespaceAndNewlineCharacterSet();
    // The code points of a UTF-8 text.
    static CharacterSet characterSetWithCharactersInString(std::string_view utf8);

    bool characterIsMember(char32_t c) const { return member_ && member_(c); }
    // `utf8` without the members at either end (whole code points only).
    std::string_view trim(std::string_view utf8) const;

private:
    Predicate member_;
};

class XMLParser {
public:
    // Option bits.
    static constexpr uint32_t kProcessNamespaces = 1;
    static constexpr uint32_t kReportNamespacePrefixes = 2;
    static constexpr uint32_t kResolveExternalEntities = 4;  // accepted and ignored
    static constexpr uint32_t kDefaultOptions = kProcessNamespaces;

    // Bounds on outside input.
    static constexpr size_t kMaxDocumentBytes = size_t{64} << 20;
    static constexpr size_t kMaxDepth = 256;

    static std::optional<platform::Value::Dictionary> dictionaryForXMLData(std::string_view data,
                                                                           uint32_t options = kDefaultOptions);
    static std::optional<platform::Value::Dictionary> dictionaryForXMLString(const std::string& text,
                                                                             uint32_t options = kDefaultOptions);
    static std::optional<platform::Value::Dictionary> dictionaryForXMLData(std::string_view data,
                                                                           const CharacterSet& trimmingCharacterSet);

    XMLParser() = default;
    void setTrimmingCharacterSet(std::optional<CharacterSet> set) { trimmingCharacterSet_ = std::move(set); }
    const std::optional<CharacterSet>& trimmingCharacterSet() const { return trimmingCharacterSet_; }

    // The parse itself:
    //  1. the stack holds one empty (root) dictionary; the gathered text is empty;
    //  2. element start: a dictionary of the element's attributes is stored in the parent under the
    //     element's name (a second value under that name turns it into an array, a further one is
    //     appended) and pushed;
    //  3. text (each run of character data between two tags, trimmed by the trimming set when one
    //     is set) is appended to the gathered text;
    //  4. element end: the dictionary is popped; gathered text, when there is any, replaces the
    //     parent's value under the name (the dictionary or the array of repeats) and is consumed;
    //     otherwise a value without entries there becomes the empty text;
    //  5. the result is the root dictionary, or nullopt when the document does not read.
    // With kProcessNamespaces names are local names (no prefix, no namespace).
    std::optional<platform::Value::Dictionary> objectWithData(std::string_view data, uint32_t options);

private:
    std::optional<CharacterSet> trimmingCharacterSet_;
};

}  // namespace quendle
