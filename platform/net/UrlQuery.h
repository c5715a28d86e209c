// Splitting a URL query ("a=1&b=2") into key/value pairs. The messenger SDKs read their replies
// with slightly different rules (which side is unescaped, what a second "=" means, whether an
// empty key counts), so each reader names its rules in a QuerySplitOptions.
//
// Rules common to every reader: pieces are split at "&"; a piece without "=" (including the empty
// pieces of "&&" or a leading or trailing "&") is skipped; the text is split before it is
// unescaped, so "%26" and "%3D" never split; "+" is a plus sign, never a blank.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct QuerySplitOptions {
    // What a second "=" in a piece means ("a=1=2").
    enum class ExtraEquals {
        KeepInValue,  // the value runs to the end of the piece: "1=2"
        CutValue,     // the value stops at the second "=": "1"
        DropPair,     // the piece is skipped
    };
    // Percent-unescape the key / the value; a piece whose unescaping fails (a broken escape such
    // as "%zz", or bytes that are not UTF-8 once unescaped) is then skipped.
    bool unescapeKeys = false;
    bool unescapeValues = false;
    ExtraEquals extraEquals = ExtraEquals::KeepInValue;
    // Skip a piece with nothing before its "=" ("=v").
    bool dropEmptyKeys = false;
};

using QueryPair = std::pair<std::string, std::string>;

// The pairs in the order they stand, duplicates included.
std::vector<QueryPair> splitQuery(std::string_view query, const QuerySplitOptions& options);

// The pairs as a dictionary; of duplicate keys the later one wins.
std::map<std::string, std::string> queryDictionary(std::string_view query, const QuerySplitOptions& options);

}  // namespace platform
