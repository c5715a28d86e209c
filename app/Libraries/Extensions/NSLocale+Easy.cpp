/*
 * Answers questions about countries, currencies and languages by passing platform locale
 * identifiers to ICU and converting the results to UTF-8. A missing name or a failed ICU call
 * becomes an empty text here. The helpers for the current locale fetch it again on each call.
 * Names for given or listed country codes are in English, while a locale's own country is named in
 * that locale's language.
 */
#include "app/Libraries/Extensions/NSLocale+Easy.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "platform/console/Console.h"

namespace quendle {

namespace {

icu::Locale icuLocale(const platform::Locale& locale) { return icu::Locale(locale.identifier().c_str()); }

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The system locale names things in English.
const icu::Locale& systemLocale() { return icu::Locale::getEnglish(); }

// A country's name in a language; empty when the language has no name for it.
std::string countryName(const std::string& code, const icu::Locale& language) {
    if (code.empty()) return {};
    icu::UnicodeString name;
    icu::Locale("", code.c_str()).getDisplayCountry(language, name);
    std::string text = utf8(name);
    // ICU gives back the code itself when it knows no name, so a text equal to the code counts as
    // no name.
    return text == code ? std::string() : text;
}

std::string currencyCodeOf(const char* localeId) {
    UErrorCode status = U_ZERO_ERROR;
    // Currency codes have three letters, so eight units leave room for the terminator.
    UChar buffer[8] = {};
    int32_t n = ucurr_forLocale(localeId, buffer, 8, &status);
    if (U_FAILURE(status) || n <= 0) return {};
    return utf8(icu::UnicodeString(buffer, n));
}

std::string currencySymbolOf(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return {};
    return utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
}

}  // namespace

std::string currentCountryCode() { return countryCode(platform::Locale::current()); }
std::string currentLanguageCode() { return icuLocale(platform::Locale::current()).getLanguage(); }

std::string currentCurrencyCode() {
    // The currency follows from the country: "en_US" leads to USD, while "en" alone names no
    // country and so ends here.
    if (currentCountryCode().empty()) return {};
    return currencyCodeOf(icuLocale(platform::Locale::current()).getName());
}

std::string currentCurrencySymbol() {
    if (currentCurrencyCode().empty()) return {};
    return currencySymbolOf(icuLocale(platform::Locale::current()));
}

std::string currentCountryCodeLowercaseString() {
    std::string code = currentCountryCode();
    // The parameter is an unsigned char because tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return code;
}

std::string currentCountry() { return country(platform::Locale::current()); }

bool inChina() {
    std::string code = currentCountryCode();
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return code == "CN";
}

std::string displayNameFromCountryCode(const platform::Value& object) {
    std::string code = theStringValue(object);
    // An empty code means the current country, whose name comes in the current locale's language
    // and not in English.
    if (code.empty()) return currentCountry();
    return countryName(code, systemLocale());
}

std::optional<std::string> currencySymbolFromCurrencyCode(const std::string& code) {
    int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char* id = uloc_getAvailable(i);
        // The first locale in ICU's list with this currency decides the symbol, although many
        // share one, as with EUR. The comparison is case-sensitive, so "eur" runs through the
        // whole list and gives none.
        if (currencyCodeOf(id) != code) continue;
        return nonAlphaStringValue(currencySymbolOf(icu::Locale(id)));
    }
    return std::nullopt;
}

std::vector<std::string> countryNames() {
    std::vector<std::string> names;
    // ICU owns this array and ends it with a null pointer, which stops the loop.
    for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code) {
        std::string name = countryName(*code, systemLocale());
        platform::Console::logFormat("%@\t%@", std::string(*code), name);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::string country(const platform::Locale& locale) { return countryName(countryCode(locale), icuLocale(locale)); }

std::string countryCode(const platform::Locale& locale) { return icuLocale(locale).getCountry(); }

}  // namespace quendle
