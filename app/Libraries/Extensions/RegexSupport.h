// Private to the extension helpers: the platform's regular expressions (ICU syntax).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendle::regex {

// Every match removed or replaced by `replacement` (no group references); nullopt when the pattern
// does not compile.
std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, bool caseInsensitive,
                                      std::string_view replacement = {});
// Whether the whole text matches; false when the pattern does not compile.
bool matchesWhole(std::string_view text, std::string_view pattern, bool caseInsensitive);

}  // namespace quendle::regex
