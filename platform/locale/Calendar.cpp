/*
 * Does calendar arithmetic by handing each question to a fresh ICU Gregorian calendar, built from
 * the object's identifier, time zone and locale, so no ICU state survives between calls. An
 * instant is split into whole milliseconds, which ICU works on, and a remainder that is added back
 * when the result is read. ICU failures surface as an empty optional, empty components or a fixed
 * fallback, not as exceptions.
 */
#include "platform/locale/Calendar.h"

#include <cmath>

#include <unicode/gregocal.h>

#include "platform/locale/IcuSupport.h"

namespace platform {

using namespace icusupport;

namespace {

// Null when ICU cannot build the calendar, so callers test the result before use. The ICU
// constructor takes ownership of the cloned zone. For ISO8601 the two week settings override what
// the locale supplied.
std::unique_ptr<icu::Calendar> makeCalendar(Calendar::Identifier id, const TimeZone& zone, const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(cloneZone(zone), icuLocale(locale), status);
    if (U_FAILURE(status)) return nullptr;
    if (id == Calendar::Identifier::ISO8601) {
        cal->setFirstDayOfWeek(UCAL_MONDAY);
        cal->setMinimalDaysInFirstWeek(4);
    }
    return cal;
}

// ICU keeps whole milliseconds; the fraction below a millisecond is carried separately so that
// arithmetic leaves it untouched.
struct SplitTime {
    double ms;
    double fraction;  // seconds
};

SplitTime split(Date d) {
    // Floor rather than truncation keeps the fraction non-negative before 1970 too: -0.0005 s
    // becomes -1 ms plus 0.0005 s.
    const double ms = std::floor(d.secondsSince1970 * 1000.0);
    return {ms, d.secondsSince1970 - ms / 1000.0};
}

// Reads the calendar's instant and puts back the part that split took off; callers wanting a whole
// boundary pass 0.
std::optional<Date> timeOf(icu::Calendar& cal, double fraction) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate t = cal.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date{t / 1000.0 + fraction};
}

void startOfDay(icu::Calendar& cal) {
    cal.set(UCAL_HOUR_OF_DAY, 0);
    cal.set(UCAL_MINUTE, 0);
    cal.set(UCAL_SECOND, 0);
    cal.set(UCAL_MILLISECOND, 0);
}

}  // namespace

Calendar Calendar::current() {
    Calendar c(Identifier::Gregorian);
    return c;
}

Calendar::Calendar(Identifier identifier)
    : identifier_(identifier), timeZone_(TimeZone::defaultZone()), locale_(Locale::current()) {}

int Calendar::firstWeekday() const {
    auto cal = makeCalendar(identifier_, timeZone_, locale_);
    UErrorCode status = U_ZERO_ERROR;
    // Falls back to 1, Sunday, when no calendar can be built.
    return cal ? static_cast<int>(cal->getFirstDayOfWeek(status)) : 1;
}

DateComponents Calendar::components(unsigned units, Date date) const {
    DateComponents c;
    auto cal = makeCalendar(identifier_, timeZone_, locale_);
    if (!cal) return c;
    const SplitTime t = split(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(t.ms, status);
    // ICU calls do nothing once status holds a failure, so the single check after all the reads
    // covers every field.
    auto get = [&](UCalendarDateFields f) { return static_cast<int64_t>(cal->get(f, status)); };
    if (units & Era) c.era = get(UCAL_ERA);
    if (units & Year) c.year = get(UCAL_YEAR);
    // ICU counts months from 0, so January is read as 0 and reported as 1; dateFromComponents
    // subtracts the 1 again.
    if (units & Month) c.month = get(UCAL_MONTH) + 1;
    if (units & Day) c.day = get(UCAL_DATE);
    if (units & Hour) c.hour = get(UCAL_HOUR_OF_DAY);
    if (units & Minute) c.minute = get(UCAL_MINUTE);
    if (units & Second) c.second = get(UCAL_SECOND);
    if (units & Weekday) c.weekday = get(UCAL_DAY_OF_WEEK);
    if (units & WeekOfYear) c.weekOfYear = get(UCAL_WEEK_OF_YEAR);
    // Taken from the date itself, because ICU holds nothing finer than milliseconds. It is the
    // whole fraction of the second: 1.25 s gives 250000000, and -0.25 s gives 750000000.
    if (units & Nanosecond)
        c.nanosecond = static_cast<int64_t>(std::llround((date.secondsSince1970 - std::floor(date.secondsSince1970)) * 1e9));
    if (U_FAILURE(status)) return DateComponents{};
    return c;
}

int64_t Calendar::component(Unit unit, Date date) const {
    const DateComponents c = components(unit, date);
    // With a single unit requested at most one field is set, so the first one found is the answer;
    // 0 means that the unit gave no value.
    for (const auto& v : {c.era, c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday, c.weekOfYear, c.nanosecond})
        if (v) return *v;
    return 0;
}

std::optional<Date> Calendar::dateFromComponents(const DateComponents& c) const {
    auto cal = makeCalendar(identifier_, timeZone_, locale_);
    if (!cal) return std::nullopt;
    // A new ICU calendar starts at the current time; clearing it keeps today's fields out of the
    // result. Weekday and weekOfYear of the input are not used. The calendar is lenient, so month
    // 13 rolls into January of the next year.
    cal->clear();
    if (c.era) cal->set(UCAL_ERA, static_cast<int32_t>(*c.era));
    cal->set(UCAL_YEAR, static_cast<int32_t>(c.year.value_or(1)));
    cal->set(UCAL_MONTH, static_cast<int32_t>(c.month.value_or(1) - 1));
    cal->set(UCAL_DATE, static_cast<int32_t>(c.day.value_or(1)));
    cal->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(c.hour.value_or(0)));
    cal->set(UCAL_MINUTE, static_cast<int32_t>(c.minute.value_or(0)));
    cal->set(UCAL_SECOND, static_cast<int32_t>(c.second.value_or(0)));
    cal->set(UCAL_MILLISECOND, 0);
    return timeOf(*cal, static_cast<double>(c.nanosecond.value_or(0)) / 1e9);
}

