// NSLocale(Easy): the user's language and the current locale's country and currency.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/locale/Locale.h"

namespace quendle {

// The user's first preferred language ("zh-Hans-CN", "en"); "en" when there is none or it is empty.
std::string preferredLanguage();

// Components of the current locale (platform::Locale::current()); empty when it has none.
std::string currentCountryCode();
std::string currentLanguageCode();
std::string currentCurrencyCode();
std::string currentCurrencySymbol();
std::string currentCountryCodeLowercaseString();
// The current locale's name of its own country.
std::string currentCountry();
// True when the current country code in upper case is "CN".
bool inChina();
// The system locale's name of the object's text as a country code; currentCountry() when the text
// is empty.
std::string displayNameFromCountryCode(const platform::Value& object);
// The currency symbol of the first available locale (in identifier order) whose currency is the
// code, with every ASCII letter removed ("US$" gives "$"); none when no locale uses the code.
std::optional<std::string> currencySymbolFromCurrencyCode(const std::string& code);
// The system locale's names of all ISO country codes, in code order, leaving out codes without a
// name; logs one "code<TAB>name" line per code.
std::vector<std::string> countryNames();

// For a given locale: its name of its own country, and its country code.
std::string country(const platform::Locale& locale);
std::string countryCode(const platform::Locale& locale);

}  // namespace quendle
