// Reading UTF-8 one code point at a time, strictly: no overlong forms, surrogates or values above
// U+10FFFF. platform/text builds its Unicode helpers on it; the core's own text work (log lines)
// uses it directly.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point starting at `index` and advances `index` past it (at least one byte).
// Each maximal ill-formed subsequence yields one U+FFFD and is stepped over whole. `index` must be
// below text.size().
char32_t decodeUTF8(std::string_view text, size_t& index);

// True when a decodeUTF8 call that read text[start, end) met damage: it answered U+FFFD, and the
// bytes are not the character's own three (EF BF BD).
bool isUTF8Damage(std::string_view text, size_t start, size_t end, char32_t decoded);

}  // namespace platform
