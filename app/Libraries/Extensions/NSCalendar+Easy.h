// NSCalendar(Easy): two calendar shortcuts.
#pragma once

#include <optional>

#include "platform/locale/Calendar.h"

namespace quendle {

// Year, month and day of the date in the calendar.
std::optional<platform::DateComponents> dayComponentsFromDate(const platform::Calendar& calendar, platform::Date date);
// Hour, minute and second of the date in the calendar.
std::optional<platform::DateComponents> timeComponentsFromDate(const platform::Calendar& calendar, platform::Date date);

}  // namespace quendle
