/*
 * Compiles patterns with RegularExpression and checks what they match, capture and replace in
 * UTF-8 text. Two tables carry most cases: one pairs templates and options with the replaced text,
 * the other asks textMatchesPattern whether a whole text fits. The other tests fix what a match
 * reports, UTF-16 ranges with optional group texts, and what happens when a pattern does not
 * compile.
 */
#include <gtest/gtest.h>

#include "platform/core/Error.h"
#include "platform/text/RegularExpression.h"

using namespace platform;

TEST(RegularExpression, ReplacementTable) {
    using RE = RegularExpression;
    struct Case {
        const char* pattern;
        unsigned options;
        const char* templ;
        const char* input;
        const char* expected;
    };
    // Template syntax comes first, option flags later. With x* on "abc" there is an empty match
    // before a, b and c and one at the end, hence the four dashes in "-a-b-c-".
    const Case cases[] = {
        // "$1" naming a group the pattern lacks removes the match.
        {R"((?:\(null\))|(?:null))", RE::CaseInsensitive, "$1", "nullable NULL", "able "},
        {R"((?:\(null\))|(?:null))", RE::CaseInsensitive, "$1", "a(NULL)b(null)c", "abc"},
        {R"((?:[a-z]))", RE::CaseInsensitive, "$1", "a1B2\u00E93", "12\u00E93"},
        {R"((?:^\s+)|(?:\s+$))", RE::CaseInsensitive, "$1", " \t a b \n", "a b"},
        {R"((?:\s))", RE::CaseInsensitive, "$1", " a\tb\nc d ", "abcd"},
        {R"((\w+)@(\w+))", 0, "$2 at $1", "me@host, you@there", "host at me, there at you"},
        {R"((\w+))", 0, "<$12>", "ab", "<ab2>"},  // digits beyond the group count stay literal
        {R"((\w+))", 0, R"(\$1[$0])", "ab", "$1[ab]"},
        {R"(x*)", 0, "-", "abc", "-a-b-c-"},
        {R"(b)", 0, "B", "a\U0001D11Eb\u20ACb", "a\U0001D11EB\u20ACB"},
        {R"(STRASSE)", RE::CaseInsensitive, "road", "Strasse", "road"},
        {R"(a.b)", 0, "X", "a\nb axb", "a\nb X"},
        {R"(a.b)", RE::DotMatchesLineSeparators, "X", "a\nb", "X"},
        {R"(^x)", RE::AnchorsMatchLines, "y", "x\nx", "y\ny"},
        {R"(a.c)", RE::IgnoreMetacharacters, "!", "abc a.c", "abc !"},
    };
    for (const auto& c : cases) {
        Error error;
        auto re = RegularExpression::regularExpressionWithPattern(c.pattern, c.options, &error);
        // A null result has to end the test here, because the next line dereferences re.
        ASSERT_TRUE(re) << c.pattern << ": " << error.localizedDescription();
        EXPECT_EQ(re->stringByReplacingMatchesInString(c.input, c.templ), c.expected) << c.pattern;
    }
}

TEST(RegularExpression, WholeTextMatchingTable) {
    struct Case {
        const char* pattern;
        bool caseInsensitive;
        const char* text;
        bool matches;
    };
    const char* email = R"(^([^@\s]+)@((?:[-a-z0-9]+\.)+[a-z]{2,})$)";
    const Case cases[] = {
        {"^[0-9]*$", false, "", true},
        {"^[0-9]*$", false, "0123", true},
        {"^[0-9]*$", false, "-1", false},
        {"^[0-9]*$", false, "1.5", false},
        {"^[0-9]*$", false, "12a", false},
        {email, true, "Bob@Example.COM", true},
        {email, false, "Bob@Example.COM", false},
        {email, true, "a@b", false},
        {email, true, "a@b.c", false},
        {email, true, "a b@c.de", false},
        {email, true, "x@sub.domain.org", true},
        {R"(.*\d+.*)", false, "call 123 now", true},
        {R"(.*\d+.*)", false, "no digits", false},
        {R"(.*\d+.*)", false, "1\n2", false},  // "." stops at a line break
        {"abc", false, "xabcx", false},        // the whole text must match
        {"[", false, "[", false},              // an invalid pattern matches nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textMatchesPattern(c.text, c.pattern, c.caseInsensitive), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(RegularExpression, MatchesReportUTF16RangesAndGroups) {
    auto re = RegularExpression::regularExpressionWithPattern(R"((\d+)(x)?)");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->numberOfCaptureGroups(), 2u);
    // The clef fills UTF-16 units 0 and 1, so 12x starts at 2 with length 3, the space is unit 5
    // and the 7 is unit 6. Counted in UTF-8 bytes, the first match would start at 4.
    const std::string text = "\U0001D11E12x 7";
    const auto all = re->matchesInString(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range, (Range{2, 3}));
    EXPECT_EQ(all[0].text, "12x");
    EXPECT_EQ(all[0].groupTexts[0], "12");
    EXPECT_EQ(all[0].groupTexts[1], "x");
    EXPECT_EQ(all[1].range, (Range{6, 1}));
    // The optional x took no part in this match, which is reported as a range not found and a
    // nullopt text, distinct from an empty one. groupTexts[0] belongs to $1, not to the whole
    // match.
    EXPECT_FALSE(all[1].groups[1].found());
    EXPECT_EQ(all[1].groupTexts[1], std::nullopt);
    EXPECT_EQ(re->numberOfMatchesInString(text), 2u);
    EXPECT_EQ(re->firstMatchInString("none"), std::nullopt);
    EXPECT_EQ(re->firstMatchInString(text)->text, "12x");
}

TEST(RegularExpression, InvalidPatternGivesAnError) {
    Error error;
    EXPECT_EQ(RegularExpression::regularExpressionWithPattern("(unclosed", 0, &error), nullptr);
    EXPECT_EQ(error.domain(), Error::kCocoaErrorDomain);
    EXPECT_EQ(error.code(), 2048);
    EXPECT_EQ(error.userInfo().at("NSInvalidValue"), Value("(unclosed"));
    // This helper takes no Error, so an invalid pattern shows up as the input coming back
    // unchanged.
    EXPECT_EQ(replaceMatches("keep", "(", "x"), "keep");
}
