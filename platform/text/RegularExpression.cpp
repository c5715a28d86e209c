/*
 * Compiles patterns with ICU and runs them on UTF-8 text by way of a UTF-16 copy. A call that
 * searches first builds an Input, then a fresh matcher over it, so the scan position lives in the
 * call and the compiled pattern stays unchanged. ICU reports matches as UTF-16 offsets; these
 * become the ranges handed out and also cut the captured texts from the same units. Replacing
 * walks the matches in order and joins untouched stretches with the expanded template. The two
 * free functions at the end compile their pattern anew on each call.
 */
#include "platform/text/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/core/Error.h"

namespace platform {

struct RegularExpression::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// The input as ICU sees it. Built from our own UTF-16 conversion so that ranges agree with
// utf16Length() also for damaged UTF-8.
struct Input {
    // Declared before text, and so built first: text is a read-only alias of this buffer, not a
    // copy of it.
    std::u16string units;
    icu::UnicodeString text;

    explicit Input(std::string_view utf8)
        : units(utf8ToUTF16(utf8)),
          text(icu::UnicodeString(false, units.data(), static_cast<int32_t>(units.size()))) {}
    // A copied Input could leave text pointing into the other object's units. The matcher in turn
    // keeps a reference to text, so callers declare the Input before the matcher and it is
    // destroyed after it.
    Input(const Input&) = delete;
};

// Translates our option bits one by one, since ICU numbers its flags differently. Bits outside the
// seven known ones are dropped here, though options() still returns them.
uint32_t icuFlags(unsigned options) {
    uint32_t flags = 0;
    if (options & RegularExpression::CaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & RegularExpression::AllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & RegularExpression::IgnoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & RegularExpression::DotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & RegularExpression::AnchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & RegularExpression::UseUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options & RegularExpression::UseUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// ICU gives -1 as the start of a group that took no part in the match, which becomes
// kNotFoundRange. Offsets 2 and 5 become location 2, length 3.
Range rangeOf(int32_t start, int32_t end) {
    if (start < 0 || end < start) return kNotFoundRange;
    return {static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

// Needs a matcher whose last find succeeded, and the same units it searched, because the offsets
// index into them.
RegularExpression::Match matchFrom(icu::RegexMatcher& m, const std::u16string& units) {
    UErrorCode st = U_ZERO_ERROR;
    RegularExpression::Match match;
    match.range = rangeOf(m.start(st), m.end(st));
    match.text = utf16ToUTF8(std::u16string_view(units).substr(match.range.location, match.range.length));
    const int32_t groups = m.groupCount();
    // Group g lands at index g - 1 in both vectors. Unused groups are pushed too, otherwise later
    // groups would shift.
    for (int32_t g = 1; g <= groups; ++g) {
        st = U_ZERO_ERROR;
        const Range r = rangeOf(m.start(g, st), m.end(g, st));
        match.groups.push_back(r);
        if (r.found()) match.groupTexts.push_back(utf16ToUTF8(std::u16string_view(units).substr(r.location, r.length)));
        else match.groupTexts.push_back(std::nullopt);
    }
    return match;
}

// Appends the template with the current match's groups put in.
void expandTemplate(std::u16string& out, std::u16string_view templ, icu::RegexMatcher& m, const std::u16string& units) {
    const int32_t groupCount = m.groupCount();
    auto appendGroup = [&](int32_t g) {
        // A number beyond the last group adds nothing. Group 0 passes and stands for the whole
        // match.
        if (g > groupCount) return;
        UErrorCode st = U_ZERO_ERROR;
        const int32_t s = m.start(g, st);
        const int32_t e = m.end(g, st);
        if (U_SUCCESS(st) && s >= 0 && e >= s) out.append(units, static_cast<size_t>(s), static_cast<size_t>(e - s));
    };
    for (size_t i = 0; i < templ.size(); ++i) {
        const char16_t c = templ[i];
        // A backslash at the very end has nothing to escape and is copied as it is, as is a "$"
        // with no digit after it.
        if (c == u'\\' && i + 1 < templ.size()) {
            out += templ[++i];
        } else if (c == u'$' && i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
            int32_t g = templ[++i] - u'0';
            // Further digits belong to the number only while it still names an existing group.
            while (i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
                // With one group, "$12" reads 1, refuses 12 and leaves the "2" as plain text; with
                // twelve groups it names group 12. The first digit is taken in either case.
                const int32_t next = g * 10 + (templ[i + 1] - u'0');
                if (next > groupCount) break;
                g = next;
                ++i;
            }
            appendGroup(g);
        } else {
            out += c;
        }
    }
}

}  // namespace

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), options_(options), impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
RegularExpression::~RegularExpression() = default;

std::shared_ptr<RegularExpression> RegularExpression::regularExpressionWithPattern(std::string_view pattern,
                                                                                   unsigned options, Error* error) {
    const Input p(pattern);
    UParseError pe{};
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(p.text, icuFlags(options), pe, st));
    if (U_FAILURE(st) || !compiled) {
        if (error) {
            *error = Error(Error::kCocoaErrorDomain, 2048,
                           {{"NSInvalidValue", Value(std::string(pattern))},
                            {Error::kLocalizedDescriptionKey,
                             Value("The value \u201c" + std::string(pattern) + "\u201d is invalid.")}});
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<RegularExpression>(new RegularExpression(std::string(pattern), options, std::move(impl)));
}

size_t RegularExpression::numberOfCaptureGroups() const {
    // The group count belongs to the pattern, so a matcher without any input is enough. A failure
    // to create it counts as 0 groups.
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(st));
    return U_SUCCESS(st) && m ? static_cast<size_t>(m->groupCount()) : 0;
}

std::vector<RegularExpression::Match> RegularExpression::matchesInString(std::string_view text) const {
    const Input in(text);
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in.text, st));
    std::vector<Match> out;
    if (U_FAILURE(st)) return out;
    while (m->find(st) && U_SUCCESS(st)) out.push_back(matchFrom(*m, in.units));
    return out;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatchInString(std::string_view text) const {
    const Input in(text);
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in.text, st));
    // The status is tested again after find, because a search can also stop on an error, which is
    // reported as no match.
    if (U_FAILURE(st) || !m->find(st) || U_FAILURE(st)) return std::nullopt;
    return matchFrom(*m, in.units);
}

