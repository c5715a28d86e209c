// The persisted application state: first and second run, the identity text, damaged files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationData.h"
#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeyedArchive.h"
#include "tests/support/FileFaults.h"

namespace quendle {
namespace {

// Checks how ApplicationData is created, stored, read back and recovered through its one archive
// file, with a temporary container for each test. Most tests put a record, raw bytes or a fault at
// the file's path, call loadOrCreate, and compare the result with the file and the console. The
// identifier is the main evidence: the same one on the next load means the file was kept and read,
// a different one means a new record was made. Console lines reach the fixture through a sink and
// are complete only after the logging client is flushed. The check below accepts only the
// 8-4-4-4-12 form with digits and A to F.
bool isUpperCaseUUID(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison refuses both a missing hyphen at the four positions and a stray one
        // anywhere else.
        if (hyphen != (id[i] == '-')) return false;
        // The cast matters: isdigit is undefined for a negative char. Lower-case a to f fails
        // here.
        if (!hyphen && !(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F'))) return false;
    }
    return true;
}

class ApplicationDataTest : public ::testing::Test {
protected:
    ApplicationDataTest() {
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            console.push_back(line);
        });
    }
    ~ApplicationDataTest() override {
        LoggingClient::sharedClient()->flush();  // let the sink's lines land here
        // The sink captures this, so it is removed before the mutex and the vector it uses are
        // destroyed.
        platform::Console::setSink(nullptr);
    }

    std::vector<std::string> consoleLines() {
        // Flushed before the lock is taken: the sink locks the same mutex, so flushing while
        // holding it could deadlock.
        LoggingClient::sharedClient()->flush();
        std::lock_guard lock(mutex);
        return console;
    }

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::mutex mutex;
    std::vector<std::string> console;
};

TEST_F(ApplicationDataTest, FirstRunWritesAFreshIdentifierAndASecondRunReadsIt) {
    const std::string path = ApplicationData::filePath();
    EXPECT_EQ(path, container.container().documentsPath() + "/ApplicationData.applicationState");
    EXPECT_FALSE(platform::fileExistsAtPath(path));

    const auto first = ApplicationData::loadOrCreate();
    EXPECT_TRUE(platform::fileExistsAtPath(path));
    EXPECT_TRUE(first->firstLaunching());
    ASSERT_TRUE(first->UUID());
    EXPECT_TRUE(isUpperCaseUUID(*first->UUID())) << *first->UUID();

    const auto second = ApplicationData::loadOrCreate();
    EXPECT_EQ(second->UUID(), first->UUID());
    // Compared with whole lines, so the method name, the line number and the spacing are all part
    // of the expected text.
    const std::string logged = "-[ApplicationData read] [LINE 144] UUID:" + *first->UUID();
    const auto lines = consoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end());
}

TEST_F(ApplicationDataTest, IdentityText) {
    platform::DeviceIdentity identity;
    identity.systemVersion = "9.3.2";
    identity.model = "iPhone";
    // The identity is shared by the whole process, so it is reset at the end; a failed EXPECT does
    // not leave the test and the reset is still reached.
    platform::Device::setIdentity(identity);
    ApplicationData record;
    record.setUUID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(record.UUIDDescription(), "iOS_9.3.2_iPhone_E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    platform::Device::resetIdentity();
}

TEST_F(ApplicationDataTest, ClearKeepsAndWritesEveryField) {
    auto record = ApplicationData::loadOrCreate();
    record->setFirstLaunching(false);
    record->setRemoteDisplayShakingDoNotPrompt(true);
    record->setRemoteDisplayDoNotPrompt(true);
    // A negative value shows that the sign survives the archive and the copy.
    record->setTrackpadOrientation(-3);
    record->setDisableGameToolbar(true);
    record->setDisableGameToolbarTutorial(true);
    // No write is called in this test after the setters, so the values read back below were stored
    // by clear itself.
    record->clear();
    EXPECT_FALSE(record->firstLaunching());

    const auto stored = ApplicationData::read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->UUID(), record->UUID());
    EXPECT_FALSE(stored->firstLaunching());
    EXPECT_TRUE(stored->remoteDisplayShakingDoNotPrompt());
    EXPECT_TRUE(stored->remoteDisplayDoNotPrompt());
    EXPECT_EQ(stored->trackpadOrientation(), -3);
    EXPECT_TRUE(stored->disableGameToolbar());
    EXPECT_TRUE(stored->disableGameToolbarTutorial());

    const auto copy = stored->copy();
    EXPECT_EQ(copy->UUID(), stored->UUID());
    EXPECT_EQ(copy->trackpadOrientation(), -3);
    EXPECT_TRUE(copy->disableGameToolbarTutorial());
}

