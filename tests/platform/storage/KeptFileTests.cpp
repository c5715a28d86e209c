// The kept-file rule of the platform's stores: a read that fails is no damage (the call fails, the
// file and what depends on it stay, the next call reads it); damage is moved aside once with its
// line, into a copy that is never written over, and the store works afresh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console/Console.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeptFile.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/FileFaults.h"

using namespace platform;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class ConsoleLines {
public:
    ConsoleLines() {
        Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleLines() { Console::setSink(nullptr); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

size_t countHolding(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

const Data kSecret{'z', 'o', 'r', 'i', 'd'};

// A platform store over its files: what it keeps, how it is read back, what a call answers.
struct Store {
    const char* name;
    std::vector<std::string> files;  // relative to the container's root
    std::function<void(const std::string& root)> keep;
    // Whether what `keep` stored reads back (a fresh object, as the next launch would).
    std::function<bool(const std::string& root)> readsBack;
    // A call made while the files cannot be read: true when it failed as it should (it says the
    // store could not be read, rather than that nothing is there), having written nothing.
    std::function<bool(const std::string& root)> callFailsCleanly;
    // Whether the store works afresh (stores again and reads it back).
    std::function<bool(const std::string& root)> worksAfresh;
};

std::string keychainFolder(const std::string& root) { return root + "/System/Keychain"; }
std::string defaultsPath(const std::string& root) { return root + "/Library/Preferences/app.plist"; }

const Store kStores[] = {
    {"keychain",
     {"System/Keychain/keychain.key", "System/Keychain/keychain.plist"},
     [](const std::string& root) {
         ASSERT_EQ(Keychain(keychainFolder(root)).addGenericPassword("svc", "acct", kSecret), Keychain::kSuccess);
     },
     [](const std::string& root) {
         Data value;
         return Keychain(keychainFolder(root)).copyGenericPassword("svc", "acct", &value) == Keychain::kSuccess &&
                value == kSecret;
     },
     [](const std::string& root) {
         Keychain keychain(keychainFolder(root));
         Data value;
         return keychain.copyGenericPassword("svc", "acct", &value) == Keychain::kIO &&
                keychain.addGenericPassword("svc", "other", kSecret) == Keychain::kIO &&
                keychain.deleteGenericPassword("svc", "acct") == Keychain::kIO;
     },
     [](const std::string& root) {
         static int n = 0;
         const std::string account = "new" + std::to_string(++n);
         Keychain keychain(keychainFolder(root));
         Data value;
         return keychain.addGenericPassword("svc", account, kSecret) == Keychain::kSuccess &&
                Keychain(keychainFolder(root)).copyGenericPassword("svc", account, &value) == Keychain::kSuccess;
     }},
    {"user defaults",
     {"Library/Preferences/app.plist"},
     [](const std::string& root) {
         UserDefaults defaults(defaultsPath(root));
         ASSERT_TRUE(defaults.setObject(Value("quendle_0001"), "LastConnectedQuendleAPNameUserDefaultsKey"));
         ASSERT_TRUE(defaults.synchronize());
     },
     [](const std::string& root) {
         return UserDefaults(defaultsPath(root)).stringForKey("LastConnectedQuendleAPNameUserDefaultsKey") ==
                "quendle_0001";
     },
     [](const std::string& root) {
         // Made while the file cannot be read: it knows nothing yet, and what is set meanwhile is
         // not written over the unread file.
         UserDefaults defaults(defaultsPath(root));
         const bool empty = !defaults.stringForKey("LastConnectedQuendleAPNameUserDefaultsKey");
         defaults.setBool(true, "PreferencesIsOOBEDone");
         return empty && !defaults.synchronize();
     },
     [](const std::string& root) {
         UserDefaults defaults(defaultsPath(root));
         return defaults.setObject(Value("again"), "k") && defaults.synchronize() &&
                UserDefaults(defaultsPath(root)).stringForKey("k") == "again";
     }},
};

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(KeptFile, ReadsTellMissingReadUnreadableAndDamagedApart) {
    TemporaryAppContainer temp;
    const std::string dir = temp.container().documentsPath();
    const std::string file = dir + "/file", folder = dir + "/folder", fifo = dir + "/fifo", zero = dir + "/zero",
                      nowhere = dir + "/nowhere", huge = dir + "/huge";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("kept bytes")));
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    fs::create_symlink(dir + "/gone", nowhere);
    damageFile(huge, Damage::HugeLink, temp.container().root() + "/scratch");

    using O = KeptFileRead::Outcome;
    const struct {
        std::string path;
        O outcome;
        const char* reason;
    } cases[] = {
        {dir + "/absent", O::Missing, ""},
        {file, O::Read, ""},
        {folder, O::Damaged, "a folder stands in its place"},
        {fifo, O::Damaged, "is not a file"},  // and no wait for a writer
        {zero, O::Damaged, "is not a file"},
        {nowhere, O::Damaged, "is a link to nothing"},
        {huge, O::Damaged, "is larger than 4096 bytes"},  // refused by its size, not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        const auto read = readKeptFile(c.path, 4096);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.reason, c.reason);
        if (c.outcome == O::Read) {
            EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "kept bytes");
        }
    }
    // A file over the bound by one byte, and one at it.
    EXPECT_TRUE(readKeptFile(file, 9).damaged());
    EXPECT_TRUE(readKeptFile(file, 10).read());

    for (Fault fault : kFaults) {
        SCOPED_TRACE(faultName(fault));
        whileFaulty(fault, [&] {
            if (fault == Fault::NoDescriptor) {
                ASSERT_TRUE(NoFreeDescriptors::full());
            }
            const auto read = readKeptFile(file, 4096);
            EXPECT_TRUE(read.unreadable());
            EXPECT_EQ(read.error, fault == Fault::NoDescriptor ? EMFILE : EIO);
        });
        EXPECT_TRUE(readKeptFile(file, 4096).read());
    }
}

TEST(KeptFile, DamagedCopiesAreNumberedAndNeverWrittenOver) {
    TemporaryAppContainer temp;
    ConsoleLines console;
    const std::string path = temp.container().documentsPath() + "/store.bin";
    EXPECT_FALSE(setAsideDamagedFile(path, "Store", "is damaged"));
    EXPECT_TRUE(console.take().empty()) << "nothing there, nothing said";

    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        ASSERT_TRUE(writeFileAtomically(path, "damage " + std::to_string(n)));
        const std::string copy = n == 1 ? path + ".damaged" : path + ".damaged." + std::to_string(n);
        EXPECT_EQ(setAsideDamagedFile(path, "Store", "is damaged"), copy);
        const auto lines = console.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Store: " + path + " is damaged; moved aside to " + copy + ", starting afresh");
        EXPECT_TRUE(isDamagedCopyName(fs::path(copy).filename().string()));
    }
    // Every copy still holds what was set aside into it.
    const auto copies = damagedCopies(path);
    ASSERT_EQ(copies.size(), size_t(kMaxDamagedCopies));
    EXPECT_EQ(bytesOf(path + ".damaged"), "damage 1");
    EXPECT_EQ(bytesOf(path + ".damaged.5"), "damage 5");

    // With as many copies kept, further damage stays where it is, and says so.
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("damage 6")));
    std::vector<std::string> told;
    EXPECT_FALSE(setAsideDamagedFile(path, "Store", "is damaged", [&](const std::string& l) { told.push_back(l); }));
    ASSERT_EQ(told.size(), 1u) << "the store's own log takes the line";
    EXPECT_NE(told[0].find("; left in place (5 damaged copies are kept beside it already"), std::string::npos)
        << told[0];
    EXPECT_EQ(bytesOf(path), "damage 6");
    EXPECT_TRUE(console.take().empty());

    EXPECT_FALSE(isDamagedCopyName("store.bin"));
    EXPECT_FALSE(isDamagedCopyName(".damaged"));
    EXPECT_TRUE(isDamagedCopyName(".analytics.db.damaged.3-wal"));
}

