/*
 * Renders the leading bytes of a buffer as lowercase hex in groups of four, followed by the full
 * byte count.
 */
#include "app/Libraries/Wire/WireDump.h"

namespace quendle::wire {

std::string dumpPrefix(Bytes bytes, size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t shown = bytes.size() < limit ? bytes.size() : limit;
    std::string out = "<";
    for (size_t i = 0; i < shown; ++i) {
        // Testing i > 0 keeps a space from landing right after the opening bracket.
        if (i > 0 && i % 4 == 0) out += ' ';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    if (shown < bytes.size()) out += " ...";
    out += "> (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace quendle::wire
