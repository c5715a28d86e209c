/*
 * Keeps one process-wide set of share settings behind a mutex. It is read from the environment on
 * first use and then held, so later changes to the variables go unseen until `reset` drops the
 * set. `current` hands out a copy, which a later `set` does not alter. `uploadAllowed` judges an
 * address against the copy it is called on and takes no lock.
 */
#include "sdk/lumo/LumoApi/LumoShareSettings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/ui/web/PageStorage.h"

namespace lumo {

namespace {
std::mutex gMutex;
std::optional<LumoShareSettings> gSettings;

LumoShareSettings fromEnvironment() {
    LumoShareSettings s;
    auto take = [](const char* name, std::string& into) {
        if (const char* v = std::getenv(name)) into = v;
    };
    take("QUENDLE_LUMO_PRESENCE_BASE", s.presenceBase);
    take("QUENDLE_LUMO_STORE_PAGE", s.storePage);
    take("QUENDLE_LUMO_ERROR_BASE", s.errorPageBase);
    take("QUENDLE_LUMO_UPLOAD_BASE", s.uploadBase);
    take("QUENDLE_LUMO_WEBSHARE_BASE", s.webShareBase);
    take("QUENDLE_LUMO_CHECKPAGE_BASE", s.checkPageBase);
    if (const char* v = std::getenv("QUENDLE_LUMO_UPLOAD_ORIGINS")) {
        std::string list = v;
        size_t start = 0;
        // The bound includes the list's end, so a trailing comma gives one last empty piece, which
        // is skipped: "a,,b," yields "a" and "b".
        while (start <= list.size()) {
            const size_t comma = list.find(',', start);
            std::string origin = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!origin.empty()) s.uploadOrigins.push_back(origin);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (const char* v = std::getenv("QUENDLE_LUMO_MULTITASKING")) s.multitasking = std::string(v) != "0";
    return s;
}
}  // namespace

bool LumoShareSettings::uploadAllowed(const std::string& url) const {
    const auto origin = platform::ui::web::originOf(url);
    if (!origin || *origin == "file://") return false;
    // With no list configured, the upload base stands in as the single entry. Entries are reduced
    // to their origins too, so a path on the base does not matter.
    const auto& allowed = uploadOrigins.empty() ? std::vector<std::string>{uploadBase} : uploadOrigins;
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& entry) { return platform::ui::web::originOf(entry) == origin; });
}

LumoShareSettings LumoShareSettings::current() {
    std::lock_guard lock(gMutex);
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void LumoShareSettings::set(LumoShareSettings settings) {
    std::lock_guard lock(gMutex);
    gSettings = std::move(settings);
}

void LumoShareSettings::reset() {
    std::lock_guard lock(gMutex);
    gSettings.reset();
}

}  // namespace lumo
