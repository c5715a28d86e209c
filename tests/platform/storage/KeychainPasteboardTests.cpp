/*
 * Checks that a keychain kept in a folder and a pasteboard kept in files give their contents to
 * whoever opens the same place, not just to the object that wrote them. Each test first makes a
 * TemporaryAppContainer, writes through one object, then reads back through a second one built
 * over the same folder or opened under the same name. Where the stored form matters, the tests
 * also look at the files themselves: their bytes, permission bits, count and names. Status codes
 * and null results are compared exactly, so a missing item, a bad argument and an undecodable
 * value stay distinct.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/Pasteboard.h"

using namespace platform;

namespace {

Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }

// A file that cannot be read gives false, the same answer as text that is not there. A negative
// result therefore means something only beside a positive check on the same file.
bool fileHolds(const std::string& path, std::string_view needle) {
    auto data = readFile(path);
    return data && std::string(data->begin(), data->end()).find(needle) != std::string::npos;
}

}  // namespace

TEST(Keychain, GenericPasswordItemsByServiceAndAccount) {
    TemporaryAppContainer temp;
    auto keychain = Keychain::shared();
    const Data zorid = bytesOf("zorid-value-0123456789");
    EXPECT_EQ(keychain->addGenericPassword("kavrin.mlumo.analytics", "crix.zorid", zorid, "kavrin.mlumo.analytics"),
              Keychain::kSuccess);
    // The fourth argument is left out this time and the add still collides, so service and account
    // are enough to identify an item.
    EXPECT_EQ(keychain->addGenericPassword("kavrin.mlumo.analytics", "crix.zorid", zorid), Keychain::kDuplicateItem);
    EXPECT_EQ(keychain->addGenericPassword("kavrin.mlumo.analytics", "crix.uuid", bytesOf("other")), Keychain::kSuccess);

    // Another keychain object over the same folder (another reader) sees the items.
    Keychain reader(keychain->folder());
    Data value;
    EXPECT_EQ(reader.copyGenericPassword("kavrin.mlumo.analytics", "crix.zorid", &value), Keychain::kSuccess);
    EXPECT_EQ(value, zorid);
    EXPECT_EQ(reader.copyGenericPassword("kavrin.mlumo.analytics", "nobody", &value), Keychain::kItemNotFound);
    // An empty service is rejected as a bad argument instead of being looked up and reported as
    // not found.
    EXPECT_EQ(reader.copyGenericPassword("", "crix.zorid", &value), Keychain::kParam);

    EXPECT_EQ(keychain->updateGenericPassword("kavrin.mlumo.analytics", "crix.zorid", bytesOf("new")), Keychain::kSuccess);
    // The reader already fetched the old value above, so this fails if it keeps serving what it
    // read first.
    EXPECT_EQ(reader.copyGenericPassword("kavrin.mlumo.analytics", "crix.zorid", &value), Keychain::kSuccess);
    EXPECT_EQ(value, bytesOf("new"));
    // Updating does not create: an account that was never added is reported, not inserted.
    EXPECT_EQ(keychain->updateGenericPassword("s", "nobody", bytesOf("x")), Keychain::kItemNotFound);
    EXPECT_EQ(keychain->deleteGenericPassword("kavrin.mlumo.analytics", "crix.zorid"), Keychain::kSuccess);
    EXPECT_EQ(keychain->deleteGenericPassword("kavrin.mlumo.analytics", "crix.zorid"), Keychain::kItemNotFound);
    // Deleting one account must leave its neighbour under the same service in place.
    EXPECT_EQ(reader.copyGenericPassword("kavrin.mlumo.analytics", "crix.uuid", &value), Keychain::kSuccess);
}

TEST(Keychain, ValuesAreNotStoredInTheClear) {
    TemporaryAppContainer temp;
    Keychain keychain(temp.container().systemPath() + "/Keychain");
    ASSERT_EQ(keychain.addGenericPassword("svc", "acct", bytesOf("hunter2-secret")), Keychain::kSuccess);
    const std::string items = keychain.folder() + "/keychain.plist";
    EXPECT_FALSE(fileHolds(items, "hunter2-secret"));
    // Finding the account name shows that the file was read and holds the item, which gives the
    // negative check above its weight.
    EXPECT_TRUE(fileHolds(items, "acct"));
    struct stat st{};
    ASSERT_EQ(::stat(items.c_str(), &st), 0);
    // The mask 0077 keeps the group and other permission bits: mode 0600 leaves 0, while 0644
    // would leave 044.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    ASSERT_EQ(::stat((keychain.folder() + "/keychain.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Without its key the value does not open.
    ASSERT_TRUE(writeFileAtomically(keychain.folder() + "/keychain.key", Data(32, 7), nullptr, 0600));
    Data value;
    // The same keychain object is asked after its key file was replaced, so it must not go on
    // using a key it remembers. The item is still found, hence a decoding error and not
    // kItemNotFound.
    EXPECT_EQ(keychain.copyGenericPassword("svc", "acct", &value), Keychain::kDecode);
    EXPECT_TRUE(value.empty());
}

TEST(Pasteboard, NamedPasteboardsCarryArchivesBetweenApplications) {
    TemporaryAppContainer temp;
    // This has to come before the creating call below: with false, a lookup returns null for an
    // unknown name and must not create the pasteboard.
    EXPECT_EQ(Pasteboard::pasteboardWithName("com.kavrin.mlumo.api.apiMessage", false), nullptr);
    auto sender = Pasteboard::pasteboardWithName("com.kavrin.mlumo.api.apiMessage", true);
    ASSERT_TRUE(sender);
    sender->setPersistent(true);
    Value message;
    message.set("command", Value("share")).set("text", Value("hello"));
    auto archive = KeyedArchiver::archivedDataWithRootObject(message);
    ASSERT_TRUE(archive);
    // Taken after setPersistent, so the step of one checked below belongs to setData alone.
    const int64_t before = sender->changeCount();
    ASSERT_TRUE(sender->setData(*archive, "content"));
    EXPECT_EQ(sender->changeCount(), before + 1);

    // The peer opens the pasteboard by name and reads what was put there.
    auto receiver = Pasteboard::pasteboardWithName("com.kavrin.mlumo.api.apiMessage", false);
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->persistent());
    EXPECT_EQ(receiver->pasteboardTypes(), (std::vector<std::string>{"content"}));
    auto data = receiver->dataForPasteboardType("content");
    ASSERT_TRUE(data);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(*data, ArchiveClasses::PropertyList), message);
    EXPECT_EQ(receiver->dataForPasteboardType("other"), std::nullopt);

    Pasteboard::removePasteboardWithName("com.kavrin.mlumo.api.apiMessage");
    EXPECT_EQ(Pasteboard::pasteboardWithName("com.kavrin.mlumo.api.apiMessage", false), nullptr);
}

TEST(Pasteboard, GeneralAndUniquePasteboards) {
    TemporaryAppContainer temp;
    auto general = Pasteboard::generalPasteboard();
    ASSERT_TRUE(general->setString("copied text"));
    EXPECT_EQ(Pasteboard::generalPasteboard()->string(), "copied text");
    EXPECT_TRUE(general->containsPasteboardTypes({Pasteboard::kPlainTextType}));
    ASSERT_TRUE(general->setItems({{{"a", Value(Data{1})}, {"b", Value(2)}}, {{"c", Value("x")}}}));
    EXPECT_EQ(general->items().size(), 2u);
    // Type "b" belongs to the first of the two items, next to "a".
    EXPECT_EQ(general->valueForPasteboardType("b"), Value(2));
    EXPECT_FALSE(general->setItems({{{"bad", Value()}}}));  // null has no stored form
    // The refused call must leave the two earlier items untouched, not clear them first.
    EXPECT_EQ(general->items().size(), 2u);

    auto a = Pasteboard::pasteboardWithUniqueName();
    auto b = Pasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->name(), b->name());
    EXPECT_EQ(Pasteboard::pasteboardWithName(a->name(), false)->name(), a->name());
}

TEST(Pasteboard, LargeValuesLiveApartAndGoWithTheirItems) {
    TemporaryAppContainer temp;
    const std::string dir = Pasteboard::storageDirectory();
    auto board = Pasteboard::pasteboardWithName("big", true);
    // This is 3145728 bytes. The fill repeats after 256 bytes and runs through all byte values,
    // since 7 is odd.
    Data big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(board->setItems({{{"content", Value(big)}, {"small", Value(Data{1, 2})}}, {{"more", Value(big)}}}));
    // Lists the directory afresh at each call; a directory that cannot be listed counts as zero
    // files.
    const auto files = [&] { return contentsOfDirectoryAtPath(dir).value_or(std::vector<std::string>{}).size(); };
    // The two large values are equal yet get a file each, while the two-byte value adds none: 1 +
    // 2 = 3.
    EXPECT_EQ(files(), 3u);  // the pasteboard and one file per large value
    auto reader = Pasteboard::pasteboardWithName("big", false);
    EXPECT_EQ(reader->dataForPasteboardType("content"), big);
    const auto items = reader->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].at("small"), Value(Data{1, 2}));
    EXPECT_EQ(items[1].at("more"), Value(big));
    // One successful setItems gives a count of 1, so creating the pasteboard adds nothing to it.
    EXPECT_EQ(reader->changeCount(), 1);
    // Marking it persistent changes only the flag: the large values stay where they are.
    reader->setPersistent(true);
    EXPECT_TRUE(board->persistent());
    EXPECT_EQ(files(), 3u);
    EXPECT_EQ(board->dataForPasteboardType("content"), big);
    EXPECT_EQ(board->items().at(1).at("more"), Value(big));
    EXPECT_EQ(reader->changeCount(), 1);

    // Replacing the contents takes the old values' files away; so does removing the pasteboard.
    ASSERT_TRUE(board->setString("now text"));
    EXPECT_EQ(files(), 1u);
    EXPECT_EQ(reader->string(), "now text");
    ASSERT_TRUE(board->setData(big, "content"));
    EXPECT_EQ(files(), 2u);
    Pasteboard::removePasteboardWithName("big");
    EXPECT_EQ(contentsOfDirectoryAtPath(dir).value_or(std::vector<std::string>{}), std::vector<std::string>{});
}

TEST(Pasteboard, NamesNeverChooseWhereFilesGo) {
    TemporaryAppContainer temp;
    const std::string dir = Pasteboard::storageDirectory();
    // Used directly as paths, these names would climb out of the directory, point at an absolute
    // path or need a subfolder.
    for (const std::string name : {"../../escape", "/etc/passwd", "..", "a/b"}) {
        auto board = Pasteboard::pasteboardWithName(name, true);
        ASSERT_TRUE(board) << name;
        ASSERT_TRUE(board->setString("x"));
        EXPECT_EQ(Pasteboard::pasteboardWithName(name, false)->string(), "x");
    }
    const auto entries = contentsOfDirectoryAtPath(dir).value_or(std::vector<std::string>{});
    // Four names give four entries, so no two of them end up sharing a file.
    EXPECT_EQ(entries.size(), 4u);
    // Searching backwards from position 0 can match only at the very start, so this rejects
    // entries that begin with a dot, ".." included.
    for (const auto& entry : entries) EXPECT_EQ(entry.rfind('.', 0), std::string::npos) << entry;
    EXPECT_FALSE(fileExistsAtPath(temp.root() + "/escape.pasteboard"));
    EXPECT_FALSE(fileExistsAtPath(temp.container().systemPath() + "/escape.pasteboard"));
}
