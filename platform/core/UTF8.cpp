/*
 * Decodes UTF-8 strictly, the lead byte fixing both the sequence length and the range allowed for
 * the second byte.
 */
#include "platform/core/UTF8.h"

namespace platform {

namespace {

bool isContinuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return b >= lo && b <= hi;
}

}  // namespace

char32_t decodeUTF8(std::string_view text, size_t& index) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(index);
    if (b0 < 0x80) {
        ++index;
        return b0;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range allowed for the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 with a second byte below A0 would encode a value under U+0800, an overlong form.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        ++index;
        return kReplacementCharacter;
    }
    size_t i = index + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        const bool ok = i < text.size() && (k == 0 ? isContinuation(byte(i), lo, hi) : isContinuation(byte(i)));
        // The offending byte is left for the next call: E2 82 41 gives one U+FFFD, then 'A'.
        if (!ok) {
            // The maximal well-formed prefix reads as one replacement character.
            index = i;
            return kReplacementCharacter;
        }
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    index = i;
    return cp;
}

bool isUTF8Damage(std::string_view text, size_t start, size_t end, char32_t decoded) {
    // Damage starting with EF spans at most two bytes, so three mean a genuine U+FFFD.
    return decoded == kReplacementCharacter && !(end - start == 3 && static_cast<unsigned char>(text[start]) == 0xEF);
}

}  // namespace platform
