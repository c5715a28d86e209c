// JSON bodies received from the box. The peers' bodies are two or three levels deep, so anything
// nesting deeper than the limit (far below the platform parser's own) is refused as invalid JSON
// before it reaches the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace quendle::wire {

inline constexpr size_t kMaxJSONDepth = 64;

// The parsed value, or nullopt when the text is not JSON or nests deeper than `maxDepth`.
std::optional<platform::Value> parseJSON(std::string_view text, size_t maxDepth = kMaxJSONDepth);

// Loose readings of a member, the way the box's peers mean them:
// integerValue: numbers (doubles truncated toward zero, saturating; unsigned values above the
//   signed range keep their bit pattern), booleans as 0/1, and texts by their leading decimal
//   integer (saturating; 0 when there is none); nullopt for anything else.
std::optional<int64_t> integerValue(const platform::Value& v);
// boolValue: booleans, numbers (non-zero), texts starting with Y, y, T, t or 1-9 after blanks;
//   nullopt for anything else.
std::optional<bool> boolValue(const platform::Value& v);
// textValue: texts as they are, integers in decimal; nullopt for anything else.
std::optional<std::string> textValue(const platform::Value& v);

}  // namespace quendle::wire
