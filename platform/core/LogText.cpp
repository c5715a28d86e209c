/*
 * Makes outside text fit for a log line by decoding it one character at a time and appending
 * either the original bytes or an escape. The size limit is checked against the finished piece, so
 * an escape counts at its written length.
 */
#include "platform/core/LogText.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/UTF8.h"

namespace platform {

namespace {

// Characters of the sort above that are not controls.
bool reordersOrBreaksLines(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string escapedForLog(std::string_view text, size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    char escape[16];
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = decodeUTF8(text, i);
        std::string_view piece = text.substr(start, i - start);
        std::string damaged;
        // Damage is tested first because its bytes are escaped one by one, not as a decoded
        // character.
        if (isUTF8Damage(text, start, i, c)) {
            for (const char byte : piece) {
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
                damaged += escape;
            }
            piece = damaged;
        } else if (c < 0x80 && isControl(c)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            piece = escape;
        } else if (isControl(c) || reordersOrBreaksLines(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            piece = escape;
        }
        // The subtraction cannot wrap, as out never exceeds maxBytes. With a limit of 5, "ab" and
        // a line feed give "ab": the escape needs 4 bytes and 3 are left.
        if (piece.size() > maxBytes - out.size()) break;
        out += piece;
    }
    return out;
}

}  // namespace platform
