// Damaged files of the platform's stores: moved aside once with one line naming them, never met again
// at the next launch, and the store works afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/console/Console.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/DamagedFile.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Collects console lines for as long as it lives. The sink it installs holds a pointer to this
// object, so the destructor must clear the sink before the members go. Each test declares it after
// the container, so it is destroyed first and the container's removal is no longer captured.
class ConsoleLines {
public:
    ConsoleLines() {
        Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleLines() { Console::setSink(nullptr); }
    // Hands over the lines and empties the buffer in one step under the lock. Each check therefore
    // sees only what was said since the previous call, which is what lets a later empty result
    // prove that nothing new was reported.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The damage a store may meet where its file belongs.
enum class Damage { Garbage, Empty, Folder };
// A new kind of damage must be added here as well as to the enum, or the loop over the kinds will
// not try it.
const Damage kDamages[] = {Damage::Garbage, Damage::Empty, Damage::Folder};
const char* name(Damage d) { return d == Damage::Garbage ? "garbage" : d == Damage::Empty ? "empty" : "folder"; }

// Puts the chosen damage at `path`, creating the parent folders first because a store may not have
// made them yet. The folder kind gets a file inside, so it is not empty and has to be moved whole.
// It needs the path free of a regular file: `create_directories` throws when a file stands in the
// way.
void damage(const std::string& path, Damage d) {
    fs::create_directories(fs::path(path).parent_path());
    if (d == Damage::Folder) {
        fs::create_directories(path + "/inside");
        std::ofstream(path + "/inside/note") << "a folder where a file belongs\n";
    } else {
        // Opening the stream truncates, so older content is gone in either case; the empty kind
        // writes nothing and leaves a file of zero bytes.
        std::ofstream(path, std::ios::binary) << (d == Damage::Garbage ? "\x01\x02 not what the store wrote" : "");
    }
}

// True only when exactly one line was said and it gives the place of the copy. The text is
// searched for, not compared whole, so the store's own wording around it is free to differ.
bool namesAside(const std::vector<std::string>& lines, const std::string& path) {
    return lines.size() == 1 && lines[0].find(path) != std::string::npos &&
           lines[0].find("moved aside to " + path + ".damaged") != std::string::npos;
}

}  // namespace

TEST(DamagedFile, MovesTheItemAsideKeepingOnlyTheNewest) {
    TemporaryAppContainer temp;
    ConsoleLines console;
    const std::string path = temp.container().documentsPath() + "/store.bin";
    EXPECT_FALSE(setAsideDamagedFile(path, "Store", "is damaged"));
    EXPECT_TRUE(console.take().empty()) << "nothing there, nothing said";
    EXPECT_FALSE(isNonFileAtPath(path));

    damage(path, Damage::Folder);
    EXPECT_TRUE(isNonFileAtPath(path));
    // The result is the path of the copy, where the earlier call with nothing to move gave a
    // result that tests false.
    EXPECT_EQ(setAsideDamagedFile(path, "Store", "is not a file"), path + ".damaged");
    const auto lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Store: " + path + " is not a file; moved aside to " + path + ".damaged, starting afresh");
    EXPECT_FALSE(fs::exists(path));
    // The folder's content went along with it, so what was found in the store's place can still be
    // inspected.
    EXPECT_TRUE(fs::exists(path + ".damaged/inside/note"));

    // A second damage replaces the first one aside.
    damage(path, Damage::Garbage);
    // Only the kind of item counts here, not its bytes: a regular file full of garbage is still a
    // file, and an absent path gave false above too.
    EXPECT_FALSE(isNonFileAtPath(path));
    std::vector<std::string> told;
    EXPECT_TRUE(setAsideDamagedFile(path, "Store", "is damaged", [&](const std::string& l) { told.push_back(l); }));
    EXPECT_EQ(told.size(), 1u) << "the store's own log takes the line";
    EXPECT_TRUE(console.take().empty());
    EXPECT_TRUE(fs::is_regular_file(path + ".damaged"));
}

TEST(DamagedFile, UserDefaultsStartAfreshOnceAndKeepWhatIsSetNext) {
    for (Damage d : kDamages) {
        SCOPED_TRACE(name(d));
        TemporaryAppContainer temp;
        ConsoleLines console;
        const std::string path = temp.container().preferencesPath() + "/app.plist";
        damage(path, d);
        {
            // The block ends this object before the next one is made, so the second reads what
            // reached the disk, as a new launch would.
            UserDefaults defaults(path);
            EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
            // Taking the lines here also clears them, so the empty check at the end covers only
            // what follows, including the second opening of the file.
            EXPECT_TRUE(namesAside(console.take(), path));
            EXPECT_TRUE(defaults.setObject(Value("quendle_0001"), "LastConnectedQuendleAPNameUserDefaultsKey"));
            EXPECT_TRUE(defaults.synchronize());
        }
        // The next launch meets a sound file: what was set is there, and nothing more is said.
        UserDefaults next(path);
        EXPECT_EQ(next.stringForKey("LastConnectedQuendleAPNameUserDefaultsKey"), "quendle_0001");
        EXPECT_TRUE(console.take().empty());
    }
}

TEST(DamagedFile, AKeychainWithADamagedFileStoresAgain) {
    struct Case {
        const char* file;
        Damage damage;
    };
    // Either of the keychain's two files can be damaged alone, and the number of lines expected
    // further down depends on which one it was.
    const Case cases[] = {{"keychain.plist", Damage::Garbage}, {"keychain.plist", Damage::Folder},
                          {"keychain.key", Damage::Garbage},   {"keychain.key", Damage::Empty},
                          {"keychain.key", Damage::Folder}};
    const Data value{'z', 'o', 'r', 'i', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + name(c.damage));
        TemporaryAppContainer temp;
        const std::string folder = temp.container().systemPath() + "/Keychain";
        {
            // Storing an item first makes the keychain write its files, so the damage below hits a
            // keychain in use, not a new one. The block closes it before its files are touched.
            Keychain keychain(folder);
            ASSERT_EQ(keychain.addGenericPassword("svc", "old", value), Keychain::kSuccess);
        }
        ConsoleLines console;
        // The sound file has to go first, since the folder kind of damage cannot be created over a
        // regular file.
        fs::remove_all(folder + "/" + c.file);
        damage(folder + "/" + c.file, c.damage);

        Keychain keychain(folder);
        Data read;
        // The old item is reported as absent, not as a read error: after damage the keychain
        // counts as empty and usable.
        EXPECT_EQ(keychain.copyGenericPassword("svc", "old", &read), Keychain::kItemNotFound);
        const auto lines = console.take();
        // An assertion that stops the test, because the checks below index the first line.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(folder + "/" + c.file + " "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("moved aside"), std::string::npos) << lines[0];
        // A damaged key takes the items sealed under it along: one line for each.
        EXPECT_EQ(lines.size(), std::string(c.file) == "keychain.key" ? 2u : 1u);

        EXPECT_EQ(keychain.addGenericPassword("svc", "new", value), Keychain::kSuccess);
        // A second Keychain object on the same folder does the reading, so success shows that the
        // new item and its key were both written to disk.
        EXPECT_EQ(Keychain(folder).copyGenericPassword("svc", "new", &read), Keychain::kSuccess);
        EXPECT_EQ(read, value);
        EXPECT_TRUE(console.take().empty()) << "the damage is met once";
    }
}
