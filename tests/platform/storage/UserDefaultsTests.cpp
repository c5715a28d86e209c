/*
 * Exercises a preferences store that keeps keyed values in a property list file, using real files
 * inside a temporary app container. Several tests write through one UserDefaults object and read
 * through another built on the same path, so a value held only in memory would fail them. Every
 * test creates its TemporaryAppContainer first, because both the explicit paths and
 * standardUserDefaults depend on it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"

using namespace platform;

TEST(UserDefaults, ValuesPersistAcrossInstances) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().preferencesPath() + "/com.example.test.plist";
    {
        UserDefaults defaults(path);
        defaults.setBool(true, "PreferencesIsOOBEDone");
        defaults.setObject(Value("Quendle-AP-1234"), "LastConnectedQuendleAPNameUserDefaultsKey");
        defaults.setInteger(-7, "count");
        defaults.setDouble(2.5, "ratio");
        defaults.setObject(Value(Value::Array{Value(1), Value("x")}), "list");
        defaults.setObject(Value(Data{1, 2}), "blob");
        defaults.setObject(Value("gone"), "removed");
        // Setting the key first makes this a removal of an existing entry, which must also be gone
        // after reopening.
        defaults.removeObjectForKey("removed");
    }
    UserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("PreferencesIsOOBEDone"));
    EXPECT_EQ(again.stringForKey("LastConnectedQuendleAPNameUserDefaultsKey"), "Quendle-AP-1234");
    EXPECT_EQ(again.integerForKey("count"), -7);
    EXPECT_EQ(again.doubleForKey("ratio"), 2.5);
    EXPECT_EQ(again.arrayForKey("list"), (Value::Array{Value(1), Value("x")}));
    EXPECT_EQ(again.dataForKey("blob"), (Data{1, 2}));
    EXPECT_TRUE(again.objectForKey("removed").isNull());
    // The file is an ordinary binary property list.
    PropertyListFormat format{};
    // Parsing the file directly bypasses UserDefaults, so a private format that only UserDefaults
    // could read back would fail here.
    auto stored = PropertyList::propertyListWithContentsOfFile(path, &format);
    ASSERT_TRUE(stored);
    EXPECT_EQ(format, PropertyListFormat::Binary);
    EXPECT_EQ((*stored)["count"], Value(-7));
}

TEST(UserDefaults, TypedReadsConvertLikeThePlatform) {
    TemporaryAppContainer temp;
    UserDefaults d(temp.container().preferencesPath() + "/t.plist");
    d.setObject(Value("YES"), "yes");
    d.setObject(Value("true"), "true");
    d.setObject(Value("no"), "no");
    d.setObject(Value("12abc"), "text12");
    d.setObject(Value(" -3.5e1x"), "textExp");
    d.setObject(Value("0x1A"), "hex");
    d.setObject(Value(42), "number");
    d.setObject(Value(Value::Dictionary{{"k", Value(1)}}), "dict");
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_TRUE(d.boolForKey("true"));
    EXPECT_FALSE(d.boolForKey("no"));
    // Text that starts with a nonzero number counts as true, whatever follows the digits.
    EXPECT_TRUE(d.boolForKey("text12"));
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_EQ(d.integerForKey("text12"), 12);
    // Leading space is skipped and parsing stops at the x, leaving -3.5e1, which is -35.
    EXPECT_EQ(d.doubleForKey("textExp"), -35.0);
    // Hexadecimal is not recognised: the number ends before the x, so only the leading 0 counts.
    EXPECT_EQ(d.integerForKey("hex"), 0);
    EXPECT_EQ(d.stringForKey("number"), "42");
    // Numbers convert to text, but a dictionary has no string form and yields nullopt rather than
    // a description.
    EXPECT_EQ(d.stringForKey("dict"), std::nullopt);
    EXPECT_EQ(d.arrayForKey("dict"), std::nullopt);
    EXPECT_EQ(d.dictionaryForKey("dict")->at("k"), Value(1));
    EXPECT_EQ(d.integerForKey("dict"), 0);
}

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNotStored) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().preferencesPath() + "/r.plist";
    UserDefaults d(path);
    d.registerDefaults({{"volume", Value(5)}, {"name", Value("box")}});
    EXPECT_EQ(d.integerForKey("volume"), 5);
    d.setInteger(9, "volume");
    EXPECT_EQ(d.integerForKey("volume"), 9);
    d.removeObjectForKey("volume");
    // Removing the stored 9 uncovers the registered 5 again.
    EXPECT_EQ(d.integerForKey("volume"), 5);
    d.setBool(true, "flag");
    // The merged view counts volume and name from the registered set plus the stored flag.
    EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);
    // The first object is still alive and synchronize was not called, so flag is found only if the
    // setter itself reached the file.
    UserDefaults again(path);
    EXPECT_EQ(again.objectForKey("name"), Value());
    EXPECT_TRUE(again.boolForKey("flag"));
}

TEST(UserDefaults, ValuesWithoutAFormAreRefusedAndDamagedFilesReadAsEmpty) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().preferencesPath() + "/bad.plist";
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("not a property list")));
    UserDefaults d(path);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    // Null has no property list form, even nested inside an array, and the byte 0xFF can never
    // occur in valid UTF-8.
    EXPECT_FALSE(d.setObject(Value(Value::Array{Value()}), "nullInside"));
    EXPECT_FALSE(d.setObject(Value("bad \xFF"), "badText"));
    EXPECT_TRUE(d.setObject(Value(1), "good"));
    EXPECT_TRUE(d.objectForKey("nullInside").isNull());
    EXPECT_TRUE(d.synchronize());
    // The accepted value replaces the unreadable content, so the file parses again.
    EXPECT_EQ(UserDefaults(path).integerForKey("good"), 1);
}

TEST(UserDefaults, StandardDefaultsLiveInTheCurrentContainer) {
    TemporaryAppContainer first;
    auto a = UserDefaults::standardUserDefaults();
    EXPECT_EQ(a, UserDefaults::standardUserDefaults());
    EXPECT_EQ(stringByDeletingLastPathComponent(a->filePath()), first.container().preferencesPath());
    a->setBool(true, "PreferencesIsOOBEDone");
    {
        // While this container lives it is the current one, so the standard defaults must be a
        // different object with none of the first one's values.
        TemporaryAppContainer second;
        auto b = UserDefaults::standardUserDefaults();
        EXPECT_NE(a, b);
        EXPECT_FALSE(b->boolForKey("PreferencesIsOOBEDone"));
    }
    // The inner container has ended, making the first current again; the flag must still be found
    // after the shared instance is reset.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("PreferencesIsOOBEDone"));
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    TemporaryAppContainer temp;
    const std::string path = temp.container().preferencesPath() + "/c.plist";
    UserDefaults d(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter t is captured by value because the loop changes it while threads run. Four
        // threads with ten distinct keys each give the 40 entries expected below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                d.setInteger(i, "k" + std::to_string(t) + "-" + std::to_string(i));
                d.integerForKey("k0-0");
            }
        });
    }
    // Joining comes before the count so that all writes are finished, and a thread destroyed while
    // still joinable would terminate the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().size(), 40u);
}