size_t RegularExpression::numberOfMatchesInString(std::string_view text) const {
    const Input in(text);
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in.text, st));
    size_t n = 0;
    if (U_FAILURE(st)) return 0;
    while (m->find(st) && U_SUCCESS(st)) ++n;
    return n;
}

bool RegularExpression::matchesEntireString(std::string_view text) const {
    const Input in(text);
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in.text, st));
    if (U_FAILURE(st)) return false;
    // Asks ICU for a match of the whole input instead of comparing the length of a found one: for
    // "a|ab" on "ab", find would stop at "a", while matches() goes on to the second branch.
    const bool matched = m->matches(st);
    return U_SUCCESS(st) && matched;
}

std::string RegularExpression::stringByReplacingMatchesInString(std::string_view text, std::string_view templ) const {
    const Input in(text);
    const std::u16string t = utf8ToUTF16(templ);
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in.text, st));
    if (U_FAILURE(st)) return std::string(text);
    std::u16string out;
    // End of the last replaced match, in UTF-16 units. Replacing each digit of "a1b2" with "<$0>"
    // copies "a", adds "<1>", moves this to 2, copies "b", adds "<2>" and ends at 4.
    size_t copied = 0;
    while (m->find(st) && U_SUCCESS(st)) {
        const int32_t s = m->start(st);
        const int32_t e = m->end(st);
        if (U_FAILURE(st)) break;
        out.append(in.units, copied, static_cast<size_t>(s) - copied);
        expandTemplate(out, t, *m, in.units);
        copied = static_cast<size_t>(e);
    }
    // Adds the text after the last match. It is also the whole text when nothing matched, and the
    // unreplaced rest when the search stopped on an error.
    out.append(in.units, copied);
    return utf16ToUTF8(out);
}

bool textMatchesPattern(std::string_view text, std::string_view pattern, bool caseInsensitive) {
    const auto re = RegularExpression::regularExpressionWithPattern(
        pattern, caseInsensitive ? RegularExpression::CaseInsensitive : 0u);
    return re && re->matchesEntireString(text);
}

std::string replaceMatches(std::string_view text, std::string_view pattern, std::string_view templ, unsigned options) {
    const auto re = RegularExpression::regularExpressionWithPattern(pattern, options);
    return re ? re->stringByReplacingMatchesInString(text, templ) : std::string(text);
}

}  // namespace platform
