// NSDate(Easy): dates as texts, comparisons and calendar arithmetic. Formatting and calendar
// fields use the default time zone and, unless stated otherwise, the current calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"
#include "platform/locale/DateFormatter.h"

namespace quendle {

using platform::Date;
using DateStyle = platform::DateFormatter::Style;

// ---------------------------------------------------------------- dates to texts
// The date in a pattern, default time zone, locale "en_US_POSIX" (Western digits everywhere).
std::string stringValueWithDateFormat(Date date, std::string_view pattern);
// The patterns "MMM dd, yyyy, hh:mm:ss a", "MMM dd, yyyy" and "hh:mm:ss a", each first translated
// through the in-app language tables, then used with stringValueWithDateFormat.
std::string stringValuePrefered(Date date);
std::string stringValuePreferedDateOnly(Date date);
std::string stringValuePreferedTimeOnly(Date date);
// By style, current locale: both styles, the date style only, the time style only.
std::string stringValueWithDateFormatStyle(Date date, DateStyle style);
std::string stringValueForDateOnlyWithDateStyle(Date date, DateStyle style);
std::string stringValueForTimeOnlyWithTimeStyle(Date date, DateStyle style);
std::string stringValueWithStyleShort(Date date);
std::string stringValueWithStyleMedium(Date date);
std::string stringValueWithStyleLong(Date date);
std::string stringValueWithStyleFull(Date date);
std::string stringValueWithStylePrefered(Date date);          // long
std::string stringValueWithStylePreferedDateOnly(Date date);  // long, date only
std::string stringValueWithStylePreferedTimeOnly(Date date);  // long, time only
// Whole seconds since 1970-01-01 00:00 UTC, truncated toward zero.
std::string timeStampString(Date date);
// The date written with stringValueWithDateFormat and read back with the same pattern, which drops
// every field that the pattern does not show; nullopt when the text does not read back.
std::optional<Date> dateValueFromDateFormat(Date date, std::string_view pattern);

// ---------------------------------------------------------------- comparisons
// Each is false when the argument is not a date.
bool earlierThanDate(Date date, const platform::Value& other);
bool laterThanDate(Date date, const platform::Value& other);
bool earlierThanOrEqualToDate(Date date, const platform::Value& other);
bool laterThanOrEqualToDate(Date date, const platform::Value& other);

// ---------------------------------------------------------------- days relative to now
// The start of today plus n calendar days (00:00:00 of that day).
Date dateByAddingDayIntervalSinceNow(int64_t days);
Date theDayBeforeYesterday();
Date yesterday();
Date today();
Date tomorrow();
Date theDayAfterTomorrow();
int64_t thisYear();
int64_t thisMonth();
int64_t thisDay();
int64_t thisHour();
int64_t thisMinute();
int64_t thisSecond();

// ---------------------------------------------------------------- arithmetic on a date
// The date cut to whole seconds plus n calendar days.
Date dateByAddingDayInterval(Date date, int64_t days);
Date midnight(Date date);
Date midday(Date date);
// The date's day at the given hour, minute and second (a missing one counts as 0); the date itself
// when all three are missing.
Date dateBySetHour(Date date, std::optional<int> hour, std::optional<int> minute, std::optional<int> second);
Date dateBySettingHour(Date date, int hour);
Date startOfTheDate(Date date);
Date endOfTheDate(Date date);   // 23:59:59
// ISO 8601 weeks: Monday 00:00 to Sunday 23:59:59.
Date startOfTheWeek(Date date);
Date endOfTheWeek(Date date);
Date startOfTheMonth(Date date);
Date endOfTheMonth(Date date);  // the month's last day, 23:59:59
int64_t year(Date date);
int64_t month(Date date);
int64_t day(Date date);
int64_t hour(Date date);
int64_t minute(Date date);
int64_t second(Date date);
// The date plus the hour, minute and second of `time`, read in the zone without daylight saving.
Date dateWithDate(Date date, Date time);
// The date less (plus) the default zone's daylight-saving offset in effect now.
Date noneDaylightSavingTimeDate(Date date);
Date noneDaylightSavingTimeDateForDateComponents(Date date);

}  // namespace quendle
