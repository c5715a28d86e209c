// Date helpers under a fixed time zone (Europe/Berlin, with daylight saving) and locale (en_US),
// on a virtual clock that reads 2015-10-20 09:04:05 local time.
#include <gtest/gtest.h>

#include "app/Libraries/Extensions/NSCalendar+Easy.h"
#include "app/Libraries/Extensions/NSDate+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSTimeZone+Easy.h"
#include "platform/core/Clock.h"
#include "platform/locale/Calendar.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"

namespace quendle {
namespace {

using platform::Calendar;
using platform::Value;

// Fixes the three things the date helpers depend on: default time zone, current locale and clock.
// All are set for the whole process, so TearDown puts them back; a test may therefore switch the
// locale or advance the clock without undoing it.
class DateHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        platform::TimeZone::setDefault(*platform::TimeZone::named("Europe/Berlin"));
        platform::Locale::setCurrent(platform::Locale("en_US"));
        platform::VirtualClock::Options options;
        // In UTC this is 07:04:05; Berlin is two hours ahead while summer time lasts.
        options.wallSeconds = 1445324645.0;  // 2015-10-20 09:04:05 in Berlin
        clock_ = platform::VirtualClock::install(options);
    }
    void TearDown() override {
        clock_->uninstall();
        platform::TimeZone::resetDefault();
        platform::Locale::resetToEnvironment();
    }

    // Builds the expected dates from wall-clock fields in the current calendar, and so in the zone
    // set by SetUp. The result is dereferenced unchecked, which means the fields must name a date
    // that exists.
    static Date local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        platform::DateComponents c;
        c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s;
        return *Calendar::current().dateFromComponents(c);
    }

    std::shared_ptr<platform::VirtualClock> clock_;
};

// Ties local() to absolute seconds on both sides of the clock change, because the other tests use
// it for their expected values. Noon on 25 October is 11:00 UTC, one hour behind and not two.
TEST_F(DateHelpers, LocalTimesMatchTheZoneData) {
    EXPECT_EQ(local(2015, 10, 20, 9, 4, 5), Date{1445324645.0});
    EXPECT_EQ(local(2015, 10, 25, 12), Date{1445770800.0});  // after the switch back to winter time
}

TEST_F(DateHelpers, PatternsAndTimeStamps) {
    const Date d{1445324645.123};
    EXPECT_EQ(stringValueWithDateFormat(d, "yyyy-MM-dd HH:mm:ss.SSS"), "2015-10-20 09:04:05.123");
    // Western digits whatever the user's region.
    platform::Locale::setCurrent(platform::Locale("ar_EG"));
    EXPECT_EQ(stringValueWithDateFormat(d, "yyyy-MM-dd"), "2015-10-20");
    EXPECT_EQ(timeStampString(Date{1.9}), "1");
    // The fraction is cut toward zero; rounding down would give -2.
    EXPECT_EQ(timeStampString(Date{-1.9}), "-1");
    // Reading a stamp keeps the half second, although writing one drops it.
    EXPECT_EQ(timeStampDate("1445324645.5"), Date{1445324645.5});
    // Written and read back, the pattern drops what it does not show.
    EXPECT_EQ(dateValueFromDateFormat(d, "yyyy-MM-dd"), local(2015, 10, 20));
}

TEST_F(DateHelpers, StylesRoundTrip) {
    // The seconds are left at zero because the short style does not show them, and a date that had
    // some could not survive the round trip.
    const Date d = local(2015, 10, 20, 15, 4);
    EXPECT_EQ(dateValueWithStyleShort(stringValueWithStyleShort(d)), d);
    // The date-only text loses 15:04, so reading it back gives midnight of the same day.
    EXPECT_EQ(dateValueWithStylePreferedDateOnly(stringValueForDateOnlyWithDateStyle(d, DateStyle::Short)),
              local(2015, 10, 20));
    EXPECT_NE(stringValueWithStylePrefered(d).find("October 20, 2015"), std::string::npos);
    EXPECT_EQ(stringValueWithStylePreferedDateOnly(d), "October 20, 2015");
    EXPECT_FALSE(dateValueWithStyleShort("not a date"));
}

