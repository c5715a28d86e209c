// The current crash record's limits and texts, and the strategy's refusals.
#include <gtest/gtest.h>

#include "codec/hyx/HyxStream.h"
#include "platform/console/Console.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixRecords.h"

namespace {

using namespace crixsdk;

TEST(CrashRecord, SessionEventsKeepTheNewestHundredAndRefuseLongOnes) {
    CrixCrashData record;
    // Runs 101 times, one past the limit of 100, so "event 0" is pushed out and "event 1" becomes
    // the oldest.
    for (int i = 0; i <= 100; ++i) record.appendSessionEvent("event " + std::to_string(i));
    // Had this 201-character text or the empty one below been kept, "event 1" would have been
    // dropped and the last entry would not be "event 100".
    record.appendSessionEvent(std::string(201, 'x'));
    record.appendSessionEvent("");
    const auto events = record.sessionEvents();
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.front(), "event 1");
    EXPECT_EQ(events.back(), "event 100");
}

TEST(CrashRecord, SceneValuesAreBoundedInKeyLengthAndCount) {
    CrixCrashData record;
    record.addSceneValue("v", "with_underscore");
    record.addSceneValue("v", std::string(51, 'k'));
    EXPECT_TRUE(record.sceneData().empty());
    // The scene takes an entry of its own under "C01", so it counts towards the limit: 1 + 14 keys
    // = 15.
    record.setScene(4);
    for (int i = 0; i < 14; ++i) record.addSceneValue("v", "key" + std::to_string(i));
    EXPECT_EQ(record.sceneData().size(), 15u);
    // A new key on a full map is turned away; nothing already stored makes room for it.
    record.addSceneValue("v", "oneMore");
    EXPECT_EQ(record.sceneData().size(), 15u);
    EXPECT_EQ(record.sceneData().at("C01"), "4");
    EXPECT_EQ(record.sceneData().at("C03_key0"), "v");
}

TEST(CrashRecord, StackTexts) {
    CrixCrashData record;
    EXPECT_EQ(record.crashStack(), "empty stack");
    CrixCrashAddrInfo frame;
    frame.index = 0;
    frame.addr = 0x1000;
    // The module column is 30 wide: 23 characters get 7 spaces of padding, then one separating
    // space.
    frame.moduleName = std::string(23, 'm');
    frame.lineStr = "main + 4";
    EXPECT_EQ(frame.getFullStackLine(),
              "0  " + std::string(23, 'm') + std::string(7, ' ') + " 0x0000000000001000 main + 4");
    // A name wider than the column is neither cut nor padded; only the separating space follows.
    frame.moduleName = std::string(40, 'm');
    EXPECT_EQ(frame.getFullStackLine(), "0  " + std::string(40, 'm') + " 0x0000000000001000 main + 4");
    auto thread = std::make_shared<CrixThreadInfo>();
    frame.offset = 4096;
    thread->threadStacks = {frame, frame};
    record.crashThreadInfo = thread;
    // The frames' decimal values are joined with no separator, so two frames of 4096 give
    // "40964096".
    EXPECT_EQ(thread->getCurrThreadUUID(), "40964096");
    EXPECT_EQ(record.crashStack(), frame.getFullStackLine() + "\n" + frame.getFullStackLine() + "\n");
}

TEST(Strategy, AddressesOtherThanWebOnesAreRefused) {
    platform::Console::setSink([](const std::string&) {});
    // Encoded as the wire type and decoded into the SDK's own, so the check covers what decoding
    // lets through.
    crix::LocalStrategy sent;
    sent.url = "file:///etc/passwd";
    sent.expUrl = "https://127.0.0.1/analytics/crixsync";
    analyticskpf::HyxWriter os;
    sent.writeTo(os);
    const auto bytes = os.bytes();
    CrixLocalStrategy strategy;
    HyxIn in(bytes.data(), bytes.size());
    strategy.initLocalObjWithObnBuffer(in);
    // Refusal is per field: the file address ends up empty while the https one beside it is kept.
    EXPECT_EQ(strategy.url, "");
    EXPECT_EQ(strategy.expUrl, "https://127.0.0.1/analytics/crixsync");
    platform::Console::setSink(nullptr);
}

}  // namespace
