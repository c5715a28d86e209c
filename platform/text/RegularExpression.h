// Regular expressions with the platform's pattern language (ICU syntax), on UTF-8 texts. Match
// ranges are in UTF-16 units, as the platform reports them; captured texts come as UTF-8.
//
// A compiled expression is immutable and may be shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Unicode.h"

namespace platform {

class Error;

class RegularExpression {
public:
    // Option bits, with the platform's values.
    enum Options : unsigned {
        CaseInsensitive = 1 << 0,
        AllowCommentsAndWhitespace = 1 << 1,
        IgnoreMetacharacters = 1 << 2,
        DotMatchesLineSeparators = 1 << 3,
        AnchorsMatchLines = 1 << 4,
        UseUnixLineSeparators = 1 << 5,
        UseUnicodeWordBoundaries = 1 << 6,
    };

    struct Match {
        Range range;                             // the whole match
        std::vector<Range> groups;               // capture groups 1..n; kNotFoundRange when unused
        std::string text;                        // the matched text
        std::vector<std::optional<std::string>> groupTexts;  // nullopt when the group took no part
    };

    // Compiles a pattern; nullptr and an error ("NSCocoaErrorDomain" 2048, the pattern in the
    // user information under "NSInvalidValue") when it is not a valid expression.
    static std::shared_ptr<RegularExpression> regularExpressionWithPattern(std::string_view pattern,
                                                                           unsigned options = 0,
                                                                           Error* error = nullptr);
    ~RegularExpression();

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }
    size_t numberOfCaptureGroups() const;

    std::vector<Match> matchesInString(std::string_view text) const;
    std::optional<Match> firstMatchInString(std::string_view text) const;
    size_t numberOfMatchesInString(std::string_view text) const;
    // True when the expression matches the whole text (not just a part of it).
    bool matchesEntireString(std::string_view text) const;

    // Replaces every match with the template: "$n" stands for capture group n (a group that does
    // not exist or took no part gives the empty text) and a backslash takes the next character
    // literally.
    std::string stringByReplacingMatchesInString(std::string_view text, std::string_view templ) const;

private:
    struct Impl;
    RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl);

    std::string pattern_;
    unsigned options_;
    std::unique_ptr<Impl> impl_;
};

// Whole-text matching as the platform's "SELF MATCHES %@" predicate does ("SELF MATCHES[c] %@"
// when case is ignored). An invalid pattern matches nothing.
bool textMatchesPattern(std::string_view text, std::string_view pattern, bool caseInsensitive = false);

// Replaces every match of the pattern in the text with the template (see above); the text comes
// back unchanged when the pattern is invalid.
std::string replaceMatches(std::string_view text, std::string_view pattern, std::string_view templ,
                           unsigned options = 0);

}  // namespace platform
