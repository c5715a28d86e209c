/*
 * Looks texts up through the shared LanguageManager and formats dates with the results. The date
 * patterns are themselves lookup keys, so a language table can supply its own order of fields; a
 * key without an entry comes back unchanged and serves as the pattern.
 */
#include "app/Libraries/Extensions/LanguageManager.h"
#include "app/Libraries/Extensions/NSDate+Easy.h"
#include "app/Libraries/Extensions/NSLocale+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "platform/storage/Bundle.h"

namespace quendle {

std::string localizedString(std::string_view text) {
    return LanguageManager::sharedManager().localizedStringForKey(text, {});
}

std::string stringValuePrefered(Date date) { return stringValueWithDateFormat(date, localizedString("MMM dd, yyyy, hh:mm:ss a")); }
std::string stringValuePreferedDateOnly(Date date) { return stringValueWithDateFormat(date, localizedString("MMM dd, yyyy")); }
std::string stringValuePreferedTimeOnly(Date date) { return stringValueWithDateFormat(date, localizedString("hh:mm:ss a")); }

std::string preferredLanguage() {
    const auto languages = platform::Bundle::preferredLanguages();
    // An empty first entry counts like an empty list.
    return languages.empty() || languages.front().empty() ? std::string("en") : languages.front();
}

}  // namespace quendle