// A read fault never costs the stores their data: every call during it fails, with one line, and
// writes nothing; afterwards everything reads back, and nothing was moved aside.
TEST(KeptFile, PlatformStoresKeepTheirDataThroughReadFaults) {
    for (const auto& store : kStores)
        for (Fault fault : kFaults) {
            SCOPED_TRACE(std::string(store.name) + ", " + faultName(fault));
            TemporaryAppContainer temp;
            const std::string root = temp.container().root();
            store.keep(root);
            std::vector<std::string> before;
            for (const auto& f : store.files) before.push_back(bytesOf(root + "/" + f));
            ConsoleLines console;
            bool failedCleanly = false;
            whileFaulty(fault, [&] { failedCleanly = store.callFailsCleanly(root); });
            EXPECT_TRUE(failedCleanly);
            const auto lines = console.take();
            EXPECT_GE(countHolding(lines, "could not be read"), 1u);
            EXPECT_EQ(countHolding(lines, "moved aside"), 0u);
            for (size_t i = 0; i < store.files.size(); ++i) {
                EXPECT_EQ(bytesOf(root + "/" + store.files[i]), before[i]) << store.files[i];
                EXPECT_TRUE(damagedCopies(root + "/" + store.files[i]).empty()) << store.files[i];
            }
            EXPECT_TRUE(store.readsBack(root));
        }
}

