// Private to platform/locale: the ICU objects behind the public types.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"

namespace platform {

struct TimeZone::Impl {
    std::string name;
    std::unique_ptr<icu::TimeZone> zone;  // never mutated after construction
};

namespace icusupport {

inline icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// "en_US", "en_US_POSIX" and language tags such as "zh-Hans-CN" all name ICU locales.
inline icu::Locale icuLocale(const Locale& locale) {
    const std::string& id = locale.identifier();
    if (id.find('-') != std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale l = icu::Locale::forLanguageTag(id, status);
        if (U_SUCCESS(status)) return l;
    }
    return icu::Locale(id.c_str());
}

inline icu::TimeZone* cloneZone(const TimeZone& zone) { return zone.impl().zone->clone(); }

inline double toUDate(Date d) { return d.secondsSince1970 * 1000.0; }
inline Date fromUDate(double ms) { return Date{ms / 1000.0}; }

}  // namespace icusupport
}  // namespace platform
