// Reading pages: the document title of an HTML text (parsed with gumbo, as a browser would: the
// first <title> element's text, runs of white space collapsed to one space, trimmed), the page's
// scripts, the contents of a data: link and links relative to a page.
//
// Both take outside bytes as they come: any bytes, any length (texts longer than
// kMaxPageBytes are read only up to that length).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::web {

inline constexpr size_t kMaxPageBytes = 4 * 1024 * 1024;

std::string documentTitle(std::string_view html);

// The page's script elements of a script type (none, or a JavaScript type): the text of the
// inline ones in document order, and how many name a source instead.
struct PageScripts {
    std::vector<std::string> inlineScripts;
    size_t external = 0;
};
PageScripts pageScripts(std::string_view html);

// `reference` read against the page link `base` (RFC 3986 section 5.2): "/x", "x", "?q", "#f",
// "//host/x"; a reference with a scheme stands as it is.
std::string resolveURL(std::string_view base, std::string_view reference);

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
