// Reading pages: the document title of an HTML text (parsed with gumbo, as a browser would: the
// first <title> element's text, runs of white space collapsed to one space, trimmed) and the
// contents of a data: link.
//
// Both take outside bytes as they come: any bytes, any length (texts longer than
// kMaxPageBytes are read only up to that length).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::web {

inline constexpr size_t kMaxPageBytes = 4 * 1024 * 1024;

std::string documentTitle(std::string_view html);

struct DataURL {
    std::string mimeType;  // "text/plain;charset=US-ASCII" when none is given
    std::string data;      // decoded bytes
};
// "data:[<media type>][;base64],<data>"; percent escapes decoded in the plain form. Nullopt when
// the link is not a data link or is malformed (no comma, bad base64 or escapes).
std::optional<DataURL> decodeDataURL(std::string_view url);

// The scheme of a link, lower-cased ("" when it has none).
std::string schemeOf(std::string_view url);

}  // namespace platform::ui::web
