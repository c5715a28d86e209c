// Percent escaping of URL texts (RFC 2396).
//
// Characters that may appear nowhere in a URL (controls, the blank, non-ASCII bytes and
// "#%<>[\]^`{|}) are always written as %XX of their UTF-8 bytes, upper-case hexadecimal; reserved
// characters (!$&'()*+,/:;=?@ and the rest) are left as they are unless the caller names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// True for the characters a URL may hold unescaped: ASCII letters, digits, "-_.!~*'()" and the
// reserved ";/?:@&=+$,".
bool isUrlLegalCharacter(char c);

// `alsoEscape`: further characters to escape; `keep`: characters of the always-escaped set that
// stay as they are (for example "%" for a text that is already escaped).
std::string percentEscape(std::string_view utf8, std::string_view alsoEscape = {}, std::string_view keep = {});

// Replaces every %XX by its byte; nullopt for a broken escape ("%", "%4", "%G0") or a result that
// is not UTF-8.
std::optional<std::string> percentUnescape(std::string_view text);
// The same for bytes of any kind (a data: link's body): nullopt only for a broken escape.
std::optional<std::string> percentUnescapeBytes(std::string_view text);

}  // namespace platform::text
