// Locale: a locale identifier ("en_US", "en_US_POSIX", "zh_CN") and the process's current locale.
// On Linux the default comes from the environment (LC_ALL, LC_TIME, LANG); tests set it explicitly
// so that results do not depend on the machine. (The user's preferred languages are the bundle's:
// platform::Bundle::preferredLanguages.)
#pragma once

#include <string>

namespace platform {

class Locale {
public:
    explicit Locale(std::string identifier = "en_US_POSIX") : identifier_(std::move(identifier)) {}
    const std::string& identifier() const { return identifier_; }

    // The user's current locale (process-wide; thread-safe).
    static Locale current();
    static void setCurrent(Locale locale);

    // Back to the environment's locale.
    static void resetToEnvironment();

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

}  // namespace platform
