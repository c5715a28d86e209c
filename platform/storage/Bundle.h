// Bundle: a folder of an application's or a framework's resources, as the platform lays it out:
//
//   <bundle>/Info.plist                 the information property list (XML or binary)
//   <bundle>/<name>.<type>              resources that are the same in every language
//   <bundle>/<lang>.lproj/<name>.<type> localised resources, among them the string tables
//                                       (<table>.strings, "Localizable" by default)
//
// The main bundle is the folder named by the environment variable QUENDLE_BUNDLE, else the folder
// of the running executable; tests install their own with setMainBundle().
//
// Lookups take names from callers; a name, type or folder that would leave the bundle ("..", an
// absolute folder) finds nothing. A bundle is immutable once made, apart from its caches, and
// may be used from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/storage/StringsTable.h"

namespace platform {

class Bundle {
public:
    // nullptr when the path is not a folder. A missing or damaged Info.plist gives an empty
    // information dictionary.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    static std::shared_ptr<Bundle> mainBundle();
    // Installs the main bundle (nullptr: the default again).
    static void setMainBundle(std::shared_ptr<Bundle> bundle);
    static std::string defaultMainBundlePath();

    // The user's languages in order of preference ("zh-Hans", "en"), which pick the localisation.
    // Defaults to English.
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::vector<std::string> languages);

    const std::string& bundlePath() const { return path_; }
    const std::string& resourcePath() const { return path_; }
    const std::string& executablePath() const { return executablePath_; }

    const Value& infoDictionary() const { return info_; }
    // The information value for a key, localised by InfoPlist.strings when that table has it;
    // a null Value when absent.
    Value objectForInfoDictionaryKey(std::string_view key) const;
    // "CFBundleIdentifier"; empty when absent.
    std::string bundleIdentifier() const;

    // The languages that the bundle has folders for, sorted.
    std::vector<std::string> localizations() const;
    // "CFBundleDevelopmentRegion", else "en".
    std::string developmentLocalization() const;
    // The bundle's localisations in the user's order of preference, the development one last.
    std::vector<std::string> preferredLocalizations() const;

    // The path of a resource: the bundle's own folder (or the subfolder) first, then the
    // preferred localisations, then "Base". The name may carry its extension with an empty type;
    // an empty name finds the first resource of the type.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;
    // Every resource of a type in the bundle's folder (or the subfolder), sorted; localised ones
    // of the first preferred localisation follow.
    std::vector<std::string> pathsForResourcesOfType(std::string_view type, std::string_view subdirectory = {}) const;

    // The text for a key in a string table (empty table name: "Localizable"): from the bundle's
    // own folder, else the preferred localisations in order. When no table has the key: `value`
    // if not empty, else the key itself.
    std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                      std::string_view table = {}) const;

private:
    explicit Bundle(std::string path);
    std::shared_ptr<const StringsTable> tableAt(const std::string& path) const;
    std::optional<std::string> localizedLookup(std::string_view key, std::string_view table) const;

    std::string path_;
    std::string executablePath_;
    Value info_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::shared_ptr<const StringsTable>>> tables_;
};

}  // namespace platform
