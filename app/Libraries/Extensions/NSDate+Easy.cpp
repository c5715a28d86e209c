/*
 * Turns dates into texts, compares them and moves them along the calendar. Day and time-of-day
 * changes split a date into calendar fields, alter some and rebuild a date, so the calendar and
 * not a fixed 86,400 seconds decides how long a day is. Week and month bounds come from ranges of
 * an ISO 8601 calendar, and the daylight-saving helpers shift the raw seconds. Where the calendar
 * gives no result, the arithmetic hands back the date it started from.
 */
#include "app/Libraries/Extensions/NSDate+Easy.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "app/Libraries/Extensions/NSTimeZone+Easy.h"
#include "platform/core/Clock.h"
#include "platform/locale/Calendar.h"

namespace quendle {

using platform::Calendar;
using platform::DateComponents;
using platform::DateFormatter;

namespace {

// The era goes with the year because some calendars, such as the Japanese one, restart their year
// numbers with each era.
constexpr unsigned kDayUnits = Calendar::Era | Calendar::Year | Calendar::Month | Calendar::Day;
constexpr unsigned kSecondUnits = kDayUnits | Calendar::Hour | Calendar::Minute | Calendar::Second;

Date fromComponents(const Calendar& calendar, const DateComponents& c, Date fallback) {
    return calendar.dateFromComponents(c).value_or(fallback);
}

std::string formatWithStyles(Date date, DateStyle dateStyle, DateStyle timeStyle) {
    DateFormatter f;
    f.setDateStyle(dateStyle);
    f.setTimeStyle(timeStyle);
    return f.stringFromDate(date);
}

// The day of `date` at a time of day.
Date onDayAt(Date date, int hour, int minute, int second) {
    const Calendar calendar = Calendar::current();
    // Only the day fields are requested, so the old time of day and its fraction of a second do
    // not carry over: 14:35:20.7 with 12, 0, 0 becomes 12:00:00.
    DateComponents c = calendar.components(kDayUnits, date);
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    return fromComponents(calendar, c, date);
}

int64_t field(Calendar::Unit unit, Date date) { return Calendar::current().component(unit, date); }

// Uses a fixed calendar instead of the current one, so the user's regional first weekday cannot
// move the week bounds.
std::optional<Calendar::Range> isoRange(Calendar::Unit unit, Date date) {
    return Calendar(Calendar::Identifier::ISO8601).rangeOfUnit(unit, date);
}

}  // namespace

std::string stringValueWithDateFormat(Date date, std::string_view pattern) {
    DateFormatter f;
    f.setTimeZone(platform::TimeZone::defaultZone());
    // With the user's locale instead, month names and AM/PM texts would change with the device
    // settings.
    f.setLocale(platform::Locale("en_US_POSIX"));
    f.setDateFormat(std::string(pattern));
    return f.stringFromDate(date);
}

std::string stringValueWithDateFormatStyle(Date date, DateStyle style) { return formatWithStyles(date, style, style); }
std::string stringValueForDateOnlyWithDateStyle(Date date, DateStyle style) {
    return formatWithStyles(date, style, DateStyle::None);
}
std::string stringValueForTimeOnlyWithTimeStyle(Date date, DateStyle style) {
    return formatWithStyles(date, DateStyle::None, style);
}
std::string stringValueWithStyleShort(Date date) { return stringValueWithDateFormatStyle(date, DateStyle::Short); }
std::string stringValueWithStyleMedium(Date date) { return stringValueWithDateFormatStyle(date, DateStyle::Medium); }
std::string stringValueWithStyleLong(Date date) { return stringValueWithDateFormatStyle(date, DateStyle::Long); }
std::string stringValueWithStyleFull(Date date) { return stringValueWithDateFormatStyle(date, DateStyle::Full); }
std::string stringValueWithStylePrefered(Date date) { return stringValueWithDateFormatStyle(date, DateStyle::Long); }
std::string stringValueWithStylePreferedDateOnly(Date date) {
    return stringValueForDateOnlyWithDateStyle(date, DateStyle::Long);
}
std::string stringValueWithStylePreferedTimeOnly(Date date) {
    return stringValueForTimeOnlyWithTimeStyle(date, DateStyle::Long);
}

std::string timeStampString(Date date) {
    // Cuts the fraction before the cast: 12.9 gives "12", and -0.5 gives "0" because the integer
    // has no negative zero.
    const double t = std::trunc(date.secondsSince1970);
    // A 64-bit integer needs at most 20 characters with its sign, plus the terminator, so the text
    // always fits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(t));
    return buf;
}

std::optional<Date> dateValueFromDateFormat(Date date, std::string_view pattern) {
    DateFormatter f;
    // Must be the zone that stringValueWithDateFormat writes in; for a pattern that shows no zone,
    // another one would shift the instant by the difference between the two.
    f.setTimeZone(platform::TimeZone::defaultZone());
    f.setDateFormat(std::string(pattern));
    return f.dateFromString(stringValueWithDateFormat(date, pattern));
}

bool earlierThanDate(Date date, const platform::Value& other) {
    const Date* d = other.dateIf();
    return d && date.secondsSince1970 < d->secondsSince1970;
}
bool laterThanDate(Date date, const platform::Value& other) {
    const Date* d = other.dateIf();
    return d && date.secondsSince1970 > d->secondsSince1970;
}
bool earlierThanOrEqualToDate(Date date, const platform::Value& other) {
    const Date* d = other.dateIf();
    // Tests "not later" instead of "earlier or equal". The two differ only when a side is NaN,
    // where this form gives true; laterThanOrEqualToDate mirrors it.
    return d && !(date.secondsSince1970 > d->secondsSince1970);
}
bool laterThanOrEqualToDate(Date date, const platform::Value& other) {
    const Date* d = other.dateIf();
    return d && !(date.secondsSince1970 < d->secondsSince1970);
}

Date dateByAddingDayIntervalSinceNow(int64_t days) {
    const Date now = platform::Clock::now();
    const Calendar calendar = Calendar::current();
    DateComponents c = calendar.components(kDayUnits, now);
    // The day may leave its month, and the calendar is relied on to carry it over: on 1 March 2024
    // with -2 it becomes -1, which is 28 February, since day 0 is the 29th.
    c.day = c.day.value_or(1) + days;
    return fromComponents(calendar, c, now);
}

Date theDayBeforeYesterday() { return dateByAddingDayIntervalSinceNow(-2); }
Date yesterday() { return dateByAddingDayIntervalSinceNow(-1); }
Date today() { return dateByAddingDayIntervalSinceNow(0); }
Date tomorrow() { return dateByAddingDayIntervalSinceNow(1); }
Date theDayAfterTomorrow() { return dateByAddingDayIntervalSinceNow(2); }

// Each of these reads the clock anew, so two calls can fall on different sides of a boundary:
// thisHour at 10:59:59 and thisMinute a second later give 10 and 0. For fields that belong
// together, read the clock once and pass that date to year, hour and the others.
int64_t thisYear() { return year(platform::Clock::now()); }
int64_t thisMonth() { return month(platform::Clock::now()); }
int64_t thisDay() { return day(platform::Clock::now()); }
int64_t thisHour() { return hour(platform::Clock::now()); }
int64_t thisMinute() { return minute(platform::Clock::now()); }
int64_t thisSecond() { return second(platform::Clock::now()); }

Date dateByAddingDayInterval(Date date, int64_t days) {
    const Calendar calendar = Calendar::current();
    // Unlike dateByAddingDayIntervalSinceNow, this keeps the hour, minute and second. The
    // wall-clock time stays the same across a change of clocks, so one added day can last 23 or 25
    // hours.
    DateComponents c = calendar.components(kSecondUnits, date);
    c.day = c.day.value_or(1) + days;
    return fromComponents(calendar, c, date);
}

Date midnight(Date date) { return onDayAt(date, 0, 0, 0); }
Date midday(Date date) { return onDayAt(date, 12, 0, 0); }

Date dateBySetHour(Date date, std::optional<int> h, std::optional<int> m, std::optional<int> s) {
    // Without this check, three missing parts would count as zeros and move the date to midnight.
    if (!h && !m && !s) return date;
    return onDayAt(date, h.value_or(0), m.value_or(0), s.value_or(0));
}

// Minutes and seconds are cleared, not kept: 14:35:20 with hour 9 becomes 09:00:00.
Date dateBySettingHour(Date date, int h) { return dateBySetHour(date, h, std::nullopt, std::nullopt); }

Date startOfTheDate(Date date) { return onDayAt(date, 0, 0, 0); }
// This is the last whole second, so a date at 23:59:59.5 of the same day still compares later than
// it.
Date endOfTheDate(Date date) { return onDayAt(date, 23, 59, 59); }

Date startOfTheWeek(Date date) {
    const auto range = isoRange(Calendar::WeekOfYear, date);
    return range ? range->start : date;
}

Date endOfTheWeek(Date date) {
    const auto range = isoRange(Calendar::WeekOfYear, date);
    // The range runs up to the start of the next week, so one second less gives its last whole
    // second: a length of 604,800 ends 604,799 seconds after the start.
    return range ? Date{range->start.secondsSince1970 + range->length - 1} : date;
}

Date startOfTheMonth(Date date) {
    const auto range = isoRange(Calendar::Month, date);
    return range ? range->start : date;
}

Date endOfTheMonth(Date date) {
    const auto range = isoRange(Calendar::Month, date);
    return range ? Date{range->start.secondsSince1970 + range->length - 1} : date;
}

int64_t year(Date date) { return field(Calendar::Year, date); }
int64_t month(Date date) { return field(Calendar::Month, date); }
int64_t day(Date date) { return field(Calendar::Day, date); }
int64_t hour(Date date) { return field(Calendar::Hour, date); }
int64_t minute(Date date) { return field(Calendar::Minute, date); }
int64_t second(Date date) { return field(Calendar::Second, date); }

Date dateWithDate(Date date, Date time) {
    Calendar calendar = Calendar::current();
    calendar.setTimeZone(noneDaylightSavingTimeTimeZone());
    const DateComponents t = calendar.components(Calendar::Hour | Calendar::Minute | Calendar::Second, time);
    // The time is added to what the date already holds, not put in its place: a date at 00:00 plus
    // 08:30:15 gives 08:30:15, but one at 10:00 gives 18:30:15.
    return calendar.dateByAddingComponents(t, date).value_or(date);
}

Date noneDaylightSavingTimeDate(Date date) {
    const double offset = platform::TimeZone::defaultZone().daylightSavingTimeOffset(platform::Clock::now());
    // Undone by noneDaylightSavingTimeDateForDateComponents: with an offset of 3,600, 7,200
    // seconds become 3,600 and then 7,200 again. Both read the offset at the time of the call, so
    // the pair cancels only while that offset stays the same.
    return Date{date.secondsSince1970 - offset};
}

Date noneDaylightSavingTimeDateForDateComponents(Date date) {
    const double offset = platform::TimeZone::defaultZone().daylightSavingTimeOffset(platform::Clock::now());
    return Date{date.secondsSince1970 + offset};
}

}  // namespace quendle
