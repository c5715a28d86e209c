#include "platform/locale/TimeZone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unicode/simpletz.h>

#include "platform/locale/IcuSupport.h"

namespace platform {

using namespace icusupport;

namespace {

std::shared_ptr<const TimeZone::Impl> wrap(icu::TimeZone* zone) {
    auto impl = std::make_shared<TimeZone::Impl>();
    impl->zone.reset(zone);
    icu::UnicodeString id;
    impl->name = toUTF8(zone->getID(id));
    return impl;
}

struct DefaultState {
    std::mutex mutex;
    std::optional<TimeZone> zone;
};

DefaultState& defaultState() {
    static DefaultState s;
    return s;
}

// The C library keeps the host's zone in process-wide state that tzset() rebuilds (with TZ unset,
// every call frees and copies again its record of the zone's name) behind a lock of its own that
// the thread checker cannot see. The state is built once here, on the main thread before main()
// starts, and every later rebuild (the zone library's detection of the host zone) takes
// hostZoneMutex(); localtime_r and the like only read it once it is built.
std::mutex& hostZoneMutex() {
    static std::mutex m;
    return m;
}

const bool kHostZoneBuilt = [] {
    ::tzset();
    return true;
}();

}  // namespace

std::optional<TimeZone> TimeZone::named(const std::string& name) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return TimeZone(wrap(zone.release()));
}

TimeZone TimeZone::forSecondsFromGMT(int seconds) {
    // Named like the platform's fixed zones: "GMT+0800", "GMT-0330".
    const int total = std::abs(seconds);
    char name[32];
    std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', total / 3600, (total / 60) % 60);
    return TimeZone(wrap(new icu::SimpleTimeZone(seconds * 1000, icu::UnicodeString(name, -1, US_INV))));
}

TimeZone TimeZone::gmt() { return forSecondsFromGMT(0); }

TimeZone TimeZone::system() {
    std::lock_guard lock(hostZoneMutex());
    return TimeZone(wrap(icu::TimeZone::detectHostTimeZone()));
}

TimeZone TimeZone::defaultZone() {
    auto& s = defaultState();
    std::lock_guard lock(s.mutex);
    if (!s.zone) s.zone = system();
    return *s.zone;
}

void TimeZone::setDefault(TimeZone zone) {
    auto& s = defaultState();
    std::lock_guard lock(s.mutex);
    s.zone = std::move(zone);
}

void TimeZone::resetDefault() {
    auto& s = defaultState();
    std::lock_guard lock(s.mutex);
    s.zone.reset();
}

const std::string& TimeZone::name() const { return impl_->name; }

int TimeZone::secondsFromGMT(Date date) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    impl_->zone->getOffset(toUDate(date), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (raw + dst) / 1000;
}

double TimeZone::daylightSavingTimeOffset(Date date) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    impl_->zone->getOffset(toUDate(date), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return dst / 1000.0;
}

}  // namespace platform
