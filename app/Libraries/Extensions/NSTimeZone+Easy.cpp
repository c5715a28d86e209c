/*
 * Chooses between the default zone and a fixed offset, by whether daylight-saving time applies
 * now.
 */
#include "app/Libraries/Extensions/NSTimeZone+Easy.h"

#include "platform/core/Clock.h"

namespace quendle {

platform::TimeZone noneDaylightSavingTimeTimeZone() {
    const platform::TimeZone zone = platform::TimeZone::defaultZone();
    const platform::Date now = platform::Clock::now();
    if (!zone.isDaylightSavingTime(now)) return zone;
    // In Central European summer: 7200 - 3600 = 3600, one hour ahead of GMT.
    const double standard = zone.secondsFromGMT(now) - zone.daylightSavingTimeOffset(now);
    return platform::TimeZone::forSecondsFromGMT(static_cast<int>(standard));
}

}  // namespace quendle
