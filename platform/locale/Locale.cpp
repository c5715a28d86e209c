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
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) return stripPosixLocale(v);
    }
    return {};
}

std::vector<std::string> environmentLanguages() {
    std::vector<std::string> out;
    auto add = [&](std::string tag) {
        tag = stripPosixLocale(std::move(tag));
        for (char& c : tag)
            if (c == '_') c = '-';
        if (!tag.empty()) out.push_back(std::move(tag));
    };
    if (const char* v = std::getenv("LANGUAGE"); v && *v) {
        std::string list = v;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            add(list.substr(start, end - start));
            start = end + 1;
        }
    }
    if (out.empty()) add(environmentLocale());
    return out;
}

struct State {
    std::mutex mutex;
    Locale current{"en_US_POSIX"};
    std::vector<std::string> languages;
    State() { reset(); }
    void reset() {
        const std::string id = environmentLocale();
        current = Locale(id.empty() ? "en_US_POSIX" : id);
        languages = environmentLanguages();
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

std::vector<std::string> Locale::preferredLanguages() {
    std::lock_guard lock(state().mutex);
    return state().languages;
}

void Locale::setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(state().mutex);
    state().languages = std::move(languages);
}

void Locale::resetToEnvironment() {
    std::lock_guard lock(state().mutex);
    state().reset();
}

}  // namespace platform
