/*
 * Builds an escaped copy of a text byte by byte, so that control characters in it cannot break or
 * steer the log line it ends up in.
 */
#include "sim/box/LogText.h"

#include <cstdio>

namespace sim {

std::string logText(std::string_view text, size_t maxBytes) {
    const std::string_view shown = text.substr(0, maxBytes);
    std::string out;
    out.reserve(shown.size() + 16);
    char escape[8];
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(shown[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: terminal controls in UTF-8.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(shown[++i]));
            out += escape;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // Names the full size, not the shown one: 200 bytes cut at 120 end in "... (200 bytes)".
    if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace sim
