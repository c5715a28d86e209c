/*
 * Checks how an application bundle on disk is read: its info dictionary, its resources by name and
 * language, and its string tables. The fixture writes a small bundle into a temporary folder and
 * opens it, and the tests query that one bundle under different preferred languages. Those
 * languages and the main bundle are settings shared by the whole process, so they are put back
 * after use. The last test needs no files and feeds text and bytes straight to the table parser,
 * including damaged input that it must refuse.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StringsTable.h"
#include "platform/text/StringEncoding.h"

using namespace platform;

namespace {

// Fixture files are written plainly: no need to pay for flushing them to the disk.
void write(const std::string& path, std::string_view bytes) {
    // Creates missing parent folders too, so the language folders of the fixture come into being
    // with their first file.
    createDirectoryAtPath(stringByDeletingLastPathComponent(path), true);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test carries on.
    ASSERT_TRUE(out.good()) << path;
}

void write(const std::string& path, const Data& bytes) {
    // Passes the length along, so zero bytes in binary or UTF-16 content do not cut the file
    // short.
    write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A small application bundle in a fresh folder.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.root() + "/Quendle.app";
        Value info;
        info.set("CFBundleIdentifier", Value("com.example.quendle"))
            .set("CFBundleName", Value("Quendle"))
            .set("CFBundleShortVersionString", Value("2.1.0"))
            .set("CFBundleDevelopmentRegion", Value("en"))
            .set("quendleComunicationProtocol", Value(3));
        createDirectoryAtPath(root_, true);
        // Stored in the binary format, so opening the bundle also exercises the binary property
        // list reader.
        write(root_ + "/Info.plist", *PropertyList::dataWithPropertyList(info, PropertyListFormat::Binary));
        write(root_ + "/QRCode.png", std::string_view("png"));
        write(root_ + "/Images/icon.png", std::string_view("icon"));
        write(root_ + "/en.lproj/Localizable.strings",
              "/* English */\n\"Connect\" = \"Connect\";\n\"Title %@\" = \"Box %@\";\n\"OnlyEnglish\" = \"english\";\n");
        // Gives the bundle a different name from the one in Info.plist, so a test can tell which
        // of the two was read.
        write(root_ + "/en.lproj/InfoPlist.strings", std::string_view("CFBundleName = \"Quendle EN\";"));
        // German in UTF-16 with a byte-order mark, as string tables often are.
        auto german = dataUsingEncoding("// Deutsch\n\"Connect\" = \"Verbinden\";\n\"Quote\" = \"a \\\"b\\\" \\U00e9\";\n",
                                        StringEncoding::Unicode);
        write(root_ + "/de.lproj/Localizable.strings", *german);
        // Repeats a key of the German Localizable table with another value, which shows whether a
        // lookup honours the table name.
        write(root_ + "/de.lproj/Other.strings", std::string_view("\"Connect\" = \"Anderes\";"));
        // Exists in German and nowhere else, so finding it depends on the preferred languages.
        write(root_ + "/de.lproj/Help.html", std::string_view("<p>Hilfe</p>"));
        write(root_ + "/zh-Hans.lproj/Localizable.strings", std::string_view("\"Connect\" = \"\u8FDE\u63A5\";"));
        // The string is not closed, so this table cannot be parsed and French lookups have to go
        // on to the next language.
        write(root_ + "/fr.lproj/Localizable.strings", std::string_view("\"Connect\" = \"broken"));
        bundle_ = Bundle::bundleWithPath(root_);
        ASSERT_TRUE(bundle_);
    }
    // The preferred languages are static state of Bundle. Without this reset, a test that chose
    // German would change the results of those that run after it.
    void TearDown() override { Bundle::setPreferredLanguages({"en"}); }

    // Declared first and so destroyed last: the container outlives the bundle that was opened
    // inside it.
    TemporaryAppContainer temp_;
    std::string root_;
    std::shared_ptr<Bundle> bundle_;
};

}  // namespace