std::optional<Date> Calendar::dateByAddingComponents(const DateComponents& c, Date date) const {
    auto cal = makeCalendar(identifier_, timeZone_, locale_);
    if (!cal) return std::nullopt;
    const SplitTime t = split(date);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(t.ms, status);
    // Larger units first, as the platform adds them.
    const std::pair<const std::optional<int64_t>*, UCalendarDateFields> order[] = {
        {&c.era, UCAL_ERA},   {&c.year, UCAL_YEAR},     {&c.month, UCAL_MONTH},   {&c.weekOfYear, UCAL_WEEK_OF_YEAR},
        {&c.day, UCAL_DATE},  {&c.hour, UCAL_HOUR_OF_DAY}, {&c.minute, UCAL_MINUTE}, {&c.second, UCAL_SECOND},
    };
    // The order matters because ICU pins the day to the month's length: 30 January plus one month
    // and one day goes to 28 February, then 1 March in a common year, while day first would end on
    // 28 February.
    for (const auto& [value, field] : order)
        if (*value && **value != 0) cal->add(field, static_cast<int32_t>(**value), status);
    if (U_FAILURE(status)) return std::nullopt;
    auto result = timeOf(*cal, t.fraction);
    // Nanoseconds are added to the seconds directly, since they lie below ICU's resolution.
    if (result && c.nanosecond) result->secondsSince1970 += static_cast<double>(*c.nanosecond) / 1e9;
    return result;
}

std::optional<Calendar::Range> Calendar::rangeOfUnit(Unit unit, Date date) const {
    auto cal = makeCalendar(identifier_, timeZone_, locale_);
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(date).ms, status);
    UCalendarDateFields step;
    switch (unit) {
        case Day:
            startOfDay(*cal);
            step = UCAL_DATE;
            break;
        case WeekOfYear: {
            // Days since the week began, kept in 0 to 6 by the +7. With Monday (2) first,
            // Wednesday (4) gives 2 and Sunday (1) gives 6.
            const int back = (cal->get(UCAL_DAY_OF_WEEK, status) - cal->getFirstDayOfWeek(status) + 7) % 7;
            startOfDay(*cal);
            cal->add(UCAL_DATE, -back, status);
            step = UCAL_WEEK_OF_YEAR;
            break;
        }
        case Month:
            cal->set(UCAL_DATE, 1);
            startOfDay(*cal);
            step = UCAL_MONTH;
            break;
        case Year:
            cal->set(UCAL_DAY_OF_YEAR, 1);
            startOfDay(*cal);
            step = UCAL_YEAR;
            break;
        default:
            return std::nullopt;
    }
    // The start must be read before add moves the same calendar on to the next unit's start.
    // Taking the length as the difference of two instants lets it follow the zone's clock changes:
    // a day that loses an hour is 82800 s long.
    const auto start = timeOf(*cal, 0);
    cal->add(step, 1, status);
    const auto end = timeOf(*cal, 0);
    if (!start || !end || U_FAILURE(status)) return std::nullopt;
    return Range{*start, end->secondsSince1970 - start->secondsSince1970};
}

}  // namespace platform
