// Links as the page view reads them: a link's scheme, a link read against a page's link, the
// contents of a data: link, a link's origin and the name of its origin's storage file. Outside text of any length and bytes is taken as it comes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::web {

// The most of a page that is kept: a fetch stops there, a page is read up to there.
inline constexpr size_t kMaxPageBytes = 4 * 1024 * 1024;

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

// "scheme://host[:port]" of a link (the port only when it is not the scheme's default); nullopt
// for links without a host of their own (about:, data:, javascript:...). "file:" links share the
// origin "file://".
std::optional<std::string> originOf(std::string_view url);

// The file name of an origin's local storage (no folder): the origin with every character outside
// [A-Za-z0-9.-] written as "%XX"; a very long one ends in a hash instead.
std::string storageFileName(std::string_view origin);

}  // namespace platform::ui::web