TEST_F(BundleTest, InfoDictionaryAndIdentity) {
    EXPECT_EQ(bundle_->bundleIdentifier(), "com.example.quendle");
    EXPECT_EQ(bundle_->objectForInfoDictionaryKey("quendleComunicationProtocol"), Value(3));
    EXPECT_EQ(bundle_->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.1.0"));
    EXPECT_EQ(bundle_->objectForInfoDictionaryKey("CFBundleName"), Value("Quendle EN"));  // localised
    // The raw dictionary keeps the value from Info.plist; the lookup by key above prefers the one
    // from InfoPlist.strings.
    EXPECT_EQ(bundle_->infoDictionary()["CFBundleName"], Value("Quendle"));
    EXPECT_TRUE(bundle_->objectForInfoDictionaryKey("Missing").isNull());
    // A bundle has to be a folder: a path to an existing file gives null, as does a path that does
    // not exist.
    EXPECT_EQ(Bundle::bundleWithPath(root_ + "/QRCode.png"), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(root_ + "/nowhere"), nullptr);
}

TEST_F(BundleTest, ResourcesByNameTypeAndLocalisation) {
    EXPECT_EQ(bundle_->pathForResource("QRCode", "png"), root_ + "/QRCode.png");
    // The extension may also be part of the name.
    EXPECT_EQ(bundle_->pathForResource("QRCode.png", ""), root_ + "/QRCode.png");
    EXPECT_EQ(bundle_->pathForResource("icon", "png", "Images"), root_ + "/Images/icon.png");
    // A language folder can be looked up like any other resource, which the language switch
    // further down relies on.
    EXPECT_EQ(bundle_->pathForResource("de", "lproj"), root_ + "/de.lproj");
    EXPECT_EQ(bundle_->pathForResource("Help", "html"), std::nullopt);  // German only
    // No folder is called de-DE; the region is dropped to reach de.lproj.
    Bundle::setPreferredLanguages({"de-DE", "en"});
    EXPECT_EQ(bundle_->pathForResource("Help", "html"), root_ + "/de.lproj/Help.html");
    EXPECT_EQ(bundle_->pathForResource("", "png"), root_ + "/QRCode.png");
    EXPECT_EQ(bundle_->pathsForResourcesOfType("png", "Images"), (std::vector<std::string>{root_ + "/Images/icon.png"}));
    // Names that would leave the bundle find nothing.
    EXPECT_EQ(bundle_->pathForResource("../Quendle.app/QRCode", "png"), std::nullopt);
    EXPECT_EQ(bundle_->pathForResource("QRCode", "png", "/etc"), std::nullopt);
    // This path leads back to the bundle's root, where QRCode.png does exist, so finding nothing
    // shows that the parent step itself is refused.
    EXPECT_EQ(bundle_->pathForResource("QRCode", "png", "Images/.."), std::nullopt);
    // Taken from the .lproj folders and sorted by name. French is listed although its table is
    // damaged.
    EXPECT_EQ(bundle_->localizations(), (std::vector<std::string>{"de", "en", "fr", "zh-Hans"}));
}

TEST_F(BundleTest, StringTablesFallBackToTheKey) {
    struct Case {
        std::vector<std::string> languages;
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    };
    // A lookup goes through the preferred languages, then the development language, then the given
    // fallback value and at last the key. For German, "OnlyEnglish" is missing from de.lproj and
    // comes from en.lproj as "english", while a table that does not exist gives back the key even
    // though Localizable has a translation. zh-Hans-CN is served by zh-Hans.lproj.
    const Case cases[] = {
        {{"en"}, "Connect", "", "", "Connect"},
        {{"en"}, "Title %@", "", "", "Box %@"},
        {{"en"}, "Unknown key", "", "", "Unknown key"},
        {{"en"}, "Unknown key", "Fallback", "", "Fallback"},
        {{"de"}, "Connect", "", "", "Verbinden"},
        {{"de"}, "Quote", "", "", "a \"b\" \u00E9"},
        {{"de"}, "OnlyEnglish", "", "", "english"},  // the development language fills gaps
        {{"de"}, "Connect", "", "Other", "Anderes"},
        {{"de"}, "Connect", "", "NoSuchTable", "Connect"},
        {{"zh-Hans-CN"}, "Connect", "", "", "\u8FDE\u63A5"},
        {{"fr", "de"}, "Connect", "", "", "Verbinden"},  // a damaged table is passed over
        {{"ja"}, "Connect", "", "", "Connect"},
    };
    for (const auto& c : cases) {
        Bundle::setPreferredLanguages(c.languages);
        EXPECT_EQ(bundle_->localizedStringForKey(c.key, c.value, c.table), c.expected) << c.languages[0] << " " << c.key;
    }
}

TEST_F(BundleTest, ALanguageFolderOpensAsABundleOfItsOwn) {
    // How an in-app language switch reads one language's table.
    auto path = bundle_->pathForResource("de", "lproj");
    ASSERT_TRUE(path);
    auto german = Bundle::bundleWithPath(*path);
    ASSERT_TRUE(german);
    // The folder has Localizable.strings at its own root, so German answers although the test has
    // not made it a preferred language.
    EXPECT_EQ(german->localizedStringForKey("Connect", "", ""), "Verbinden");
    // A key missing from the opened folder ends at the value passed in.
    EXPECT_EQ(german->localizedStringForKey("Missing", "default", ""), "default");
}

TEST_F(BundleTest, MainBundleIsReplaceable) {
    Bundle::setMainBundle(bundle_);
    EXPECT_EQ(Bundle::mainBundle(), bundle_);
    // Null drops the replacement, so the process-wide setting does not keep this test's bundle for
    // later tests.
    Bundle::setMainBundle(nullptr);
    EXPECT_NE(Bundle::mainBundle(), bundle_);
}

TEST(StringsTable, ParsesTheFormatAndRefusesDamage) {
    auto parse = [](std::string_view text, Error* e = nullptr) {
        return parseStringsTable(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), e);
    };
    // One entry for each feature of the format. The pair inside the comment must not become an
    // entry, a key without a value stands for itself, and octal \101 is 65, the letter A. The
    // surrogates D834 and DD1E join into the single character U+1D11E. The key "a" occurs twice
    // and the later value replaces the earlier one.
    auto t = parse(
        "\xEF\xBB\xBF/* comment \"x\" = \"y\"; */\n"
        "\"a\" = \"1\"; // line comment\n"
        "plain_key = \"2\";\n"
        "\"keyOnly\";\n"
        "\"esc\" = \"tab\\there\\nline \\\\ \\' \\101\";\n"
        "\"clef\" = \"\\UD834\\UDD1E\";\n"
        "\"a\" = \"last wins\";\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at("a"), "last wins");
    EXPECT_EQ(t->at("plain_key"), "2");
    EXPECT_EQ(t->at("keyOnly"), "keyOnly");
    EXPECT_EQ(t->at("esc"), "tab\there\nline \\ ' A");
    EXPECT_EQ(t->at("clef"), "\U0001D11E");
    EXPECT_TRUE(parse("")->empty());
    // The same entries may be wrapped in braces, as in an old-style property list.
    EXPECT_EQ(parse("{ \"k\" = \"v\"; }")->at("k"), "v");

    // Without a byte-order mark, the parser has to recognise the encoding from the bytes
    // themselves.
    auto utf16 = dataUsingEncoding("\"k\" = \"\u00FC\";", StringEncoding::UTF16LittleEndian);  // no mark
    EXPECT_EQ(parseStringsTable(*utf16)->at("k"), "\u00FC");
    // The same function also takes a table stored as a binary property list.
    auto plist = PropertyList::dataWithPropertyList(Value(Value::Dictionary{{"k", Value("v")}}), PropertyListFormat::Binary);
    EXPECT_EQ(parseStringsTable(*plist)->at("k"), "v");

    // In turn: no closing semicolon, an open string, no equals sign, an open comment, no value,
    // and a brace that is not closed. None of them may yield a partial table.
    for (const char* bad : {"\"a\" = \"1\"", "\"a\" = \"1", "\"a\" \"1\";", "/* open", "\"a\" = ;", "{ \"a\" = \"b\";"}) {
        // Made anew for each input, so a code left by the previous one cannot satisfy the check.
        Error error;
        EXPECT_FALSE(parse(bad, &error)) << bad;
        EXPECT_EQ(error.code(), PropertyList::kReadCorruptError);
    }
}
