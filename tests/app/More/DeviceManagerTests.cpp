// The box's Bluetooth manager against the simulated box: scripted replies of
// the device lists, the checks before sending, what a stopped manager hears,
// and the records' table values.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/More/Device/DeviceManager.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using sim::ScriptedReply;

// The initializer runs before main, so the environment is registered before any test starts; gtest
// takes ownership of the pointer, and nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// Counts the replies naming a "Late" device that the phone has read off the control channel.
struct LateReplies : DefaultTCPManagerDelegate {
    // Atomic because replies are read on the control channel's thread while the test polls the
    // count from its own.
    std::atomic<int> read{0};
    void defaultTCPManager(DefaultTCPManager&, const DefaultTCPMessage& message) override {
        // Adds 1 for each record whose raw text contains "Late", whatever its key, so the count is
        // of records and not of messages.
        for (const auto& [key, record] : message.appendedDatas()) read += record.data().find("Late") != std::string::npos;
    }
};

class DeviceManagerTest : public testing::LinkedBoxTest {
protected:
    // Counts the published changes of each key.
    struct Recorder : platform::Object {
        std::map<std::string, int> changes;
        void observeValueForKey(const std::string& key, Object&, const platform::KeyValueChange&,
                                void*) override {
            ++changes[key];
        }
    };
    void observe() {
        for (const char* key : {DeviceManager::kBluetoothIsOpenKey, DeviceManager::kSearchStateKey,
                                DeviceManager::kPairedDevicesKey, DeviceManager::kSearchedDevicesKey})
            manager->addObserver(recorder, key, platform::ObservingOptions::New);
    }
    // Runs for every test of the fixture, also those that never called observe(), so removing an
    // observer that was not added has to be harmless. The manager and recorder are members and are
    // still alive here.
    void TearDown() override {
        for (const char* key : {DeviceManager::kBluetoothIsOpenKey, DeviceManager::kSearchStateKey,
                                DeviceManager::kPairedDevicesKey, DeviceManager::kSearchedDevicesKey})
            manager->removeObserver(recorder.get(), key);
        LinkedBoxTest::TearDown();
    }
    // Builds the list as the box would send it, from address and name pairs. Type and state are
    // fixed, since the callers only look for the name.
    static Value deviceList(std::vector<std::pair<std::string, std::string>> devices) {
        Value::Array list;
        for (auto& [address, name] : devices)
            list.push_back(
                Value(Value::Dictionary{{"address", address}, {"name", name}, {"type", 6}, {"state", 0}}));
        return Value(list);
    }
    // gtest builds a new fixture for each test, so no session, list or registered completion
    // carries over. The manager exists before SetUp runs.
    std::shared_ptr<DeviceManager> manager = std::make_shared<DeviceManager>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// One manager goes through all the cases, so their order matters: a case that expects the last
// state to be kept depends on the one before it.
TEST_F(DeviceManagerTest, AdapterStateFollowsRetIntOfASuccessfulReply) {
    struct Case {
        ScriptedReply reply;
        bool open;
        bool error;
    };
    // The open flag goes true, false, true, false, true, true, true. A retInt of 2 or none at all
    // reads as off without an error, and "ret" may be the text "0". The repeated retInt 1 cases
    // switch it back on, so the next case has a true state to change or to keep.
    const std::vector<Case> cases = {
        {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"retInt", 1}})), true, false},
        {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"retInt", 2}})), false, false},
        {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"retInt", 1}})), true, false},
        {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "0"}})), false, false},
        {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"retInt", 1}})), true, false},
        {ScriptedReply::error(5, "busy"), true, true},  // a refusal keeps the last state
        {ScriptedReply::notJson("<html>"), true, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        control->setSettingReply(35, cases[i].reply);
        // The outer optional tells whether the completion has run, the inner one whether it
        // carried an error. With a single optional, success would look the same as no answer yet.
        std::optional<std::optional<platform::Error>> result;
        manager->fetchBluetoothStateWithCompletion([&](const auto& error) { result = error; });
        ASSERT_TRUE(env.runUntil([&] { return result.has_value(); })) << i;
        EXPECT_EQ(manager->bluetoothIsOpen(), cases[i].open) << i;
        EXPECT_EQ(result->has_value(), cases[i].error) << i;
    }
    ASSERT_TRUE(manager->bluetoothIsOpen());
}

