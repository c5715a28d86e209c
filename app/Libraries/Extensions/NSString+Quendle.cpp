#include "app/Libraries/Extensions/NSString+Quendle.h"

#include <cstdlib>
#include <string>

namespace quendle {

int32_t hexValue(std::string_view text) {
    // strtoull reads what the scanning conversion reads (white space, sign, "0x", digits) and
    // gives 0 when there are no digits; the conversion keeps the low 32 bits.
    const std::string terminated(text);
    const unsigned long long value = std::strtoull(terminated.c_str(), nullptr, 16);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace quendle
