/*
 * Cuts a query string into key/value pairs in one pass from left to right. The dictionary form
 * runs the same pass and folds its pairs into a map.
 */
#include "platform/net/UrlQuery.h"

#include <optional>

#include "platform/text/UrlEscaping.h"

namespace platform {

namespace {

std::optional<std::string> sideOf(std::string_view text, bool unescape) {
    if (unescape) return text::percentUnescape(text);
    return std::string(text);
}

}  // namespace

std::vector<QueryPair> splitQuery(std::string_view query, const QuerySplitOptions& options) {
    std::vector<QueryPair> out;
    size_t start = 0;
    // With `<=`, an empty query or a trailing "&" still yields one last empty piece, skipped for
    // want of "=". For "a=1", `amp` becomes 3 and `start` 4, past the size of 3, which ends the
    // loop.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        start = amp + 1;
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        if (eq == 0 && options.dropEmptyKeys) continue;
        std::string_view value = piece.substr(eq + 1);
        if (const size_t second = value.find('='); second != std::string_view::npos) {
            if (options.extraEquals == QuerySplitOptions::ExtraEquals::DropPair) continue;
            // For "a=1=2", `value` is "1=2" and `second` is 1, so "1" remains.
            if (options.extraEquals == QuerySplitOptions::ExtraEquals::CutValue) value = value.substr(0, second);
        }
        auto key = sideOf(piece.substr(0, eq), options.unescapeKeys);
        auto plain = sideOf(value, options.unescapeValues);
        if (key && plain) out.emplace_back(std::move(*key), std::move(*plain));
    }
    return out;
}

std::map<std::string, std::string> queryDictionary(std::string_view query, const QuerySplitOptions& options) {
    std::map<std::string, std::string> out;
    // A plain insert would keep the first of duplicate keys.
    for (auto& [key, value] : splitQuery(query, options)) out.insert_or_assign(std::move(key), std::move(value));
    return out;
}

}  // namespace platform
