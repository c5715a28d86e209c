// The in-app language switch, translated texts and date symbols, and the bundle's metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Libraries/Extensions/LanguageManager.h"
#include "app/Libraries/Extensions/NSDate+Easy.h"
#include "app/Libraries/Extensions/NSDateFormatter+Easy.h"
#include "app/Libraries/Extensions/NSLocale+Easy.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "platform/console/Console.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"

namespace quendle {
namespace {

// Runs the in-app language switch, translated texts, date symbols and bundle metadata against a
// small bundle written to a temporary folder. The fixture writes the property list and two string
// tables, makes the folder the main bundle and collects console lines; teardown undoes this. Tests
// then choose a language on a manager and read texts back, or read the metadata functions, which
// answer from the main bundle. The main bundle, console sink, shared manager, preferred languages
// and default time zone outlive a single test, so a test that changes one has to pin or restore
// it.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A bundle with English and Simplified Chinese tables.
class LanguageTest : public ::testing::Test {
protected:
    // The files are written before the bundle is made over the folder, so whatever it reads at
    // that moment is already there.
    void SetUp() override {
        root_ = platform::makeTemporaryDirectory("bundle");
        writeText(root_ + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Demo</string>
<key>CFBundleDisplayName</key><string>Demo App</string>
<key>CFBundleIdentifier</key><string>com.example.demo</string>
<key>CFBundleShortVersionString</key><string>2.1</string>
<key>CFBundleVersion</key><string>210</string>
<key>UILaunchImageFile</key><string>Default.png</string>
</dict></plist>)");
        // The second entry translates a date pattern, not a text. Only English has it, which lets
        // the formatter test tell the two languages apart by the order of day and month.
        writeText(root_ + "/en.lproj/Localizable.strings", "\"Hello\" = \"Hello!\";\n\"MMM dd, yyyy\" = \"dd MMM yyyy\";\n");
        // Only these few symbols have a translation, so others such as "Jan" exercise the fallback
        // to English.
        writeText(root_ + "/zh-Hans.lproj/Localizable.strings",
                  "\"Hello\" = \"\xE4\xBD\xA0\xE5\xA5\xBD\";\n\"Oct\" = \"\xE5\x8D\x81\xE6\x9C\x88\";\n"
                  "\"AM\" = \"\xE4\xB8\x8A\xE5\x8D\x88\";\n\"PM\" = \"\xE4\xB8\x8B\xE5\x8D\x88\";\n"
                  "\"Tue\" = \"\xE5\x91\xA8\xE4\xBA\x8C\";\n");
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(root_));
        // The sink keeps a pointer to this fixture, so it must be cleared before the fixture is
        // destroyed.
        platform::Console::setSink([this](const std::string& line) { console_.push_back(line); });
    }
    void TearDown() override {
        platform::Console::setSink(nullptr);
        platform::Bundle::setMainBundle(nullptr);
        // The folder goes last, once the main bundle no longer refers to it.
        std::filesystem::remove_all(root_);
    }
    std::string root_;
    std::vector<std::string> console_;
};

TEST_F(LanguageTest, ChosenLanguageAndFallback) {
    LanguageManager manager;
    manager.setLanguage("zh-Hans");
    EXPECT_EQ(manager.language(), "zh-Hans");
    EXPECT_EQ(manager.localizedStringForKey("Hello", ""), "\xE4\xBD\xA0\xE5\xA5\xBD");
    // A missing key gives the caller's default, or the key itself when that default is empty.
    EXPECT_EQ(manager.localizedStringForKey("Missing", "default"), "default");
    EXPECT_EQ(manager.localizedStringForKey("Missing", ""), "Missing");
    EXPECT_TRUE(console_.empty());

    // No folder for the language: English, with one console line naming both.
    manager.setLanguage("zh-Hans-CN");
    // The tag is not shortened: "zh-Hans-CN" does not find the existing zh-Hans folder but goes
    // straight to English.
    EXPECT_EQ(manager.language(), "en");
    EXPECT_EQ(manager.localizedStringForKey("Hello", ""), "Hello!");
    EXPECT_EQ(console_, (std::vector<std::string>{"Tried to set language to zh-Hans-CN, but ended up with en"}));
}

TEST_F(LanguageTest, WithoutAnyTableTheDefaultComesBack) {
    // The zh-Hans folder is still there, yet it is not used as a substitute. The language reads
    // "en" even though no bundle was found, so language() alone does not prove that a table is
    // loaded.
    std::filesystem::remove_all(root_ + "/en.lproj");
    LanguageManager manager;
    manager.setLanguage("fr");
    EXPECT_EQ(manager.language(), "en");
    EXPECT_FALSE(manager.bundle());
    EXPECT_EQ(manager.localizedStringForKey("Hello", "fallback"), "fallback");
}

TEST_F(LanguageTest, PreferredLanguage) {
    // The list is process-wide, so it is saved here and put back at the end; the checks between
    // are EXPECTs, which do not leave the test early.
    const auto saved = platform::Bundle::preferredLanguages();
    platform::Bundle::setPreferredLanguages({"zh-Hans-CN", "en"});
    EXPECT_EQ(preferredLanguage(), "zh-Hans-CN");
    platform::Bundle::setPreferredLanguages({});
    EXPECT_EQ(preferredLanguage(), "en");
    platform::Bundle::setPreferredLanguages(saved);
}

TEST_F(LanguageTest, FormatterSymbolsFollowTheLanguage) {
    // The shared manager's language is the user's first one, made once per process; pin it.
    LanguageManager::sharedManager().setLanguage("zh-Hans");
    EXPECT_EQ(localizedString("Hello"), "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(localizedString("Unknown"), "Unknown");

    // The expected texts depend on the zone: 15:04:05 in GMT gives "03" with the PM symbol.
    platform::TimeZone::setDefault(platform::TimeZone::gmt());
    const platform::Date d{1445353445.0};  // Tuesday 2015-10-20 15:04:05 UTC
    auto f = englishLocaleDateFormatter();
    EXPECT_EQ(f->locale().identifier(), "en_US");
    // The pattern must be set before the symbols are localized, because it decides which ones are
    // replaced. Here EEE, MMM and a ask for weekday, month and day half, so Tue, Oct and PM all
    // come out in Chinese.
    f->setDateFormat("EEE MMM d, hh a");
    localizeSymbols(*f);
    EXPECT_EQ(f->stringFromDate(d), "\xE5\x91\xA8\xE4\xBA\x8C \xE5\x8D\x81\xE6\x9C\x88 20, 03 \xE4\xB8\x8B\xE5\x8D\x88");
    // Symbols without a translation stay English.
    EXPECT_EQ(f->shortMonthSymbols()[0], "Jan");

    auto plain = englishLocaleDateFormatter();
    // This pattern shows no month and no AM or PM, so those lists stay English although the table
    // translates "Oct" and "AM".
    plain->setDateFormat("HH:mm");
    localizeSymbols(*plain);
    EXPECT_EQ(plain->shortMonthSymbols()[9], "Oct");
    EXPECT_EQ(plain->AMSymbol(), "AM");

    // Preferred patterns are translated first; the zh-Hans table has no entry for them.
    EXPECT_EQ(stringValuePreferedDateOnly(d), "Oct 20, 2015");
    EXPECT_EQ(stringValuePreferedTimeOnly(d), "03:04:05 PM");
    // English maps "MMM dd, yyyy" to "dd MMM yyyy", so the same date turns from "Oct 20, 2015"
    // into "20 Oct 2015". Under zh-Hans the month stayed "Oct" because these helpers translate the
    // pattern, not the symbols.
    LanguageManager::sharedManager().setLanguage("en");
    EXPECT_EQ(stringValuePreferedDateOnly(d), "20 Oct 2015");
    platform::TimeZone::resetDefault();
}

TEST_F(LanguageTest, BundleMetadata) {
    EXPECT_EQ(bundleName(), "Demo");
    EXPECT_EQ(bundleDisplayName(), "Demo App");
    EXPECT_EQ(bundleIdentifier(), "com.example.demo");
    EXPECT_EQ(bundleShortVersion(), "2.1");
    EXPECT_EQ(bundleVersion(), "210");
    EXPECT_EQ(launchImageNameForScreenHeight(480), "Default.png");
    // For 568 the suffix goes in before the extension: "Default.png" becomes "Default-568h.png",
    // while 480 keeps the plain name.
    EXPECT_EQ(launchImageNameForScreenHeight(568), "Default-568h.png");
}

TEST_F(LanguageTest, LaunchImageWithoutInnerDot) {
    writeText(root_ + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>UILaunchImageFile</key><string>LaunchImage</string></dict></plist>)");
    // The bundle is made anew after the property list is rewritten, so the check does not depend
    // on what the earlier one had already read.
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(root_));
    EXPECT_EQ(launchImageNameForScreenHeight(667), "LaunchImage");
    writeText(root_ + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)");
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(root_));
    // A missing launch image key gives no value at all, whereas a missing bundle name gives an
    // empty string.
    EXPECT_FALSE(launchImageNameForScreenHeight(667));
    EXPECT_EQ(bundleName(), "");
}

}  // namespace
}  // namespace quendle
