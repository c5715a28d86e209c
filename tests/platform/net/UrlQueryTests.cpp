/*
 * Checks how a query string is split into ordered key and value pairs, and how those pairs fold
 * into a map. A table drives the first test: each row runs splitQuery with one option set and
 * compares the exact list, so order and duplicates count. The second test looks only at which
 * duplicate survives in the map.
 */
#include <gtest/gtest.h>

#include "platform/net/UrlQuery.h"

using platform::QueryPair;
using platform::QuerySplitOptions;
using Extra = QuerySplitOptions::ExtraEquals;

TEST(UrlQuery, SplitsByEachRule) {
    const QuerySplitOptions plain;
    const QuerySplitOptions cut{.extraEquals = Extra::CutValue};
    const QuerySplitOptions drop{.extraEquals = Extra::DropPair};
    const QuerySplitOptions noEmptyKey{.dropEmptyKeys = true};
    const QuerySplitOptions values{.unescapeValues = true};
    const QuerySplitOptions keys{.unescapeKeys = true};
    const QuerySplitOptions both{.unescapeKeys = true, .unescapeValues = true};
    struct Case {
        const char* name;
        // Refers to one of the option locals above, which outlive the table.
        const QuerySplitOptions& options;
        std::string query;
        std::vector<QueryPair> pairs;
    };
    // A piece without = gives no pair, while an empty value or key does: "a&&b=&=&" yields only b
    // and the empty key. When unescaping is on, a pair whose text has a broken escape or decodes
    // to non-UTF-8 disappears, as c, d and f do in the values row.
    const Case cases[] = {
        {"second = kept", plain, "a=1=2&b=3", {{"a", "1=2"}, {"b", "3"}}},
        {"second = cuts", cut, "a=1=2&b=3", {{"a", "1"}, {"b", "3"}}},
        {"second = drops", drop, "a=1=2&b=3", {{"b", "3"}}},
        {"no = or empty pieces", plain, "a&&b=&=&", {{"b", ""}, {"", ""}}},
        {"empty key kept", plain, "=v", {{"", "v"}}},
        {"empty key dropped", noEmptyKey, "=v&a=", {{"a", ""}}},
        {"escapes kept", plain, "a=%zz&%41=%C3%A9", {{"a", "%zz"}, {"%41", "%C3%A9"}}},
        {"values unescaped", values, "%41=%41&b=%C3%A9&c=%zz&d=%ff&e=\xc3\xa9&f=\xff",
         {{"%41", "A"}, {"b", "\xc3\xa9"}, {"e", "\xc3\xa9"}}},
        {"keys unescaped", keys, "%41=%41&%zz=1&%ff=2", {{"A", "%41"}}},
        {"split before unescaping", both, "x%3D=a%26b%3Dc", {{"x=", "a&b=c"}}},
        {"plus stays plus", both, "a+b=c+d", {{"a+b", "c+d"}}},
        {"duplicates in order", plain, "k=1&k=2", {{"k", "1"}, {"k", "2"}}},
        {"non-ASCII untouched", plain, "n=\xe4\xbd\xa0&\xff=1", {{"n", "\xe4\xbd\xa0"}, {"\xff", "1"}}},
        {"empty query", both, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::splitQuery(c.query, c.options), c.pairs);
    }
}

TEST(UrlQuery, DictionaryKeepsTheLaterDuplicate) {
    // The final k has no =, so it forms no pair and cannot replace the 2.
    const auto d = platform::queryDictionary("k=1&j=0&k=2&k", {});
    EXPECT_EQ(d, (std::map<std::string, std::string>{{"j", "0"}, {"k", "2"}}));
}
