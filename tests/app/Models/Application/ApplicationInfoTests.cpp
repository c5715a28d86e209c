// The installation record: first and second run, clear, damaged files, holders, racing first calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/Models/Application/ApplicationInfo.h"
#include "platform/console/Console.h"
#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/Model.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace quendle {
namespace {

// These tests drive ApplicationInfo through its whole life on disk: creation by loadOrCreate,
// changes by setters and write, clear, reading back, and replacement of a file that cannot be
// decoded. Each test runs in a temporary container, and most compare the record in memory with
// what read() returns from the file. The fixture collects console lines through a sink, so the
// tests for unreadable files can also check what was reported. This helper accepts 36 characters,
// hex digits in either case with hyphens at four fixed places.
bool isIdentifier(const std::optional<std::string>& id) {
    if (!id || id->size() != 36) return false;
    for (size_t i = 0; i < id->size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;  // positions 9, 14, 19 and 24
        // The first half fails on a hyphen out of place as well as on a missing one. The cast
        // matters because isxdigit is undefined for a negative char.
        if (hyphen != ((*id)[i] == '-') || (!hyphen && !std::isxdigit(static_cast<unsigned char>((*id)[i]))))
            return false;
    }
    return true;
}

class ApplicationInfoTest : public ::testing::Test {
protected:
    ApplicationInfoTest() {
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            console += line + "\n";
        });
    }
    // The sink captures this, so it is removed here, before the members it writes to are
    // destroyed.
    ~ApplicationInfoTest() override { platform::Console::setSink(nullptr); }

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    // Guards console, which the sink appends to on whichever thread logs a line.
    std::mutex mutex;
    std::string console;
};

TEST_F(ApplicationInfoTest, FirstRunWritesAFreshRecordAndASecondRunReadsItUnchanged) {
    const std::string path = ApplicationInfo::filePath();
    EXPECT_EQ(path, container.container().documentsPath() + "/ApplicationInfo.applicationInfo");
    EXPECT_FALSE(platform::fileExistsAtPath(path));

    const auto first = ApplicationInfo::loadOrCreate();
    EXPECT_TRUE(platform::fileExistsAtPath(path));
    EXPECT_TRUE(isIdentifier(first->UUID())) << first->UUID().value_or("(absent)");
    EXPECT_EQ(first->currencyCode(), std::optional<std::string>(""));  // empty, not absent
    EXPECT_EQ(first->currencySymbol(), std::optional<std::string>(""));

    first->setCurrencyCode("EUR");
    first->setCurrencySymbol("\xE2\x82\xAC");
    first->write();
    const auto second = ApplicationInfo::loadOrCreate();
    // An equal identifier shows that the second call decoded the file, since a newly made record
    // would carry another one.
    EXPECT_EQ(second->UUID(), first->UUID());
    EXPECT_EQ(second->currencyCode(), std::optional<std::string>("EUR"));
    EXPECT_EQ(second->currencySymbol(), std::optional<std::string>("\xE2\x82\xAC"));
}

TEST_F(ApplicationInfoTest, ClearKeepsTheIdentifierAndWrites) {
    const auto record = ApplicationInfo::loadOrCreate();
    record->setCurrencyCode("CNY");
    record->setCurrencySymbol("\xC2\xA5");
    record->write();
    record->clear();
    // No write() follows clear(), so the empty texts read here show that clear() itself stored
    // them.
    const auto stored = record->read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->UUID(), record->UUID());
    EXPECT_EQ(stored->currencyCode(), std::optional<std::string>(""));
    EXPECT_EQ(stored->currencySymbol(), std::optional<std::string>(""));
}

