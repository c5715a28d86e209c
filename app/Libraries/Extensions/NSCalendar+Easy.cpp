/*
 * Splits a date into day or time fields of the given calendar and takes the first field, year or
 * hour, as the sign of success: without it the result is none.
 */
#include "app/Libraries/Extensions/NSCalendar+Easy.h"

namespace quendle {

using platform::Calendar;

std::optional<platform::DateComponents> dayComponentsFromDate(const Calendar& calendar, platform::Date date) {
    auto c = calendar.components(Calendar::Year | Calendar::Month | Calendar::Day, date);
    if (!c.year) return std::nullopt;
    return c;
}

std::optional<platform::DateComponents> timeComponentsFromDate(const Calendar& calendar, platform::Date date) {
    auto c = calendar.components(Calendar::Hour | Calendar::Minute | Calendar::Second, date);
    if (!c.hour) return std::nullopt;
    return c;
}

}  // namespace quendle
