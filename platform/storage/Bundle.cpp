/*
 * Finds resources and localized strings in a bundle folder. The constructor reads Info.plist once;
 * later lookups turn the process-wide preferred languages into a list of matching .lproj folders
 * and search the bundle's root before them. String lookups go through a per-bundle cache of parsed
 * tables, guarded by the bundle's own mutex. The main bundle and the language list are shared by
 * the process under a separate mutex. Names supplied by callers are checked before they become
 * part of a path.
 */
#include "platform/storage/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

std::mutex& globalsMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Bundle>& mainSlot() {
    static std::shared_ptr<Bundle> slot;
    return slot;
}

std::vector<std::string>& languagesSlot() {
    static std::vector<std::string> languages{"en"};
    return languages;
}

// A path piece from a caller must stay inside the bundle.
bool safePiece(std::string_view piece, bool allowSlash) {
    // An embedded NUL would end the path early once it reaches a C file call, so the file opened
    // would differ from the name that was checked.
    if (piece.find('\0') != std::string_view::npos) return false;
    if (!allowSlash && piece.find('/') != std::string_view::npos) return false;
    if (!piece.empty() && piece.front() == '/') return false;
    size_t start = 0;
    // Walks the pieces between slashes and refuses only an exact "..": "a/../b" yields "a", then
    // ".." and fails, while "a..b" passes. An empty piece passes too, which lets callers leave out
    // the type or subdirectory.
    while (start <= piece.size()) {
        const size_t end = std::min(piece.find('/', start), piece.size());
        if (piece.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The type may come with or without its dot: "icon" with "png" or ".png" gives "icon.png". An
// empty type leaves the name as it is.
std::string fileName(std::string_view name, std::string_view type) {
    std::string out(name);
    if (!type.empty()) {
        if (type.front() != '.') out += '.';
        out += type;
    }
    return out;
}

bool isFile(const std::string& path) {
    bool dir = false;
    return fileExistsAtPath(path, &dir) && !dir;
}

// Language tags compare loosely: "zh-Hans" matches a "zh-Hans.lproj" or "zh_Hans.lproj" folder,
// and "en-GB" falls back to "en".
std::string normalizedLanguage(std::string_view tag) {
    std::string out(tag);
    std::replace(out.begin(), out.end(), '_', '-');
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can hold for bytes outside ASCII.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    const std::string infoPath = stringByAppendingPathComponent(path_, "Info.plist");
    if (isFile(infoPath)) {
        auto info = PropertyList::propertyListWithContentsOfFile(infoPath);
        if (info && info->isDictionary()) info_ = std::move(*info);
    }
    // info_ is a dictionary from here on, even when Info.plist is absent, damaged or holds another
    // kind of value, so the key lookups in the other methods need no check of their own.
    if (!info_.isDictionary()) info_ = Value(Value::Dictionary{});
    const std::string exe = info_["CFBundleExecutable"].stringOr("");
    // The executable name comes from the plist and must be a single path piece; otherwise
    // executablePath_ stays empty.
    if (!exe.empty() && safePiece(exe, false)) executablePath_ = stringByAppendingPathComponent(path_, exe);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    bool dir = false;
    if (path.empty() || !fileExistsAtPath(path, &dir) || !dir) return nullptr;
    return std::shared_ptr<Bundle>(new Bundle(path));
}

std::string Bundle::defaultMainBundlePath() {
    if (const char* env = std::getenv("QUENDLE_BUNDLE"); env && *env) return env;
    char buf[4096];
    // readlink does not terminate the buffer, so the path below is built from the returned length.
    // On failure the working directory stands in.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return stringByDeletingLastPathComponent(std::string_view(buf, static_cast<size_t>(n)));
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    // The lock covers the creation as well, so threads racing on the first call all get the same
    // bundle. After setMainBundle(nullptr) the next call resolves the default again.
    std::lock_guard lock(globalsMutex());
    auto& slot = mainSlot();
    if (!slot) {
        slot = bundleWithPath(defaultMainBundlePath());
        // A main bundle always exists, even when its folder does not: it then finds nothing.
        if (!slot) slot = std::shared_ptr<Bundle>(new Bundle(defaultMainBundlePath()));
    }
    return slot;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
    std::lock_guard lock(globalsMutex());
    mainSlot() = std::move(bundle);
}

std::vector<std::string> Bundle::preferredLanguages() {
    std::lock_guard lock(globalsMutex());
    return languagesSlot();
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(globalsMutex());
    languagesSlot() = std::move(languages);
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    const Value& raw = info_[key];
    // Only string values are looked up in InfoPlist.strings. A key that has no string in
    // Info.plist is never searched for there, even if a translation exists.
    if (raw.isString()) {
        if (auto localized = localizedLookup(key, "InfoPlist")) return Value(*localized);
    }
    return raw;
}

std::string Bundle::bundleIdentifier() const { return info_["CFBundleIdentifier"].stringOr(""); }

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> out;
    for (const auto& name : contentsOfDirectoryAtPath(path_).value_or(std::vector<std::string>{})) {
        // Base.lproj holds no particular language, so it is left out here; pathForResource adds it
        // by itself as the last folder.
        if (pathExtension(name) == "lproj" && name != "Base.lproj") out.push_back(stringByDeletingPathExtension(name));
    }
    return out;
}

std::string Bundle::developmentLocalization() const {
    const std::string region = info_["CFBundleDevelopmentRegion"].stringOr("");
    return region.empty() ? "en" : region;
}

// Returns the available localizations that suit the user, best first, spelled as their folders are
// so that callers can append ".lproj". With "en-GB" preferred, folders "en" and "fr" and
// development region "en", the tag "en-gb" matches nothing, its prefix "en" adds "en", and "fr" is
// left out. Each language runs through all its prefixes before the next one gets a turn.
std::vector<std::string> Bundle::preferredLocalizations() const {
    const auto available = localizations();
    std::vector<std::string> out;
    auto add = [&](const std::string& loc) {
        if (std::find(out.begin(), out.end(), loc) == out.end()) out.push_back(loc);
    };
    for (const auto& language : preferredLanguages()) {
        // The full tag first, then shorter prefixes ("zh-Hans-CN", "zh-Hans", "zh").
        std::string tag = normalizedLanguage(language);
        while (!tag.empty()) {
            for (const auto& loc : available)
                if (normalizedLanguage(loc) == tag) add(loc);
            const size_t dash = tag.rfind('-');
            tag = dash == std::string::npos ? std::string() : tag.substr(0, dash);
        }
    }
    // The development language comes last as a fallback; add() drops it if a preferred language
    // has already brought it in.
    const std::string dev = developmentLocalization();
    for (const auto& loc : available)
        if (normalizedLanguage(loc) == normalizedLanguage(dev)) add(loc);
    return out;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
    if (!safePiece(name, true) || !safePiece(type, false) || !safePiece(subdirectory, true)) return std::nullopt;
    // The order of this list decides the result, since the first hit wins: a file in the bundle's
    // root hides a localized one of the same name.
    std::vector<std::string> folders{stringByAppendingPathComponent(path_, subdirectory)};
    for (const auto& loc : preferredLocalizations()) {
        folders.push_back(stringByAppendingPathComponent(stringByAppendingPathComponent(path_, loc + ".lproj"), subdirectory));
    }
    folders.push_back(stringByAppendingPathComponent(stringByAppendingPathComponent(path_, "Base.lproj"), subdirectory));
    for (const auto& folder : folders) {
        // Without a name, the first plain file whose extension equals the type is taken, in the
        // order the folder is listed.
        if (name.empty()) {
            for (const auto& entry : contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>{})) {
                const std::string candidate = stringByAppendingPathComponent(folder, entry);
                if (pathExtension(entry) == type && isFile(candidate)) return candidate;
            }
            continue;
        }
        const std::string candidate = stringByAppendingPathComponent(folder, fileName(name, type));
        bool dir = false;
        if (fileExistsAtPath(candidate, &dir)) return candidate;  // folders count too (".lproj", ".bundle")
    }
    return std::nullopt;
}

std::vector<std::string> Bundle::pathsForResourcesOfType(std::string_view type, std::string_view subdirectory) const {
    std::vector<std::string> out;
    if (!safePiece(type, false) || !safePiece(subdirectory, true)) return out;
    std::vector<std::string> folders{stringByAppendingPathComponent(path_, subdirectory)};
    const auto preferred = preferredLocalizations();
    // Only the best localization contributes here, unlike in pathForResource, and its entries are
    // added after those of the root without removing repeated names. Folders with a matching
    // extension are listed too.
    if (!preferred.empty()) {
        folders.push_back(
            stringByAppendingPathComponent(stringByAppendingPathComponent(path_, preferred.front() + ".lproj"), subdirectory));
    }
    for (const auto& folder : folders) {
        for (const auto& entry : contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>{})) {
            if (type.empty() || pathExtension(entry) == type) out.push_back(stringByAppendingPathComponent(folder, entry));
        }
    }
    return out;
}

