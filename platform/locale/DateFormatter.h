// DateFormatter: dates to texts and back by a pattern ("yyyy-MM-dd HH:mm") or by styles, for a
// locale and a time zone, with settable month, weekday and AM/PM symbols. Parsing must consume the
// whole text and is strict about field values. Safe to use from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"

namespace platform {

class DateFormatter {
public:
    enum class Style { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

    // Current locale, default time zone, no pattern and no styles.
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // Setting a pattern replaces the styles; setting a style replaces the pattern.
    void setDateFormat(std::string pattern);
    // The pattern in use (the styles' pattern when styles are set).
    std::string dateFormat() const;
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    Style dateStyle() const;
    Style timeStyle() const;
    void setLocale(Locale locale);
    Locale locale() const;
    void setTimeZone(TimeZone zone);
    TimeZone timeZone() const;

    std::string stringFromDate(Date date) const;
    std::optional<Date> dateFromString(std::string_view text) const;

    // Symbols (the locale's until set). Weekdays start with Sunday.
    std::vector<std::string> shortMonthSymbols() const;
    void setShortMonthSymbols(std::vector<std::string> symbols);
    std::vector<std::string> shortWeekdaySymbols() const;
    void setShortWeekdaySymbols(std::vector<std::string> symbols);
    std::string AMSymbol() const;
    void setAMSymbol(std::string symbol);
    std::string PMSymbol() const;
    void setPMSymbol(std::string symbol);

private:
    struct Impl;
    mutable std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
