/*
 * Keeps one process-wide current locale behind a mutex, filled from the environment on first use
 * and replaced or re-read on request. Callers get copies, so a later change does not reach them.
 */
#include "platform/locale/Locale.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// "en_US.UTF-8@euro" -> "en_US"; "C", "POSIX" or nothing -> empty.
std::string stripPosixLocale(std::string value) {
    if (auto at = value.find('@'); at != std::string::npos) value.erase(at);
    if (auto dot = value.find('.'); dot != std::string::npos) value.erase(dot);
    if (value == "C" || value == "POSIX") return {};
    return value;
}

std::string environmentLocale() {
    // The first non-empty variable decides, even if it strips to nothing: LC_ALL=C with
    // LANG=de_DE.UTF-8 yields an empty string, which reset() turns into en_US_POSIX.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) return stripPosixLocale(v);
    }
    return {};
}

struct State {
    std::mutex mutex;
    Locale current{"en_US_POSIX"};
    State() { reset(); }
    // Takes no lock itself; resetToEnvironment() already holds the mutex.
    void reset() {
        const std::string id = environmentLocale();
        current = Locale(id.empty() ? "en_US_POSIX" : id);
    }
};

State& state() {
    static State s;
    return s;
}

}  // namespace

Locale Locale::current() {
    std::lock_guard lock(state().mutex);
    return state().current;
}

void Locale::setCurrent(Locale locale) {
    std::lock_guard lock(state().mutex);
    state().current = std::move(locale);
}

void Locale::resetToEnvironment() {
    std::lock_guard lock(state().mutex);
    state().reset();
}

}  // namespace platform
