// NSString(Quendle): product-specific text helpers.
#pragma once

#include <cstdint>
#include <string_view>

namespace quendle {

// The text read as by a "%x" scanning conversion (optional white space, optional sign, optional
// "0x", hexadecimal digits of either case) into an unsigned 32-bit value, returned as a 32-bit
// integer; 0 when nothing can be read. The box's discovery reply carries such fields.
int32_t hexValue(std::string_view text);

}  // namespace quendle
