/*
 * Keeps one chosen language together with its bundle of texts and answers lookups from that pair.
 * setLanguage finds the bundle first and then swaps code and bundle under one lock. A lookup
 * copies the shared pointer under the same lock and reads the table after releasing it, so a
 * bundle replaced in the meantime stays alive until that lookup ends.
 */
#include "app/Libraries/Extensions/LanguageManager.h"

#include "app/Libraries/Extensions/NSLocale+Easy.h"
#include "platform/console/Console.h"
#include "platform/storage/Bundle.h"

namespace quendle {

namespace {

std::shared_ptr<platform::Bundle> languageBundle(const std::string& code) {
    const auto main = platform::Bundle::mainBundle();
    if (!main || code.empty()) return nullptr;
    const auto path = main->pathForResource(code, "lproj");
    return path ? platform::Bundle::bundleWithPath(*path) : nullptr;
}

}  // namespace

LanguageManager& LanguageManager::sharedManager() {
    static LanguageManager* shared = [] {
        auto* manager = new LanguageManager;  // lives for the whole process
        manager->setLanguage(preferredLanguage());
        return manager;
    }();
    return *shared;
}

LanguageManager::LanguageManager() = default;

void LanguageManager::setLanguage(const std::string& code) {
    std::string language = code;
    auto bundle = languageBundle(code);
    if (!bundle) {
        language = "en";
        bundle = languageBundle(language);
        platform::Console::logFormat("Tried to set language to %@, but ended up with %@", code, language);
    }
    // Taken only after the bundle search and the console line, so readers wait for no more than
    // two moves.
    std::lock_guard lock(mutex_);
    language_ = std::move(language);
    bundle_ = std::move(bundle);
}

std::string LanguageManager::localizedStringForKey(std::string_view key, std::string_view value) const {
    const auto b = bundle();
    // The bundle is null when not even the English folder was found, or when setLanguage has not
    // yet run on this instance.
    if (!b) return std::string(value);
    return b->localizedStringForKey(key, value);
}

std::string LanguageManager::language() const {
    std::lock_guard lock(mutex_);
    return language_;
}

std::shared_ptr<platform::Bundle> LanguageManager::bundle() const {
    std::lock_guard lock(mutex_);
    return bundle_;
}

}  // namespace quendle