// The scripted search reply has neither a list nor a search state, so the request for the bonded
// devices cannot depend on either.
TEST_F(DeviceManagerTest, FetchIsGuardedAndASearchReplyWithoutListStillAsksForBondedDevices) {
    observe();
    control->setSettingReply(38, ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}})));
    EXPECT_FALSE(manager->isSearching());
    // The second call comes before any reply is handled and must not send another search: request
    // 38 is counted once below. The searching flag is already set when the calls return.
    manager->fetchDevices();
    manager->fetchDevices();
    EXPECT_TRUE(manager->isSearching());
    settle();
    ASSERT_TRUE(advanceUntil([&] { return requestsNumbered(39) >= 1; }));
    EXPECT_EQ(requestsNumbered(38), 1u);
    EXPECT_EQ(manager->searchState(), -1);
    EXPECT_TRUE(manager->searchedDevices().empty());
    EXPECT_FALSE(manager->fetchingSearchedDevices());
    // The bonded list of the box: emptied, then filled.
    ASSERT_TRUE(env.runUntil([&] { return manager->pairedDevices().size() == 2; }));
    // How many bonded replies have arrived by now is not fixed, so only the parity is checked: an
    // odd count would mean a list emptied and not yet filled.
    EXPECT_EQ(recorder->changes[DeviceManager::kPairedDevicesKey] % 2, 0);
    for (const auto& d : manager->pairedDevices()) EXPECT_TRUE(d->paired());
    manager->stopUpdating();
    settle();
}

TEST_F(DeviceManagerTest, OneBondedCompletionAcrossManySearchRepliesAndNothingAfterStop) {
    observe();
    manager->fetchDevices();
    settle();
    // The box repeats its search reply every second; each one asks for the bonded
    // list again.
    ASSERT_TRUE(
        advanceUntil([&] { return requestsNumbered(38) == 1 && requestsNumbered(39) >= 4; }, 8.0, 1.0));
    // Completions are counted per request number in this table. Four or more requests 39 have gone
    // out by now, yet they must share one completion, or each reply would be handled several
    // times.
    const auto table = settingsTCPManager(*manager);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->completionCount(39), 1u);
    EXPECT_EQ(table->completionCount(38), 1u);
    EXPECT_EQ(manager->searchedDevices().size(),
              2u);  // the box's unbonded devices in range
    ASSERT_EQ(manager->pairedDevices().size(), 2u);
    EXPECT_EQ(manager->pairedDevices()[0]->name(), "Pad One");
    // Each list reply is two published changes: emptied, then filled.
    const int searchedBefore = recorder->changes[DeviceManager::kSearchedDevicesKey];
    EXPECT_EQ(searchedBefore % 2, 0);

    // Stopping clears both lists before it returns; the requests 41 and 42 are counted only after
    // settling.
    manager->stopUpdating();
    // Taken after the stop, as the value that the late reply below, which carries its own
    // searchState, must not change.
    const int lastSearchState = manager->searchState();
    EXPECT_TRUE(manager->searchedDevices().empty());
    EXPECT_TRUE(manager->pairedDevices().empty());
    settle();
    EXPECT_EQ(requestsNumbered(41), 1u);
    EXPECT_EQ(requestsNumbered(42), 1u);
    // A late list reply finds no completion of this manager: looked at once the phone has read
    // both (they come on the control channel's thread).
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    const auto reads = std::make_shared<LateReplies>();
    // Added before the pushes, so that neither reply can be read uncounted.
    channel->addDelegate(reads);
    control->pushSetting(
        38, ScriptedReply::withJson(Value(Value::Dictionary{
                {"ret", 0}, {"searchState", 0}, {"bluetoothDeviceList", deviceList({{"aa", "Late"}})}})));
    control->pushSetting(39, ScriptedReply::withJson(Value(Value::Dictionary{
                                 {"ret", 0}, {"bluetoothDeviceList", deviceList({{"bb", "Late"}})}})));
    const bool read = env.runUntil([&] { return reads->read.load() >= 2; });
    // Removed before the assertion, because a failed ASSERT returns from the test at once and
    // would leave the delegate registered on the shared channel.
    channel->removeDelegate(reads.get());
    ASSERT_TRUE(read);
    // Reading a reply is not yet handling it: work queued for this thread has to run first, or the
    // empty lists would prove nothing.
    env.runPending();
    EXPECT_TRUE(manager->searchedDevices().empty());
    EXPECT_TRUE(manager->pairedDevices().empty());
    EXPECT_EQ(manager->searchState(), lastSearchState);
}

