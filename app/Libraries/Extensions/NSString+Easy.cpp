/*
 * Turns numbers into text, reads them back, and cleans, tests, escapes and hashes UTF-8 text,
 * keeping no state between calls. The cleaners share removeMatches and the pattern checks share
 * matchWithPattern, so the platform's regular expressions decide both. URL escaping ends in
 * percentEscapeBytes, whatever the encoding. The three digest functions each fill a local buffer
 * and pass it to hexStringFromData, which clears it while reading. Input that cannot be read or
 * encoded comes back as a null Value or nullopt.
 */
#include "app/Libraries/Extensions/NSString+Easy.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <span>

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/parsepos.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "platform/locale/Locale.h"

namespace quendle {

std::string stringWithInteger(int64_t value) {
    char buf[32];
    // A 64-bit value takes at most 20 characters with its sign, so 32 bytes leave room for the
    // terminator.
    std::snprintf(buf, sizeof buf, "%" PRId64, value);
    return buf;
}

std::string stringWithUnsignedInteger(uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, value);
    return buf;
}

std::string stringWithFloat(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(value));
    return buf;
}

std::string stringWithDouble(double value) {
    // Large doubles print every digit; size the buffer for the widest finite value.
    char buf[400];
    // The largest finite double has 309 digits; with a sign and the terminator that makes 311
    // bytes.
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

platform::Value numberValue(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(platform::Locale::current().identifier().c_str());
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(locale, status);
    if (U_FAILURE(status)) return {};
    // The other symbols come from the current locale, but the separator is fixed, so "1.5" also
    // reads as one and a half where the locale writes "1,5".
    symbols->setSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, ".");
    // The format adopts the symbols, hence release(): keeping them in the unique_ptr as well would
    // delete them twice.
    icu::DecimalFormat format("#", symbols.release(), status);
    if (U_FAILURE(status)) return {};
    format.setGroupingUsed(false);
    format.setLenient(false);
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::Formattable result;
    icu::ParsePosition pos(0);
    format.parse(input, result, pos);
    // The parser may stop early without an error, so the end position is checked too: "12abc"
    // stops at 2 of 5 and gives null. The empty text stays at 0 and gives null as well.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() == 0 || pos.getIndex() != input.length()) return {};
    // ICU reports small integers as kLong and larger ones as kInt64; both widen to the same 64-bit
    // Value.
    switch (result.getType()) {
        case icu::Formattable::kLong: return platform::Value(static_cast<int64_t>(result.getLong()));
        case icu::Formattable::kInt64: return platform::Value(static_cast<int64_t>(result.getInt64()));
        case icu::Formattable::kDouble: return platform::Value(result.getDouble());
        default: return {};
    }
}

namespace {

// The cleaners' patterns have no capture group, so the template "$1" removes every match.
std::string removeMatches(std::string_view text, std::string_view pattern) {
    // A capturing group in a pattern would put its text back through "$1", so patterns passed here
    // must group with (?:...).
    return platform::replaceMatches(text, pattern, "$1", platform::RegularExpression::CaseInsensitive);
}

}  // namespace

// Matches inside longer words go too: "nullable" becomes "able".
std::string noneNullStringValue(std::string_view text) { return removeMatches(text, R"((?:\(null\))|(?:null))"); }

// The pattern names lower-case letters only; capitals go because removeMatches ignores case.
std::string nonAlphaStringValue(std::string_view text) { return removeMatches(text, "(?:[a-z])"); }

std::string stringByTrimmingLeadingAndTrailingWhiteSpaces(std::string_view text) {
    return removeMatches(text, R"((?:^\s+)|(?:\s+$))");
}

std::string stringByTrimmingWhiteSpaces(std::string_view text) { return removeMatches(text, R"((?:\s))"); }

bool matchWithPattern(std::string_view text, std::string_view pattern, bool caseInsensitive) {
    return platform::textMatchesPattern(text, pattern, caseInsensitive);
}

bool isValidNumber(std::string_view text) { return matchWithPattern(text, "^[0-9]*$"); }

bool isValidEmail(std::string_view text) {
    return matchWithPattern(text, R"(^([^@\s]+)@((?:[-a-z0-9]+\.)+[a-z]{2,})$)", true);
}

// The match covers the whole text, so the ".*" on both sides is what lets other characters
// surround the digits.
bool isValidPhoneNumber(std::string_view text) { return matchWithPattern(text, R"(.*\d+.*)"); }

bool empty(std::string_view text) {
    // White space and line breaks: the Unicode separators (Z*), tab, LF to CR and NEL.
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Steps by code point, so a surrogate pair is classified as one character. The empty text
    // skips the loop and counts as empty.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        const bool blank = (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
        if (!blank) return false;
    }
    return true;
}

// Works byte by byte, so a character of several bytes becomes several escapes: "é" in UTF-8 is C3
// A9 and gives "%C3%A9".
std::string percentEscapeBytes(std::span<const uint8_t> bytes, bool keepBrackets) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // This is the least the result can need; each escaped byte takes three characters and may make
    // the string grow.
    out.reserve(bytes.size());
    for (const uint8_t c : bytes) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~' || (keepBrackets && (c == '[' || c == ']'));
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> URLStringEncodedWithEncoding(std::string_view text, platform::StringEncoding encoding) {
    // The text is already UTF-8, so its bytes are escaped directly and this branch cannot give
    // nullopt.
    if (encoding == platform::StringEncoding::UTF8)
        return percentEscapeBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
    const auto bytes = platform::dataUsingEncoding(text, encoding);
    if (!bytes) return std::nullopt;
    return percentEscapeBytes(*bytes, true);
}

std::string UTF8EncodedURLString(std::string_view text) {
    return URLStringEncodedWithEncoding(text, platform::StringEncoding::UTF8).value_or(std::string());
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which the decoder takes as a
// malformed escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> stringByReplacingPercentEscapesUsingUTF8Encoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails, while "%41" has size 3
        // and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step moves past the percent sign.
        i += 2;
    }
    // Checked only once all is decoded, because one character may be spread over several escapes,
    // as in "%C3%A9".
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::optional<std::string> stringByReplacingPercentEscapesUsingUTF8EncodingAndClearNull(std::string_view text) {
    auto decoded = stringByReplacingPercentEscapesUsingUTF8Encoding(text);
    if (!decoded) return std::nullopt;
    // Cleaning comes after decoding, so an escaped form such as "%6Eull" is removed as well.
    return noneNullStringValue(*decoded);
}

std::string MD5String(std::string_view text) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    return hexStringFromData(digest, sizeof digest);
}

std::string SHA1String(std::string_view text) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    unsigned char digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    return hexStringFromData(digest, sizeof digest);
}

std::string SHA256String(std::string_view text) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hexStringFromData(digest, sizeof digest);
}

uint32_t UTF8Length(std::string_view text) { return static_cast<uint32_t>(text.size()); }

// Needs a writable buffer and can read it only once: a second call on the same bytes would give
// nothing but zeros. The high four bits come first, so 0xAF gives "af".
std::string hexStringFromData(unsigned char* bytes, size_t length) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
        bytes[i] = 0;
    }
    return out;
}

}  // namespace quendle