// A foreign record under the same class name, holding only some members.
struct PartialRecord : platform::Coding {
    std::optional<std::string> uuid;
    // Archived under the real record's class name, so that reading the file yields an
    // ApplicationData.
    std::string classNameForArchiver() const override { return "ApplicationData"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        // Without a value the key is left out altogether, which is how the tests get a record with
        // no identifier.
        if (uuid) coder.encodeObject(platform::Value(*uuid), "UUID");
        coder.encodeInteger(2, "trackpadOrientation");
    }
};

// Gives an empty string when the file cannot be opened.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts an archive in place without going through ApplicationData. With another root key the
// archive is well formed but holds no record where the reader looks.
void writeRecord(const std::shared_ptr<const platform::Coding>& record, const char* rootKey = "ApplicationData") {
    platform::KeyedArchiver archiver;
    archiver.encodeObject(record, rootKey);
    platform::writeFileAtomically(ApplicationData::filePath(), *archiver.finishEncoding());
}

TEST_F(ApplicationDataTest, MissingMembersReadAsFalseAndZero) {
    auto partial = std::make_shared<PartialRecord>();
    partial->uuid = "11111111-2222-3333-4444-555555555555";
    writeRecord(partial);
    const auto record = ApplicationData::loadOrCreate();
    // The stored identifier comes back, so the incomplete record was read and not replaced. A new
    // record would also report a first launch, whereas a missing flag reads as false.
    EXPECT_EQ(record->UUID(), partial->uuid);
    EXPECT_FALSE(record->firstLaunching());  // not a first launch
    EXPECT_EQ(record->trackpadOrientation(), 2);
}

TEST_F(ApplicationDataTest, DamagedOrEmptyFilesCountAsAFirstRun) {
    const std::vector<std::string> damaged = {
        "",                                    // empty
        "not an archive at all",               // garbage
        std::string("bplist00\x01\x02\x03", 11),  // a truncated property list
    };
    const std::string path = ApplicationData::filePath();
    // Counts over everything logged since the test began, so the expected number keeps rising: 1
    // to 3 for the damaged files, then 4 for the folder.
    auto asideLines = [&] {
        size_t n = 0;
        for (const auto& line : consoleLines())
            n += line.find("ApplicationData: " + path) != std::string::npos &&
                 line.find("moved aside to " + path + ".damaged") != std::string::npos;
        return n;
    };
    size_t told = 0;
    for (const auto& bytes : damaged) {
        platform::writeFileAtomically(path, bytes);
        const auto record = ApplicationData::loadOrCreate();
        ASSERT_TRUE(record->UUID());
        EXPECT_TRUE(isUpperCaseUUID(*record->UUID()));
        EXPECT_TRUE(record->firstLaunching());
        EXPECT_EQ(asideLines(), ++told) << "one line names the damaged file";
        // The file is whole again and holds the new identifier: the next launch reads it.
        EXPECT_EQ(ApplicationData::loadOrCreate()->UUID(), record->UUID());
        // The second load finds a good file and must add no further line.
        EXPECT_EQ(asideLines(), told);
    }
    // A folder where the file belongs is moved aside too, so the identifier is kept from then on
    // (the box would otherwise meet a new phone at every launch).
    std::filesystem::remove(path);
    // The inner folder marks this copy, so it can be recognised once it has been moved aside.
    std::filesystem::create_directories(path + "/inside");
    const auto fresh = ApplicationData::loadOrCreate();
    EXPECT_EQ(asideLines(), ++told);
    const auto copies = testsupport::damagedCopies(path);
    ASSERT_FALSE(copies.empty());
    EXPECT_TRUE(std::filesystem::exists(copies.back() + "/inside")) << "every earlier copy is kept too";
    // One copy for each line logged, so no later copy replaced an earlier one.
    EXPECT_EQ(copies.size(), told);
    EXPECT_EQ(ApplicationData::loadOrCreate()->UUID(), fresh->UUID());

    // A keyed archive of something else under another root key.
    writeRecord(std::make_shared<PartialRecord>(), "Other");
    EXPECT_TRUE(ApplicationData::loadOrCreate()->firstLaunching());

    // A record of ours without an identifier keeps its members and gains an identifier.
    writeRecord(std::make_shared<PartialRecord>());
    const auto filled = ApplicationData::loadOrCreate();
    ASSERT_TRUE(filled->UUID());
    EXPECT_TRUE(isUpperCaseUUID(*filled->UUID()));
    EXPECT_EQ(filled->trackpadOrientation(), 2);
    // read makes no record of its own, so finding the identifier here shows that loadOrCreate
    // wrote it to the file.
    EXPECT_EQ(ApplicationData::read()->UUID(), filled->UUID());
}