// Returns the parsed table for a path, or null when there is none. Null results are cached as
// well, so a missing file is not looked for again, and one that appears later stays unseen by this
// bundle.
std::shared_ptr<const StringsTable> Bundle::tableAt(const std::string& path) const {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [p, t] : tables_)
            if (p == path) return t;
    }
    // Reading and parsing happen without the lock, so a slow file does not hold up other lookups.
    // Two threads that miss together both load the table and append an entry; later searches stop
    // at the first one.
    std::shared_ptr<const StringsTable> table;
    if (auto data = isFile(path) ? readFile(path, nullptr, PropertyList::kMaxSize) : std::nullopt) {
        // A damaged table counts as absent: lookups then fall back as for a missing key.
        if (auto parsed = parseStringsTable(*data)) table = std::make_shared<const StringsTable>(std::move(*parsed));
    }
    std::lock_guard lock(mutex_);
    tables_.emplace_back(path, table);
    return table;
}

std::optional<std::string> Bundle::localizedLookup(std::string_view key, std::string_view table) const {
    const std::string name = fileName(table.empty() ? "Localizable" : table, "strings");
    if (!safePiece(name, false)) return std::nullopt;
    // The root's table is asked before the localized ones, so a key present in both takes its text
    // from the root. A table lacking the key passes the search on to the next, and tables after
    // the hit are not loaded. Base.lproj is not consulted.
    std::vector<std::string> candidates{stringByAppendingPathComponent(path_, name)};
    for (const auto& loc : preferredLocalizations()) {
        candidates.push_back(stringByAppendingPathComponent(stringByAppendingPathComponent(path_, loc + ".lproj"), name));
    }
    for (const auto& path : candidates) {
        if (auto t = tableAt(path)) {
            if (auto it = t->find(key); it != t->end()) return it->second;
        }
    }
    return std::nullopt;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) const {
    if (auto found = localizedLookup(key, table)) return *found;
    // A missing translation still yields readable text: the caller's default if it gave one,
    // otherwise the key itself.
    return std::string(value.empty() ? key : value);
}

}  // namespace platform