TEST_F(DeviceManagerTest, ASecondFetchInTheSessionAddsNoSecondSearchCompletion) {
    // The details screen starts updating over the list's session: the box's repeated search
    // replies still ask once each for the bonded list.
    manager->fetchDevices();
    settle();
    ASSERT_TRUE(advanceUntil([&] { return requestsNumbered(39) >= 1; }, 4.0, 0.5));
    manager->fetchDevices();
    settle();
    // Taken once the second fetch has settled, so the difference below covers only what the
    // repeated search replies caused.
    const size_t bondedBefore = requestsNumbered(39);
    ASSERT_TRUE(advanceUntil([&] { return requestsNumbered(39) >= bondedBefore + 3; }, 8.0, 1.0));
    const auto table = settingsTCPManager(*manager);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->completionCount(38), 1u);
    EXPECT_EQ(table->completionCount(39), 1u);
    // One bonded request per second of repeated search replies, not two.
    EXPECT_LE(requestsNumbered(39) - bondedBefore, 4u);
    manager->stopUpdating();
    settle();
    // A new session registers afresh.
    manager->fetchDevices();
    settle();
    // The table is looked up again on each poll and tested for null before use, since the
    // condition may run before the new session has one.
    ASSERT_TRUE(advanceUntil([&] { return settingsTCPManager(*manager) && settingsTCPManager(*manager)->completionCount(38) == 1; }));
    manager->stopUpdating();
    settle();
}

// The first five calls lack a device or an address, or pass a blank new name; the sixth has a name
// but a device without an address.
TEST_F(DeviceManagerTest, InvalidParametersAnswerAtOnceAndSendNothing) {
    auto empty = std::make_shared<Device>();
    auto pad = Device::deviceWithDictionary(Value(Value::Dictionary{{"address", "00:1A:7D:DA:71:03"}}));
    std::vector<long long> codes;
    // Code 0 stands for a completion without an error, so a call wrongly accepted would show up in
    // the list.
    auto record = [&](const std::optional<platform::Error>& e) { codes.push_back(e ? e->code() : 0); };
    manager->pairDevice(empty, record);
    manager->unpairDevice(nullptr, record);
    manager->connectDevice(empty, record);
    manager->disconnectDevice(empty, record);
    manager->changeNameOfDevice(pad, "", record);
    manager->changeNameOfDevice(empty, "name", record);
    // Compared before anything is pumped, so all six completions must have run inside their calls.
    EXPECT_EQ(codes, std::vector<long long>(6, DeviceManagerInvalidParametersCode));
    settle();
    EXPECT_TRUE(requestNumbers().empty());

    // A rename sends address then alias; the record keeps its name until the
    // caller stores one.
    std::optional<std::optional<platform::Error>> renamed;
    manager->changeNameOfDevice(pad, "Desk keys", [&](const auto& e) { renamed = e; });
    ASSERT_TRUE(env.runUntil([&] { return renamed.has_value(); }));
    EXPECT_FALSE(renamed->has_value());
    EXPECT_EQ(pad->name(), "");
    // Compares the whole list of requests, so the rename is the only one sent; it also guards the
    // index 0 below.
    ASSERT_EQ(requestNumbers(), std::vector<uint32_t>{47});
    EXPECT_EQ(control->settingRequests()[0].parameter("alias"), "Desk keys");
}

TEST(DeviceRecord, TableValuesAndDefensiveReading) {
    struct Case {
        Value dictionary;
        std::string image, text;
    };
    // Numbers may come as text: "4x" still picks the keyboard and "11" the pairing text. Types 7
    // and -1 get the phone picture, while 4294967296, which is 2^32 with its low 32 bits all zero,
    // gets the computer. A missing state reads as not connected.
    const std::vector<Case> cases = {
        {Value(Value::Dictionary{{"type", 6}, {"state", 2}}), "BluetoothDeviceHandle.png", "已连接"},
        {Value(Value::Dictionary{{"type", "4x"}, {"state", "11"}}), "BluetoothDeviceKeyboard.png",
         "正在配对"},
        {Value(Value::Dictionary{{"type", 7}, {"state", 12}}), "BluetoothDevicePhone.png", "未连接"},
        {Value(Value::Dictionary{{"type", -1}, {"state", 10}}), "BluetoothDevicePhone.png", "未配对"},
        {Value(Value::Dictionary{{"type", 4294967296LL}, {"name", 5}}), "BluetoothDeviceComputer.png",
         "未连接"},
    };
    for (const auto& c : cases) {
        auto d = Device::deviceWithDictionary(c.dictionary);
        EXPECT_EQ(d->indicatorImageName(), c.image) << c.dictionary.description();
        EXPECT_EQ(d->connectionDescription(), c.text) << c.dictionary.description();
        // Not even state 2, connected, marks a record as paired; the devices of the manager's
        // bonded list do read as paired.
        EXPECT_FALSE(d->paired());
    }
    // A name that is a number is dropped, not turned into the text "5".
    EXPECT_EQ(Device::deviceWithDictionary(Value(Value::Dictionary{{"name", 5}}))->name(), "");
}

}  // namespace
}  // namespace quendle
