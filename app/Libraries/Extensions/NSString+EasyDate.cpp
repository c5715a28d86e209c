/*
 * Reads dates from texts, either by an explicit pattern, by a named style or as a count of
 * seconds. The style functions differ only in the pair of date and time styles they hand to
 * parseWithStyles. Each formatter is local to its call, so no setting carries over from one parse
 * to the next.
 */
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "platform/core/Clock.h"

namespace quendle {

using platform::Date;
using platform::DateFormatter;
using Style = DateFormatter::Style;

namespace {

// Sets no locale or time zone, so the formatter's own defaults apply; a text that does not fit the
// styles gives nullopt.
std::optional<Date> parseWithStyles(std::string_view text, Style dateStyle, Style timeStyle) {
    DateFormatter f;
    f.setDateStyle(dateStyle);
    f.setTimeStyle(timeStyle);
    return f.dateFromString(text);
}

}  // namespace

std::optional<Date> dateValueFromDateFormat(const platform::Value& receiver, const platform::Value& pattern) {
    const std::string* text = receiver.stringIf();
    // Only a receiver that is not a text ends here; a text that fails to parse gives nullopt
    // below, not the current time.
    if (!text) return platform::Clock::now();
    DateFormatter f;
    f.setTimeZone(platform::TimeZone::defaultZone());
    // Without a text as pattern the formatter keeps the format it was made with.
    if (const std::string* p = pattern.stringIf()) f.setDateFormat(*p);
    return f.dateFromString(*text);
}

std::optional<Date> dateValueWithDateFormatStyle(std::string_view text, Style style) {
    return parseWithStyles(text, style, style);
}
std::optional<Date> dateValueWithStyleShort(std::string_view text) { return parseWithStyles(text, Style::Short, Style::Short); }
std::optional<Date> dateValueWithStyleMedium(std::string_view text) {
    return parseWithStyles(text, Style::Medium, Style::Medium);
}
std::optional<Date> dateValueWithStyleLong(std::string_view text) { return parseWithStyles(text, Style::Long, Style::Long); }
std::optional<Date> dateValueWithStyleFull(std::string_view text) { return parseWithStyles(text, Style::Full, Style::Full); }
std::optional<Date> dateValueWithStylePrefered(std::string_view text) {
    return parseWithStyles(text, Style::Short, Style::Short);
}
std::optional<Date> dateValueWithStylePreferedDateOnly(std::string_view text) {
    return parseWithStyles(text, Style::Short, Style::None);
}
std::optional<Date> dateValueWithStylePreferedTimeOnly(std::string_view text) {
    return parseWithStyles(text, Style::None, Style::Short);
}

// "86400" gives 1970-01-02 00:00 UTC, one day after the start of the count.
Date timeStampDate(std::string_view text) { return Date{theDoubleValue(platform::Value(text))}; }

}  // namespace quendle