// A state file that cannot be read at launch is no damage: the run goes on with a record in memory,
// nothing is written over the file, and a write once it reads keeps the stored identifier (the one
// the box knows) with what was set meanwhile.
TEST_F(ApplicationDataTest, AFileThatCannotBeReadIsLeftAsItIsAndItsIdentifierKept) {
    const std::string path = ApplicationData::filePath();
    for (testsupport::Fault fault : testsupport::kFaults) {
        SCOPED_TRACE(testsupport::faultName(fault));
        // Each fault starts from a newly made file with its own identifier.
        std::filesystem::remove(path);
        const auto stored = ApplicationData::loadOrCreate();
        stored->setTrackpadOrientation(3);
        stored->write();
        // The raw bytes are kept, so even a rewrite with equal values but a different encoding
        // would show.
        const auto before = bytesOf(path);
        std::shared_ptr<ApplicationData> during;
        // Both the load and the write happen under the fault, so neither can see the stored
        // identifier.
        testsupport::whileFaulty(fault, [&] {
            during = ApplicationData::loadOrCreate();
            during->setDisableGameToolbar(true);
            during->write();
        });
        ASSERT_TRUE(during && during->UUID());
        EXPECT_NE(during->UUID(), stored->UUID()) << "a record in memory for this run";
        EXPECT_EQ(bytesOf(path), before) << "nothing written over the unread file";
        // Moving the file aside would lose the identifier just as overwriting it would, so no copy
        // may appear.
        EXPECT_TRUE(testsupport::damagedCopies(path).empty());
        size_t told = 0;
        for (const auto& line : consoleLines()) told += line.find("ApplicationData: " + path + " could not be read") != std::string::npos;
        EXPECT_GE(told, 2u) << "one line for the launch, one for the write";

        // The fault is over, so this write can read the file. It takes over the stored identifier,
        // in the file and in the record in memory, and keeps the toolbar setting made during the
        // fault.
        during->write();
        const auto next = ApplicationData::read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->UUID(), stored->UUID());
        EXPECT_EQ(during->UUID(), stored->UUID());
        EXPECT_TRUE(next->disableGameToolbar());
    }
}

// Damage of every kind is moved aside once and counts as a first run; a link to a huge file is
// refused by its size at once instead of holding the launch while it is read.
TEST_F(ApplicationDataTest, DamageOfEveryKindIsSetAsideOnceAndAHugeLinkDoesNotHoldTheLaunch) {
    const std::string path = ApplicationData::filePath();
    for (testsupport::Damage damage : testsupport::kDamages) {
        SCOPED_TRACE(testsupport::damageName(damage));
        // Copies from the previous round are cleared so that the count of one below belongs to
        // this damage alone; remove_all also handles a copy that is a folder.
        for (const auto& copy : testsupport::damagedCopies(path)) std::filesystem::remove_all(copy);
        std::filesystem::remove_all(path);
        // Makes a good file first, so that each kind of damage starts from the same state.
        ApplicationData::loadOrCreate();
        testsupport::damageFile(path, damage, container.container().root() + "/scratch");
        // Real time, not the environment's clock, and started after the damage is done, so only
        // the load is measured.
        const auto start = std::chrono::steady_clock::now();
        const auto fresh = ApplicationData::loadOrCreate();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(fresh->firstLaunching());
        EXPECT_EQ(testsupport::damagedCopies(path).size(), 1u);
        EXPECT_EQ(ApplicationData::loadOrCreate()->UUID(), fresh->UUID());
        EXPECT_EQ(testsupport::damagedCopies(path).size(), 1u) << "the damage is met once";
    }
}

TEST_F(ApplicationDataTest, SharedRecordIsMadeOnce) {
    const auto shared = ApplicationData::sharedData();
    // Compares pointers: both calls must return the same object, not merely equal records.
    EXPECT_EQ(shared, ApplicationData::sharedData());
    EXPECT_TRUE(platform::fileExistsAtPath(ApplicationData::filePath()));
    // The file already holds the shared record's identifier, though the test never calls write.
    EXPECT_EQ(ApplicationData::read()->UUID(), shared->UUID());
}

}  // namespace
}  // namespace quendle
