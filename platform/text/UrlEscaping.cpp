/*
 * Escapes bytes outside a fixed table of URL characters as %XX and turns such escapes back into
 * bytes. Escaping works byte by byte, so a multi-byte UTF-8 character becomes several escapes;
 * unescaping therefore checks for UTF-8 only once the whole text is decoded.
 */
#include "platform/text/UrlEscaping.h"

#include <array>

#include "platform/text/Unicode.h"

namespace platform::text {

namespace {

constexpr std::array<bool, 256> makeLegalTable() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("-_.!~*'()")) t[static_cast<unsigned char>(c)] = true;
    for (char c : std::string_view(";/?:@&=+$,")) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr std::array<bool, 256> kLegal = makeLegalTable();

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isUrlLegalCharacter(char c) { return kLegal[static_cast<unsigned char>(c)]; }

std::string percentEscape(std::string_view text, std::string_view alsoEscape, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // A character named in both lists stays as it is, because keep is tested after alsoEscape
        // and has the last word.
        bool escape = !kLegal[b] || alsoEscape.find(c) != std::string_view::npos;
        // Only ASCII can be kept: a byte of a multi-byte character is never a URL character.
        if (escape && b < 0x80 && keep.find(c) != std::string_view::npos) escape = false;
        if (!escape) {
            out.push_back(c);
            continue;
        }
        // The high four bits come first: byte 0x2F gives index 2, then index 15, and is written
        // %2F.
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::optional<std::string> percentUnescapeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails it, while
        // "%41" has size 3 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    auto out = percentUnescapeBytes(text);
    // Validity belongs to the joined bytes: %C3 alone is refused, but %C3%A9 decodes to one
    // two-byte character.
    if (!out || !isValidUTF8(*out)) return std::nullopt;
    return out;
}

}  // namespace platform::text
