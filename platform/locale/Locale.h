// Locale: a locale identifier ("en_US", "en_US_POSIX", "zh_CN") and the process's current locale
// and preferred languages. On Linux the defaults come from the environment (LANG / LC_ALL, and
// LANGUAGE for the preferred languages); tests set them explicitly so that results do not depend on
// the machine.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Locale {
public:
    explicit Locale(std::string identifier = "en_US_POSIX") : identifier_(std::move(identifier)) {}
    const std::string& identifier() const { return identifier_; }

    // The user's current locale (process-wide; thread-safe).
    static Locale current();
    static void setCurrent(Locale locale);

    // The user's preferred languages, most preferred first, as language tags ("zh-Hans-CN", "en").
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::vector<std::string> languages);

    // Back to the environment's locale and languages.
    static void resetToEnvironment();

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

}  // namespace platform