// Damage of any kind is moved aside once, with its line; the store works afresh, and the next
// launch meets no damage.
TEST(KeptFile, PlatformStoresSetDamageAsideOnceAndWorkAfresh) {
    for (const auto& store : kStores)
        for (const auto& file : store.files)
            for (Damage damage : kDamages) {
                SCOPED_TRACE(file + ", " + damageName(damage));
                TemporaryAppContainer temp;
                const std::string root = temp.container().root();
                store.keep(root);
                damageFile(root + "/" + file, damage, root + "/scratch");
                ConsoleLines console;
                EXPECT_TRUE(store.worksAfresh(root));
                const auto lines = console.take();
                EXPECT_EQ(countHolding(lines, root + "/" + file + " "), 1u) << ::testing::PrintToString(lines);
                EXPECT_EQ(countHolding(lines, "moved aside to " + root + "/" + file + ".damaged"), 1u);
                EXPECT_EQ(damagedCopies(root + "/" + file).size(), 1u);
                EXPECT_TRUE(store.worksAfresh(root));
                EXPECT_TRUE(console.take().empty()) << "the damage is met once";
            }
}

TEST(KeptFile, AKeychainKeyThatIsDamagedTakesTheItemsSealedUnderItAlong) {
    TemporaryAppContainer temp;
    const std::string folder = temp.container().systemPath() + "/Keychain";
    ASSERT_EQ(Keychain(folder).addGenericPassword("svc", "old", kSecret), Keychain::kSuccess);
    ConsoleLines console;
    damageFile(folder + "/keychain.key", Damage::Truncated, temp.container().root() + "/scratch");
    Keychain keychain(folder);
    Data read;
    EXPECT_EQ(keychain.copyGenericPassword("svc", "old", &read), Keychain::kItemNotFound);
    const auto lines = console.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("keychain.plist was sealed under a damaged key; moved aside"), std::string::npos);
    EXPECT_NE(lines[1].find("keychain.key is not a key; moved aside"), std::string::npos);
}

// What is set while the defaults' file cannot be read goes over its values once it reads.
TEST(KeptFile, UserDefaultsSetDuringAFaultAreLaidOverTheFileOnceItReads) {
    TemporaryAppContainer temp;
    const std::string root = temp.container().root();
    kStores[1].keep(root);
    ConsoleLines console;
    {
        InjectedReadError eio;
        UserDefaults during(defaultsPath(root));
        during.setBool(true, "PreferencesIsOOBEDone");
        EXPECT_FALSE(during.synchronize());
        EXPECT_FALSE(UserDefaults(defaultsPath(root)).boolForKey("PreferencesIsOOBEDone"));
        // The fault ends before `during` goes: its next call reads the file and writes both.
        platform::testing::setKeptFileReadFault(nullptr);
        EXPECT_TRUE(during.synchronize());
    }
    UserDefaults next(defaultsPath(root));
    EXPECT_TRUE(next.boolForKey("PreferencesIsOOBEDone"));
    EXPECT_EQ(next.stringForKey("LastConnectedQuendleAPNameUserDefaultsKey"), "quendle_0001");
}
