// Data, dictionary, error and notification helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "app/Libraries/Extensions/NSData+Easy.h"
#include "app/Libraries/Extensions/NSError+Quendle.h"
#include "app/Libraries/Extensions/NSMutableDictionary+Easy.h"
#include "app/Libraries/Extensions/NSNotificationCenter+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace quendle {
namespace {

using platform::Value;
using D = Value::Dictionary;

// Reads the whole file into a text. A file that cannot be opened yields an empty text, so a
// missing file shows up as a failed comparison in the calling test.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary container supplies the Documents directory that the helpers write into. As
// members, it and the environment exist before SetUp runs and are destroyed after TearDown.
struct DataHelpers : ::testing::Test {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    // The sink discards what the helpers print. It is set for the whole process, so TearDown has
    // to take it off again.
    void SetUp() override { platform::Console::setSink([](const std::string&) {}); }
    void TearDown() override { platform::Console::setSink(nullptr); }
};

TEST_F(DataHelpers, WritesUnderDocuments) {
    const platform::Data bytes{'h', 'i'};
    const std::string docs = documentsPath();
    EXPECT_EQ(docs, container.container().documentsPath());

    // The test does not create "logs" beforehand, so the helper must make the directory before it
    // writes the file.
    EXPECT_EQ(writeToFileDirectory(bytes, std::string("logs"), "name", "txt"), docs + "/logs/name.txt");
    EXPECT_EQ(contents(docs + "/logs/name.txt"), "hi");
    EXPECT_EQ(writeToFileNamed(bytes, "plain", "bin"), docs + "/plain.bin");
    EXPECT_TRUE(platform::fileExistsAtPath(docs + "/plain.bin"));
    // An empty directory text counts as no directory: the file lands directly in Documents and the
    // path has no doubled slash.
    EXPECT_EQ(writeToFileDirectory(bytes, std::string(""), "empty-dir", "bin"), docs + "/empty-dir.bin");

    // An empty name or extension writes nothing and gives the Documents path.
    EXPECT_EQ(writeToFileDirectory(bytes, std::string("logs"), "name", ""), docs);
    EXPECT_EQ(writeToFileDirectory(bytes, std::nullopt, "", "txt"), docs);
}

// A refused write returns the bare Documents path, the same answer as for an empty name, so a
// caller can tell refusal from success by comparing the result with documentsPath().
TEST_F(DataHelpers, RefusesNamesThatLeaveDocuments) {
    const platform::Data bytes{'x'};
    const std::string docs = documentsPath();
    struct Case {
        std::optional<std::string> directory;
        std::string name, extension;
    };
    // Directory, name and extension are each tried, since any of the three can carry path parts.
    // "a/../.." goes into a, back out and then above Documents; "txt/../../x" does the same from
    // the extension. A plain "." is refused too, although it would stay inside Documents.
    const Case cases[] = {
        {std::string(".."), "escape", "txt"},
        {std::string("a/../.."), "escape", "txt"},
        {std::string("/tmp"), "escape", "txt"},
        {std::nullopt, "../escape", "txt"},
        {std::nullopt, "..", "txt"},
        {std::nullopt, "escape", "txt/../../x"},
        {std::string("."), "dot", "txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeToFileDirectory(bytes, c.directory, c.name, c.extension), docs) << c.name << c.extension;
    }
    // The returned path alone does not prove that nothing was written, so the places where the
    // files would have landed are looked at as well.
    const std::string parent = platform::stringByDeletingLastPathComponent(docs);
    EXPECT_FALSE(platform::fileExistsAtPath(parent + "/escape.txt"));
    EXPECT_FALSE(platform::fileExistsAtPath(docs + "/dot.txt"));
    EXPECT_FALSE(platform::fileExistsAtPath("/tmp/escape.txt"));
}

TEST(DictionaryHelpers, RemovingByKeys) {
    Value d(D{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}});
    // The number 7 in the group matches no key and does no harm; "a" and "c" are kept and "b"
    // goes.
    removeObjectsExceptForKeysInGroup(d, Value(Value::Array{Value("a"), Value("c"), Value(7)}));
    EXPECT_EQ(d, Value(D{{"a", Value(1)}, {"c", Value(3)}}));
    // An empty group keeps nothing and so empties the dictionary. The variant that takes a list of
    // texts, tested below, does the opposite and leaves the dictionary alone when its list is
    // empty.
    removeObjectsExceptForKeysInGroup(d, Value(Value::Array{}));
    EXPECT_EQ(d, Value(D{}));

    Value ids(D{{"id", Value(1)}, {"uid", Value(2)}, {"identifier", Value(3)}, {"name", Value(4)}});
    // The text may stand anywhere in the key: at the start of "identifier", at the end of "uid".
    // Only "name" lacks it and is removed.
    removeObjectsExceptForKeysContainsTheString(ids, "id");
    EXPECT_EQ(ids, Value(D{{"id", Value(1)}, {"uid", Value(2)}, {"identifier", Value(3)}}));

    Value keys(D{{"Name", Value(1)}, {"caf\xC3\xA9", Value(2)}, {"other", Value(3)}});
    removeObjectsExceptForKeys(keys, {});
    EXPECT_EQ(keys.count(), 3u);
    // Keys are matched without regard to case or accents: "name" keeps "Name", and "CAFE" keeps
    // the key spelt with an accented e.
    removeObjectsExceptForKeys(keys, {"name", "CAFE"});
    EXPECT_EQ(keys, Value(D{{"Name", Value(1)}, {"caf\xC3\xA9", Value(2)}}));
}

// Both the domain and the code have to fit. A refused connection means the network was reached, so
// it gives false, and a fitting code under another domain does not count.
TEST(ErrorHelpers, NetworkUnreachable) {
    EXPECT_TRUE(isNetworkUnreachable(platform::Error("NSPOSIXErrorDomain", ENETUNREACH)));
    EXPECT_TRUE(isNetworkUnreachable(platform::Error("NSPOSIXErrorDomain", ENOTCONN)));
    EXPECT_FALSE(isNetworkUnreachable(platform::Error("NSPOSIXErrorDomain", ECONNREFUSED)));
    EXPECT_FALSE(isNetworkUnreachable(platform::Error("OtherDomain", ENETUNREACH)));
    EXPECT_FALSE(isNetworkUnreachable(platform::Error("OtherDomain", 51)));
}

TEST_F(DataHelpers, GlobalPostsArriveOnAWorkerThread) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer runs on a worker while the test thread polls, hence the atomics.
    std::atomic<int> received{0};
    // Starts as true so that the check below passes only if the observer ran and stored false.
    std::atomic<bool> onMain{true};
    Value::Dictionary info;
    auto token = center.addObserver("GlobalPostTest", nullptr, nullptr, [&](const platform::Notification& n) {
        onMain = platform::Thread::isMainThread();
        // The first post has no user info. Copying just from the one that carries "k" leaves a
        // single writer of info and makes the order of arrival irrelevant. The copy comes before
        // the increment, so once the test thread has read 2 it can read info without a lock.
        if (n.userInfoValue("k") == Value(1)) info = n.userInfo();
        ++received;
    });
    globalPostNotificationName(center, "GlobalPostTest", nullptr);
    globalPostNotificationName(center, "GlobalPostTest", nullptr, D{{"k", Value(1)}});
    env.runPending();
    // An assertion, not an expectation: reading info while an observer may still be writing it
    // would be a data race.
    ASSERT_TRUE(env.runUntil([&] { return received.load() == 2; }));
    EXPECT_FALSE(onMain);
    EXPECT_EQ(info, (D{{"k", Value(1)}}));
    // The block holds references to this test's local variables, so it must not stay registered
    // once they are gone.
    center.removeObserver(token);
}

}  // namespace
}  // namespace quendle