TEST_F(DateHelpers, ParsingTexts) {
    EXPECT_EQ(dateValueFromDateFormat(Value("2015-10-25 12:00"), Value("yyyy-MM-dd HH:mm")), local(2015, 10, 25, 12));
    EXPECT_FALSE(dateValueFromDateFormat(Value("2015/10/25"), Value("yyyy-MM-dd")));
    // The pattern has to account for the whole text. A fitting start followed by other words is a
    // failure and gives no date.
    EXPECT_FALSE(dateValueFromDateFormat(Value("2015-10-25 trailing"), Value("yyyy-MM-dd")));
    // A receiver that is not a text reads as now.
    EXPECT_EQ(dateValueFromDateFormat(Value(5), Value("yyyy")), platform::Clock::now());
}

TEST_F(DateHelpers, Comparisons) {
    const Date d = local(2015, 10, 20);
    EXPECT_FALSE(earlierThanDate(d, Value(d)));
    EXPECT_TRUE(earlierThanOrEqualToDate(d, Value(d)));
    EXPECT_TRUE(laterThanOrEqualToDate(d, Value(d)));
    EXPECT_TRUE(laterThanDate(d, Value(Date{d.secondsSince1970 - 1})));
    // An argument that is not a date makes both the strict and the inclusive comparison false. A
    // false result therefore does not mean that the opposite order holds.
    EXPECT_FALSE(earlierThanDate(d, Value("2016")));
    EXPECT_FALSE(earlierThanOrEqualToDate(d, Value("2016")));
}

// The clock reads 09:04:05, yet the day helpers answer with local midnight: the time of day is
// dropped before days are counted.
TEST_F(DateHelpers, RelativeToNow) {
    EXPECT_EQ(today(), local(2015, 10, 20));
    EXPECT_EQ(tomorrow(), local(2015, 10, 21));
    EXPECT_EQ(theDayBeforeYesterday(), local(2015, 10, 18));
    // Across the switch to winter time a calendar day is 25 hours long.
    EXPECT_EQ(dateByAddingDayIntervalSinceNow(5), local(2015, 10, 25));
    // Midnight on the 25th is at two hours ahead of UTC and midnight on the 26th at one hour, so
    // 90000 seconds lie between them. Adding 86400 per day would land at 23:00 on the 25th.
    EXPECT_EQ(dateByAddingDayIntervalSinceNow(6).secondsSinceReferenceDate() -
                  dateByAddingDayIntervalSinceNow(5).secondsSinceReferenceDate(),
              25 * 3600);
    EXPECT_EQ(thisYear(), 2015);
    EXPECT_EQ(thisHour(), 9);
    EXPECT_EQ(thisSecond(), 5);
}

