// The screens' texts: the string table's entry for the Chinese text, the text itself when there is
// no entry (or no table at all).
#pragma once

#include <string>
#include <string_view>

#include "app/Libraries/Extensions/NSString+Easy.h"

namespace quendle {

inline std::string screenText(std::string_view key) {
    std::string text = localizedString(key);
    return text.empty() ? std::string(key) : text;
}

}  // namespace quendle
