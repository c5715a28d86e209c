/*
 * Converts between UTF-8 and UTF-16 and offers string operations whose indexes count UTF-16 units.
 * Reading goes through decodeUTF8, which moves the index past one character, and writing goes
 * through appendUTF8. The substring and search functions convert the whole text on each call, so
 * their cost grows with its length even for a small index.
 */
#include "platform/text/Unicode.h"

namespace platform {

// Surrogates and values above U+10FFFF have no UTF-8 form and are replaced first. U+20AC falls in
// the three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUTF8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = decodeUTF8(text, i);
        if (isUTF8Damage(text, start, i, cp)) return false;
    }
    return true;
}

// Steps back from the limit while the byte there continues a character. For "a€" (61 E2 82 AC) and
// 3 bytes, the cut moves from 3 to 1 and leaves "a". The result is a view into the caller's text.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string sanitizedUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) appendUTF8(out, decodeUTF8(text, i));
    return out;
}

// Must count as utf8ToUTF16 does, since substringFromIndex uses it to work out a length for the
// converted text.
size_t utf16Length(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) n += decodeUTF8(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::u16string utf8ToUTF16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUTF8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 becomes D83D DE00: less 0x10000 it is 0xF600, whose upper bits give 0x3D and
            // lower ten bits 0x200.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUTF8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            ++i;
        } else {
            appendUTF8(out, u);  // a lone surrogate turns into U+FFFD there
        }
    }
    return out;
}

std::optional<std::string> substringWithRange(std::string_view utf8, Range range) {
    const std::u16string units = utf8ToUTF16(utf8);
    // Compares the length with what is left instead of adding it to the location, as the sum could
    // overflow. A range that splits a surrogate pair is accepted and gives U+FFFD for the half.
    if (range.location > units.size() || range.length > units.size() - range.location) return std::nullopt;
    return utf16ToUTF8(std::u16string_view(units).substr(range.location, range.length));
}

std::optional<std::string> substringFromIndex(std::string_view utf8, size_t index) {
    const size_t n = utf16Length(utf8);
    if (index > n) return std::nullopt;
    return substringWithRange(utf8, {index, n - index});
}

std::optional<std::string> substringToIndex(std::string_view utf8, size_t index) {
    return substringWithRange(utf8, {0, index});
}

// Compares plain units, without case folding or normalization. The location counts from the start
// of the haystack, not from the starting index.
Range rangeOfString(std::string_view haystack, std::string_view needle, size_t from) {
    if (needle.empty()) return kNotFoundRange;
    const std::u16string h = utf8ToUTF16(haystack);
    const std::u16string n = utf8ToUTF16(needle);
    if (from > h.size()) return kNotFoundRange;
    const size_t at = h.find(n, from);
    if (at == std::u16string::npos) return kNotFoundRange;
    return {at, n.size()};
}

std::optional<char16_t> characterAtIndex(std::string_view utf8, size_t index) {
    const std::u16string units = utf8ToUTF16(utf8);
    if (index >= units.size()) return std::nullopt;
    // May be one half of a surrogate pair for characters above U+FFFF.
    return units[index];
}

}  // namespace platform
