// Date texts of the mappings.
#pragma once

#include <string>

#include "platform/core/Value.h"

namespace quendle {

inline constexpr const char* kMappingDateFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSZ";
inline constexpr const char* kMappingDateFormatShort = "yyyy-MM-dd HH:mm:ss";

// The date in kMappingDateFormat, the default time zone and the current locale.
std::string stringValue(platform::Date date);

}  // namespace quendle
