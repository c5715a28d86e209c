// Text conversions of the mappings. `numberValue` (a plain number formatter with "." as the decimal
// separator, null when the text is not a number) is the string helper's own, from NSString+Easy.h.
#pragma once

#include <optional>
#include <string_view>

#include "app/Libraries/Extensions/NSString+Easy.h"
#include "platform/core/Value.h"

namespace quendle {

// The text read in kMappingDateFormat, else in kMappingDateFormatShort (default time zone, current
// locale); nullopt when neither matches.
std::optional<platform::Date> dateValue(std::string_view text);

}  // namespace quendle
