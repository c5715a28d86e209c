/*
 * Replaces a formatter's month, weekday and AM/PM names with texts of the in-app language. The
 * names of a fresh English formatter serve as lookup keys, and only symbol groups found in the
 * pattern are replaced, so the pattern must be set before localizeSymbols runs.
 */
#include "app/Libraries/Extensions/NSDateFormatter+Easy.h"

#include "app/Libraries/Extensions/NSString+Easy.h"

namespace quendle {

std::shared_ptr<platform::DateFormatter> englishLocaleDateFormatter() {
    auto f = std::make_shared<platform::DateFormatter>();
    f->setTimeZone(platform::TimeZone::defaultZone());
    f->setLocale(platform::Locale("en_US"));
    return f;
}

void localizeSymbols(platform::DateFormatter& formatter) {
    const std::string pattern = formatter.dateFormat();
    const auto english = englishLocaleDateFormatter();
    auto translate = [](std::vector<std::string> symbols) {
        for (auto& s : symbols) s = localizedString(s);
        return symbols;
    };
    // A plain text search, so the longer "MMMM" matches too.
    if (pattern.find("MMM") != std::string::npos) formatter.setShortMonthSymbols(translate(english->shortMonthSymbols()));
    if (pattern.find('E') != std::string::npos) formatter.setShortWeekdaySymbols(translate(english->shortWeekdaySymbols()));
    if (pattern.find('a') != std::string::npos) {
        formatter.setAMSymbol(localizedString(english->AMSymbol()));
        formatter.setPMSymbol(localizedString(english->PMSymbol()));
    }
}

}  // namespace quendle
