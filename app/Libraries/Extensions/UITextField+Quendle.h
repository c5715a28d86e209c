// UITextField(Quendle): keeping a text field's text within a byte budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/StringEncoding.h"

namespace quendle {

// The text shortened from the end until its size in the encoding is at most `maxBytes`; each step
// removes one whole character (code point), never half of a surrogate pair. Writes "--- <count>"
// to the console for the first size and after every step. A text that the encoding cannot hold
// counts as 0 bytes.
std::string truncatedToMaxBytes(std::string_view text, size_t maxBytes, platform::StringEncoding encoding);

}  // namespace quendle
