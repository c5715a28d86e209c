// NSTimeZone(Easy): the default time zone without its daylight-saving time.
#pragma once

#include "platform/locale/TimeZone.h"

namespace quendle {

// The default zone when daylight-saving time is not in effect now; otherwise a fixed-offset zone
// at (seconds from GMT - the daylight-saving offset in effect now), truncated to whole seconds.
platform::TimeZone noneDaylightSavingTimeTimeZone();

}  // namespace quendle
