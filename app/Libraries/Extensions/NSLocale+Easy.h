// NSLocale(Easy): the user's language.
#pragma once

#include <string>

namespace quendle {

// The user's first preferred language ("zh-Hans-CN", "en"); "en" when there is none.
std::string preferredLanguage();

}  // namespace quendle
