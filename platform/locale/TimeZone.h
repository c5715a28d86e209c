// TimeZone: a geographic or fixed-offset time zone (ICU data underneath), and the process's
// default zone. The default starts as the system zone (TZ or /etc/localtime); tests set a fixed
// one so that dates do not depend on the machine.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace platform {

class TimeZone {
public:
    // A zone by its name ("Europe/Berlin", "UTC", "GMT+08:00"); nullopt for an unknown name.
    static std::optional<TimeZone> named(const std::string& name);
    // A zone at a fixed offset from GMT, without daylight-saving time.
    static TimeZone forSecondsFromGMT(int seconds);
    static TimeZone gmt();
    // The machine's zone.
    static TimeZone system();

    // The process's default zone (thread-safe); reset returns it to the system zone.
    static TimeZone defaultZone();
    static void setDefault(TimeZone zone);
    static void resetDefault();

    const std::string& name() const;
    // Offset from GMT at the given instant, daylight saving included.
    int secondsFromGMT(Date date) const;
    // The daylight-saving part of that offset (0 when not in effect).
    double daylightSavingTimeOffset(Date date) const;
    bool isDaylightSavingTime(Date date) const { return daylightSavingTimeOffset(date) != 0; }

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit TimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
