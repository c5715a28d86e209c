/*
 * Wraps ICU's regular expressions for UTF-8 texts. Both entry points convert the text to UTF-16
 * and build a fresh matcher for each call. A pattern that does not compile shows up as a null
 * matcher, which they turn into nullopt or false.
 */
#include "app/Libraries/Extensions/RegexSupport.h"

#include <memory>

#include <unicode/regex.h>

namespace quendle::regex {

namespace {

// Bytes that are not valid UTF-8 become U+FFFD here, so they do not survive a replacement.
icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::unique_ptr<icu::RegexMatcher> matcher(std::string_view pattern, bool caseInsensitive,
                                           const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to `input`: the caller keeps it alive.
    auto m = std::make_unique<icu::RegexMatcher>(toUnicode(pattern), input, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                                                 status);
    if (U_FAILURE(status)) return nullptr;
    return m;
}

}  // namespace

std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, bool caseInsensitive,
                                      std::string_view replacement) {
    const icu::UnicodeString input = toUnicode(text);
    auto m = matcher(pattern, caseInsensitive, input);
    if (!m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Replacement text is taken literally.
    icu::UnicodeString quoted = toUnicode(replacement);
    // Backslashes must be doubled first; the other order would double the one just put before "$".
    // The replacement "a$1" becomes "a\$1" and comes out as "a$1".
    quoted.findAndReplace("\\", "\\\\");
    quoted.findAndReplace("$", "\\$");
    const icu::UnicodeString result = m->replaceAll(quoted, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    result.toUTF8String(out);
    return out;
}

bool matchesWhole(std::string_view text, std::string_view pattern, bool caseInsensitive) {
    const icu::UnicodeString input = toUnicode(text);
    auto m = matcher(pattern, caseInsensitive, input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    // Needs the whole input to match even without anchors: "a" does not match "ab".
    const bool matched = m->matches(status);
    return U_SUCCESS(status) && matched;
}

}  // namespace quendle::regex
