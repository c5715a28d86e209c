// NSString(Easy): operations on texts. Texts are UTF-8 std::string; the receiver is the first
// parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Value.h"
#include "platform/locale/DateFormatter.h"
#include "platform/text/StringEncoding.h"

namespace quendle {

// Numbers to texts.
std::string stringWithInteger(int64_t value);
// Formats as unsigned: values from 2^63 up print as the large positive numbers they are.
std::string stringWithUnsignedInteger(uint64_t value);
// Rounded to a whole number ("%.0f": halves go to the even neighbour).
std::string stringWithFloat(float value);
std::string stringWithDouble(double value);

// The number that a plain number formatter (no grouping, currency or percent; "." as the decimal
// separator) reads from the whole text: an integer Value when integral, else a double; null when
// the text is not such a number.
platform::Value numberValue(std::string_view text);

// Cleaning by case-insensitive regular expressions; every match is removed.
std::string noneNullStringValue(std::string_view text);   // "(null)" and every "null", any case
std::string nonAlphaStringValue(std::string_view text);   // every ASCII letter
std::string stringByTrimmingLeadingAndTrailingWhiteSpaces(std::string_view text);
std::string stringByTrimmingWhiteSpaces(std::string_view text);  // inner white space too

// Whole-text matching with the platform's regular expressions ("." does not match a line break).
// A pattern that does not compile matches nothing.
bool matchWithPattern(std::string_view text, std::string_view pattern, bool caseInsensitive = false);
bool isValidNumber(std::string_view text);       // only digits 0-9; the empty text passes
bool isValidEmail(std::string_view text);
bool isValidPhoneNumber(std::string_view text);  // at least one digit, no line break
// Nothing left after white space and line breaks are trimmed from both ends.
bool empty(std::string_view text);

// The text looked up as a key in the in-app language tables (LanguageManager), without a default:
// the key itself when no table has it.
std::string localizedString(std::string_view text);

// URL encoding: ASCII letters and digits and "-_.~[]" stay; every other character becomes a
// percent sign and two upper-case hexadecimal digits per byte of its form in the encoding.
// nullopt when the text holds a character that the encoding cannot represent.
std::optional<std::string> URLStringEncodedWithEncoding(std::string_view text, platform::StringEncoding encoding);
std::string UTF8EncodedURLString(std::string_view text);
// The escaping itself, on bytes; "[" and "]" stay only when asked (query-string values escape them).
std::string percentEscapeBytes(std::span<const uint8_t> bytes, bool keepBrackets);
// Every "%XX" replaced by its byte, the bytes read as UTF-8; nullopt when an escape is malformed or
// the bytes are not valid UTF-8.
std::optional<std::string> stringByReplacingPercentEscapesUsingUTF8Encoding(std::string_view text);
std::optional<std::string> stringByReplacingPercentEscapesUsingUTF8EncodingAndClearNull(std::string_view text);

// Digests of the text's UTF-8 bytes as lower-case hexadecimal text (32, 40 and 64 characters).
std::string MD5String(std::string_view text);
std::string SHA1String(std::string_view text);
std::string SHA256String(std::string_view text);
// The number of UTF-8 bytes of the text.
uint32_t UTF8Length(std::string_view text);
// The first `length` bytes as lower-case hexadecimal ("%02x" each). Each byte is set to 0 right
// after it has been read: the caller's buffer is wiped.
std::string hexStringFromData(unsigned char* bytes, size_t length);

// ---------------------------------------------------------------- texts to dates
// A text read by a formatter with the default time zone, the current locale and the pattern (when
// the pattern is a text); nullopt when it does not read. A receiver that is not a text gives the
// current date and time.
std::optional<platform::Date> dateValueFromDateFormat(const platform::Value& receiver, const platform::Value& pattern);
// By style, current locale (both styles set to it).
std::optional<platform::Date> dateValueWithDateFormatStyle(std::string_view text, platform::DateFormatter::Style style);
std::optional<platform::Date> dateValueWithStyleShort(std::string_view text);
std::optional<platform::Date> dateValueWithStyleMedium(std::string_view text);
std::optional<platform::Date> dateValueWithStyleLong(std::string_view text);
std::optional<platform::Date> dateValueWithStyleFull(std::string_view text);
std::optional<platform::Date> dateValueWithStylePrefered(std::string_view text);          // short
std::optional<platform::Date> dateValueWithStylePreferedDateOnly(std::string_view text);  // short date, no time
std::optional<platform::Date> dateValueWithStylePreferedTimeOnly(std::string_view text);  // short time, no date
// The text's floating-point value as seconds since 1970-01-01 00:00 UTC.
platform::Date timeStampDate(std::string_view text);

}  // namespace quendle
