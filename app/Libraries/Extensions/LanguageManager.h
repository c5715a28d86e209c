// LanguageManager: looks texts up in the string table of one chosen language of the application
// bundle, independently of the platform's own choice. It starts with the user's first preferred
// language and falls back to English when the bundle has no folder for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

namespace quendle {

class LanguageManager {
public:
    // Made on the first call (exactly once) with the user's first preferred language.
    static LanguageManager& sharedManager();

    LanguageManager();

    // Switches the lookups to the language's folder ("<code>.lproj") of the main bundle; without
    // one, to English, with a console line naming both.
    void setLanguage(const std::string& code);
    // The text for the key in the chosen language's default table; when the table has no entry,
    // the given text (the key itself when that is empty); the given text when there is no table.
    std::string localizedStringForKey(std::string_view key, std::string_view value) const;

    std::string language() const;
    std::shared_ptr<platform::Bundle> bundle() const;

private:
    mutable std::mutex mutex_;
    std::string language_;
    std::shared_ptr<platform::Bundle> bundle_;
};

}  // namespace quendle