TEST_F(ApplicationInfoTest, HoldersAreNeitherStoredNorCopied) {
    const auto record = ApplicationInfo::loadOrCreate();
    // Both holders are set to real objects first; otherwise their absence from the stored record
    // would prove nothing.
    record->setManagedObjectContext(
        std::make_shared<platform::ManagedObjectContext>(platform::ConcurrencyType::PrivateQueue));
    using platform::Value;
    const auto model = platform::ManagedObjectModel::modelWithDescription(
        Value(Value::Dictionary{{"entities", Value(Value::Array{Value(Value::Dictionary{{"name", Value("Note")}})})}}));
    ASSERT_TRUE(model);
    record->setManagedObjectModel(model);
    record->write();
    const auto stored = record->read();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->managedObjectContext());
    EXPECT_FALSE(stored->managedObjectModel());
    EXPECT_TRUE(record->managedObjectContext());  // the receiver does not change
    EXPECT_EQ(record->managedObjectModel(), model);
    const auto copy = record->copy();
    EXPECT_EQ(copy->UUID(), record->UUID());
    EXPECT_FALSE(copy->managedObjectContext());
}

TEST_F(ApplicationInfoTest, ADamagedFileGivesAFreshRecordOnDisk) {
    // Three kinds of damage: no bytes at all, plain text, and a binary property list header (8
    // bytes) followed by only 2 more.
    for (const std::string& bytes : {std::string(), std::string("not an archive"), std::string("bplist00\x01\x02", 10)}) {
        platform::writeFileAtomically(ApplicationInfo::filePath(), bytes);
        const auto record = ApplicationInfo::loadOrCreate();
        EXPECT_TRUE(isIdentifier(record->UUID()));
        EXPECT_EQ(record->currencyCode(), std::optional<std::string>(""));
        // Reading again shows that the replacement reached the disk and not just the returned
        // object.
        const auto stored = record->read();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->UUID(), record->UUID());
    }
    std::lock_guard lock(mutex);
    EXPECT_NE(console.find("does not decode; a new record replaces it"), std::string::npos) << console;
}

// A stored text holding U+0000 could never be written again: the file is refused like a damaged
// one (one line, a fresh record), never loaded.
TEST_F(ApplicationInfoTest, ATextHoldingANulCharacterIsRefused) {
    const auto first = ApplicationInfo::loadOrCreate();
    first->setCurrencySymbol("\xE2\x82\xAC");  // one UTF-16 unit in the binary form: 0x61 0x20AC
    first->write();
    auto bytes = platform::readFile(ApplicationInfo::filePath());
    ASSERT_TRUE(bytes);
    const uint8_t euro[] = {0x61, 0x20, 0xAC};
    const auto at = std::search(bytes->begin(), bytes->end(), std::begin(euro), std::end(euro));
    ASSERT_NE(at, bytes->end());
    // Only the two bytes of the character change, from 0x20AC to 0x0000. The 0x61 marker and the
    // file length stay, so the text is the only thing wrong with the file.
    at[1] = at[2] = 0;
    platform::writeFileAtomically(ApplicationInfo::filePath(), *bytes);
    {
        // The inner block frees the mutex before the calls below, because the sink locks it for
        // each line and would deadlock. Clearing here limits the later count of one line to those
        // calls.
        std::lock_guard lock(mutex);
        console.clear();
    }
    EXPECT_FALSE(first->read());
    const auto record = ApplicationInfo::loadOrCreate();
    EXPECT_NE(record->UUID(), first->UUID());
    EXPECT_EQ(record->currencySymbol(), std::optional<std::string>(""));
    ASSERT_TRUE(record->read());
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find(ApplicationInfo::filePath() + " does not decode; a new record replaces it"), std::string::npos)
        << console;
}

TEST_F(ApplicationInfoTest, RacingFirstCallsMakeOneRecord) {
    std::vector<std::shared_ptr<ApplicationInfo>> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock, and
    // the joins finish before any slot is read.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = ApplicationInfo::sharedInfo(); });
    for (auto& thread : threads) thread.join();
    // This compares pointers, so all eight callers must hold the same object, not merely equal
    // records.
    for (const auto& record : seen) EXPECT_EQ(record, seen.front());
    const auto stored = seen.front()->read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->UUID(), seen.front()->UUID());
    EXPECT_TRUE(isIdentifier(stored->UUID()));
}

}  // namespace
}  // namespace quendle
