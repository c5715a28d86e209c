// Unicode helpers: texts are UTF-8 in memory, while the platform counts lengths and ranges in
// UTF-16 code units (a character outside the Basic Multilingual Plane counts as two). These helpers
// bridge the two counts.
//
// Invalid UTF-8 never fails here: each maximal ill-formed subsequence reads as one U+FFFD
// REPLACEMENT CHARACTER (one UTF-16 unit), the way a lenient decoder presents damaged text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/UTF8.h"  // decodeUTF8

namespace platform {

// The platform's "not found" location.
inline constexpr size_t kNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

// A range of UTF-16 code units.
struct Range {
    size_t location = 0;
    size_t length = 0;

    size_t end() const { return location + length; }
    bool found() const { return location != kNotFound; }
    friend bool operator==(const Range&, const Range&) = default;
};

inline constexpr Range kNotFoundRange{kNotFound, 0};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view text);

// The text with every ill-formed subsequence replaced by U+FFFD.
std::string sanitizedUTF8(std::string_view text);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF become U+FFFD.
void appendUTF8(std::string& out, char32_t codePoint);

// The text's length in UTF-16 code units.
size_t utf16Length(std::string_view utf8);

// The longest start of the text of at most `maxBytes` bytes that splits no UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

std::u16string utf8ToUTF16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUTF8(std::u16string_view utf16);

// The part of the text in a UTF-16 range; nullopt when the range does not lie inside the text.
// A range edge that falls between the two halves of a surrogate pair keeps that half as U+FFFD,
// as converting such a slice of the platform's string would.
std::optional<std::string> substringWithRange(std::string_view utf8, Range range);
// From a UTF-16 index to the end, and from the start up to a UTF-16 index; nullopt past the end.
std::optional<std::string> substringFromIndex(std::string_view utf8, size_t index);
std::optional<std::string> substringToIndex(std::string_view utf8, size_t index);

// The UTF-16 range of the first occurrence of `needle` (exact, code-unit comparison), searching
// from UTF-16 index `from`; kNotFoundRange when absent or when the needle is empty.
Range rangeOfString(std::string_view haystack, std::string_view needle, size_t from = 0);

// The UTF-16 code unit at an index; nullopt past the end.
std::optional<char16_t> characterAtIndex(std::string_view utf8, size_t index);

}  // namespace platform