TEST_F(DateHelpers, ArithmeticTable) {
    // The extra 0.75 s shows which helpers drop the part below a second.
    const Date d{local(2015, 10, 24, 12).secondsSince1970 + 0.75};
    EXPECT_EQ(dateByAddingDayInterval(d, 1), local(2015, 10, 25, 12));  // whole seconds, 25 h later
    EXPECT_EQ(midnight(d), local(2015, 10, 24));
    EXPECT_EQ(midday(d), local(2015, 10, 24, 12));
    EXPECT_EQ(dateBySetHour(d, 8, std::nullopt, std::nullopt), local(2015, 10, 24, 8));
    EXPECT_EQ(dateBySettingHour(d, 23), local(2015, 10, 24, 23));
    // With no field to set, the date comes back untouched, 0.75 s included, whereas setting just
    // the hour above yields a whole second.
    EXPECT_EQ(dateBySetHour(d, std::nullopt, std::nullopt, std::nullopt), d);
    EXPECT_EQ(startOfTheDate(d), local(2015, 10, 24));
    // The end of a period is its last whole second, not the first moment of the next one, so
    // something at 23:59:59.5 falls after it.
    EXPECT_EQ(endOfTheDate(d), local(2015, 10, 24, 23, 59, 59));

    const Date sunday = local(2015, 10, 25, 15);
    // Weeks run from Monday to Sunday here, although the locale is en_US, where calendars begin on
    // Sunday. Sunday the 25th thus belongs to the week that began on the 19th.
    EXPECT_EQ(startOfTheWeek(sunday), local(2015, 10, 19));
    EXPECT_EQ(endOfTheWeek(sunday), local(2015, 10, 25, 23, 59, 59));
    EXPECT_EQ(startOfTheWeek(local(2015, 10, 19)), local(2015, 10, 19));
    EXPECT_EQ(startOfTheMonth(local(2016, 2, 10, 5)), local(2016, 2, 1));
    // 2016 is a leap year, so February ends on the 29th; the next line has the ordinary case.
    EXPECT_EQ(endOfTheMonth(local(2016, 2, 10, 5)), local(2016, 2, 29, 23, 59, 59));
    EXPECT_EQ(endOfTheMonth(local(2015, 2, 1)), local(2015, 2, 28, 23, 59, 59));

    EXPECT_EQ(year(sunday), 2015);
    EXPECT_EQ(month(sunday), 10);
    EXPECT_EQ(day(sunday), 25);
    EXPECT_EQ(hour(sunday), 15);
    EXPECT_EQ(minute(sunday), 0);
    EXPECT_EQ(second(sunday), 0);

    // The two component helpers split a date between them. Fields outside a helper's share stay
    // unset and are not zero, so a caller can tell "not asked for" from midnight.
    const auto dayParts = dayComponentsFromDate(Calendar::current(), sunday);
    ASSERT_TRUE(dayParts);
    EXPECT_EQ(dayParts->day, 25);
    EXPECT_FALSE(dayParts->hour);
    const auto timeParts = timeComponentsFromDate(Calendar::current(), sunday);
    ASSERT_TRUE(timeParts);
    EXPECT_EQ(timeParts->hour, 15);
    EXPECT_FALSE(timeParts->day);
}

TEST_F(DateHelpers, DaylightSavingHelpers) {
    // Now (20 October) summer time is in effect in Berlin: one hour.
    const platform::TimeZone standard = noneDaylightSavingTimeTimeZone();
    EXPECT_EQ(standard.name(), "GMT+0100");
    // The zone has a fixed offset. In July Berlin itself would give 7200.
    EXPECT_EQ(standard.secondsFromGMT(local(2015, 7, 1)), 3600);
    const Date d = local(2015, 10, 20, 12);
    // These two move in opposite directions. The first takes the saving hour off the instant. The
    // second reads the fields of d, 12:00, as standard time, and noon at GMT+1 comes an hour later
    // than noon in summer time.
    EXPECT_EQ(noneDaylightSavingTimeDate(d), Date{d.secondsSince1970 - 3600});
    EXPECT_EQ(noneDaylightSavingTimeDateForDateComponents(d), Date{d.secondsSince1970 + 3600});
    // The time's fields are read in standard time: 10:30:15 summer time is 09:30:15 there.
    EXPECT_EQ(dateWithDate(local(2015, 10, 20), local(2015, 10, 20, 10, 30, 15)), local(2015, 10, 20, 9, 30, 15));

    // In winter there is no daylight saving to take off.
    clock_->advance(40 * 86400.0);
    // Forty days on it is 29 November. With nothing to take off, the default zone itself is
    // returned, not a fixed-offset one.
    EXPECT_EQ(noneDaylightSavingTimeTimeZone().name(), "Europe/Berlin");
    // The date d still lies in summer time but is left as it is: the current clock decides the
    // correction, not the date passed in.
    EXPECT_EQ(noneDaylightSavingTimeDate(d), d);
}

}  // namespace
}  // namespace quendle
