// The main bundle's text for a key of the default table, the key itself when no
// table has it.
#pragma once

#include <string>
#include <string_view>

#include "platform/storage/Bundle.h"

namespace quendle {

inline std::string mainBundleText(std::string_view key) {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, "") : std::string(key);
}

}  // namespace quendle
