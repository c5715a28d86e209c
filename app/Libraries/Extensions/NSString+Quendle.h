// NSString(Quendle): product-specific text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quendle {

// The text read as by a "%x" scanning conversion (optional white space, optional sign, optional
// "0x", hexadecimal digits of either case) into an unsigned 32-bit value, returned as a 32-bit
// integer; 0 when nothing can be read. The box's discovery reply carries such fields.
int32_t hexValue(std::string_view text);

// How many characters (graphemes) of a name a sentence shows whole: a Wi-Fi network's name is at
// most 32 bytes, so every legal one shows whole.
inline constexpr size_t kSentenceNameCharacters = 32;

// A name from outside (a network's, a pad's, a box's) as it stands inside a sentence of the
// screens' own text ("输入%@密码"), so that the sentence keeps its question and the name reads as
// the name it is:
// - its line breaks show as "⏎" and its control characters and bytes that are not UTF-8 as "�",
//   as any text drawn on one line shows them (a break in a name must not break the sentence);
// - a name longer than kSentenceNameCharacters characters is cut in its middle, "…" between its
//   first half and its last, so that both ends show (two networks may differ only at the end);
// - its direction is isolated (U+2068 ... U+2069): a right-to-left name neither turns the
//   sentence round nor carries the words after it along. A closing mark of its own that would end
//   the isolation early is left out, and isolations it opens are closed within it.
std::string nameInSentence(std::string_view name);

}  // namespace quendle
