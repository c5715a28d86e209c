// Calendar: calendar arithmetic on instants (components, building dates from components, adding
// calendar fields, the range of a day, week, month or year). Gregorian with the current locale's
// week rules, or ISO 8601 (weeks start on Monday, the first week holds at least four days).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/Value.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"

namespace platform {

struct DateComponents {
    std::optional<int64_t> era, year, month, day, hour, minute, second, weekday, weekOfYear, nanosecond;
};

class Calendar {
public:
    enum class Identifier { Gregorian, ISO8601 };
    // The platform's unit bits.
    enum Unit : unsigned {
        Era = 1u << 1,
        Year = 1u << 2,
        Month = 1u << 3,
        Day = 1u << 4,
        Hour = 1u << 5,
        Minute = 1u << 6,
        Second = 1u << 7,
        Weekday = 1u << 9,
        WeekOfYear = 1u << 13,
        Nanosecond = 1u << 15,
    };

    // The user's calendar: Gregorian, current locale, default time zone.
    static Calendar current();
    explicit Calendar(Identifier identifier);

    Identifier identifier() const { return identifier_; }
    const TimeZone& timeZone() const { return timeZone_; }
    void setTimeZone(TimeZone zone) { timeZone_ = std::move(zone); }
    const Locale& locale() const { return locale_; }
    void setLocale(Locale locale) { locale_ = std::move(locale); }
    // 1 Sunday ... 7 Saturday.
    int firstWeekday() const;

    DateComponents components(unsigned units, Date date) const;
    int64_t component(Unit unit, Date date) const;
    // Missing fields count as the start of their range (year 1, month 1, day 1, 00:00:00).
    std::optional<Date> dateFromComponents(const DateComponents& components) const;
    std::optional<Date> dateByAddingComponents(const DateComponents& components, Date date) const;
    // Start of the Day, WeekOfYear, Month or Year that holds the date, and its length in seconds.
    struct Range {
        Date start;
        double length = 0;
    };
    std::optional<Range> rangeOfUnit(Unit unit, Date date) const;

private:
    Identifier identifier_;
    TimeZone timeZone_;
    Locale locale_;
};

}  // namespace platform
