// The settings request layer against the simulated box's control server on loopback: matching
// replies to targets by number, continuous requests, completions on the main thread, reply errors.
#include <gtest/gtest.h>

#include <atomic>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/DefaultTCP/SettingsRequestQueue.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"

namespace quendle {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

// A box as discovery would make it, reachable at `host`.
std::shared_ptr<Quendle> makeBox(const std::string& host) {
    const std::string body = R"({"brand":"quendle","serialnum":"SN1","type":3})";
    platform::Data datagram;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())}) {
        wire::appendU32BE(datagram, word);
    }
    datagram.insert(datagram.end(), body.begin(), body.end());
    BroadcastResponse response(wire::Bytes(datagram.data(), datagram.size()), std::string("home"));
    response.setHost(host);
    return std::make_shared<Quendle>(response);
}

struct Target : platform::Object {};

// Runs in a test environment too: the log sink's writer thread must start under the runtime's
// test clock like every other thread.
struct SettingsReplyErrorTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

// Replies collected by completions: which completion, the reply, whether it ran on the main thread.
struct Calls {
    struct Call {
        std::string who;
        std::optional<platform::Value> reply;
        bool onMain;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    SettingsTCPManager::Completion completion(std::string who) {
        return [this, who](const std::optional<platform::Value>& reply) {
            std::lock_guard lock(mutex);
            calls.push_back({who, reply, platform::DispatchQueue::isMainThread()});
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.who);
        return out;
    }
};

class SettingsTCPManagerTest : public ::testing::Test {
protected:
    SettingsTCPManagerTest() {
        EXPECT_TRUE(control->start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, control->port());
        box = makeBox("127.0.0.1");
        Quendle::setCurrentQuendle(box);
        channel = DefaultTCPManager::create();
    }
    ~SettingsTCPManagerTest() override {
        Quendle::setCurrentQuendle(nullptr);
        channel.reset();
        control->stop();
        AppSettings::clearOverrides();
    }

    std::vector<std::string> requestTexts() {
        std::vector<std::string> out;
        for (const auto& r : control->settingRequests()) out.push_back(r.text);
        return out;
    }
    static sim::ScriptedReply json(const std::string& text) {
        return sim::ScriptedReply::withJson(*platform::Value::fromJSON(text));
    }

    platform::testing::TestEnvironment env;
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<Quendle> box;
    std::shared_ptr<DefaultTCPManager> channel;
    Calls calls;
};

TEST_F(SettingsTCPManagerTest, VolumeRequestReachesTheBoxAndItsCompletionRunsOnTheMainThread) {
    control->setSettingReply(18, json(R"({"ret":0,"retInfo":"ok","retInt":5})"));
    auto target = std::make_shared<Target>();
    writeMessageForTarget(channel, target, 18, platform::Value::Dictionary{{"volume", 5u}},
                          calls.completion("a"));
    ASSERT_TRUE(env.runUntil([&] { return calls.size() == 1; }));

    EXPECT_EQ(requestTexts(), (std::vector<std::string>{"VolumeAction?method=setVolume&volume=5"}));
    const auto frame = control->received("SETTING").at(0);
    EXPECT_EQ(frame.setting->number, 18u);
    EXPECT_TRUE(frame.setting->matchesTable);
    EXPECT_EQ(frame.to, "127.0.0.1:SETTING");
    EXPECT_TRUE(calls.calls[0].onMain);
    ASSERT_TRUE(calls.calls[0].reply);
    EXPECT_EQ((*calls.calls[0].reply)["retInt"].asInt64(), 5);
    EXPECT_EQ(settingsTCPManager(*target)->completionCount(18), 0u);
}

TEST_F(SettingsTCPManagerTest, OneReplyServesEveryCompletionWaitingOnItsNumberInRequestOrder) {
    // The box answers only the first of the three requests, and only once all three have reached
    // it (its reply waits on the virtual clock), so every completion is waiting when it comes.
    control->queueSettingReplies(17, {json(R"({"ret":0,"retInt":11})").after(1.0), sim::ScriptedReply::silence(),
                                      sim::ScriptedReply::silence()});
    auto first = std::make_shared<Target>();
    auto second = std::make_shared<Target>();
    writeMessageForTarget(channel, first, 17, calls.completion("first a"));
    writeMessageForTarget(channel, first, 17, calls.completion("first b"));
    writeMessageForTarget(channel, second, 17, calls.completion("second"));
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() == 3; }));
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return calls.size() == 3; }))
        << control->settingRequests().size() << " requests, " << calls.size() << " completions, "
        << control->sent("SETTING").size() << " replies";
    env.runPending();
    EXPECT_EQ(calls.size(), 3u);
    const auto order = calls.order();
    // Each table fires its own completions in request order; the two tables in either order.
    const auto a = std::find(order.begin(), order.end(), "first a");
    const auto b = std::find(order.begin(), order.end(), "first b");
    EXPECT_LT(a, b);
    EXPECT_NE(std::find(order.begin(), order.end(), "second"), order.end());
    EXPECT_EQ(settingsTCPManager(*first)->completionCount(17), 0u);
    EXPECT_EQ(settingsTCPManager(*second)->completionCount(17), 0u);
    EXPECT_NE(settingsTCPManager(*first), settingsTCPManager(*second));
}

TEST_F(SettingsTCPManagerTest, ContinuousRequestsKeepTheirCompletionsUntilTheTargetClearsThem) {
    // The box reports each of them once a second, three times.
    for (uint32_t type : {27u, 31u, 38u, 39u}) control->setContinuousLimit(type, 3);
    auto target = std::make_shared<Target>();
    for (DefaultTCPSettingType type : {27, 31, 38, 39}) {
        writeMessageForTarget(channel, target, type, calls.completion(std::to_string(type)), true);
    }
    for (size_t rounds = 1; rounds <= 3; ++rounds) {
        ASSERT_TRUE(env.runUntil([&] { return calls.size() == 4 * rounds; }));
        env.advance(1.0);
    }
    for (DefaultTCPSettingType type : {27, 31, 38, 39}) {
        EXPECT_EQ(settingsTCPManager(*target)->completionCount(type), 1u);
        const auto order = calls.order();
        EXPECT_EQ(std::count(order.begin(), order.end(), std::to_string(type)), 3);
    }

    // After the target clears its table, replies fire nothing (also continuous ones).
    const std::weak_ptr<SettingsTCPManager> table = settingsTCPManager(*target);
    clearCompletionsForTarget(channel, *target);
    EXPECT_EQ(settingsTCPManager(*target), nullptr);
    EXPECT_TRUE(table.expired());
    control->pushSetting(31, json(R"({"ret":0,"n":4})"));
    ASSERT_TRUE(env.runUntil([&] { return control->sent("SETTING").size() == 13; }));
    env.runPending();
    EXPECT_EQ(channel->delegates().size(), 0u);
    EXPECT_EQ(calls.size(), 12u);
}

TEST_F(SettingsTCPManagerTest, RepliesThatAreNotJSONGiveNoneAndTypeMinusOneSendsNothing) {
    control->setSettingReply(35, sim::ScriptedReply::notJson("<html>busy</html>"));
    auto target = std::make_shared<Target>();
    writeMessageForTarget(channel, target, DefaultTCPSettingTypeNone, calls.completion("none"));
    writeMessageForTarget(channel, target, 35, calls.completion("bluetooth"));
    ASSERT_TRUE(env.runUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(control->settingRequests().size(), 1u);
    EXPECT_FALSE(calls.calls[0].reply.has_value());
    EXPECT_EQ(settingsTCPManager(*target)->completionCount(DefaultTCPSettingTypeNone), 0u);
}

TEST_F(SettingsTCPManagerTest, WithoutAChannelNothingIsSentOrStored) {
    auto target = std::make_shared<Target>();
    writeMessageForTarget(nullptr, target, 0, calls.completion("lost"));
    EXPECT_EQ(settingsTCPManager(*target), nullptr);
    env.runPending();
    EXPECT_TRUE(control->connections().empty());
}

// Requests whose answers belong to their own request: one of a number out at a time, in the order
// asked. The answer of a request whose owner has gone is dropped; a request whose owner has gone
// before it went out is never sent; one the box leaves unanswered is given up after the limit,
// and a new channel gives up what is out on the old one.
TEST_F(SettingsTCPManagerTest, QueuedRequestsGoOutOneOfANumberAtATimeEachAnswerToItsOwn) {
    const auto& queue = SettingsRequestQueue::shared();
    const auto reply = [](int n) { return json("{\"ret\":0,\"retInt\":" + std::to_string(n) + "}"); };
    control->queueSettingReplies(45, {reply(1).after(2.0), reply(2).after(1.0), sim::ScriptedReply::silence(), reply(4)});
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2), third = std::make_shared<int>(3);
    std::vector<std::pair<std::string, int64_t>> answers;
    const auto answer = [&](std::string who) {
        return [&answers, who](const std::optional<platform::Value>& r) {
            answers.emplace_back(who, r ? (*r)["retInt"].asInt64().value_or(-1) : -1);
        };
    };
    queue->send(channel, 45, {}, answer("first"), first);
    queue->send(channel, 45, {}, answer("second"), second);
    queue->send(channel, 45, {}, answer("third"), third);
    queue->send(channel, 46, {}, answer("other number"), second);  // not held up by 45
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() == 2; }));
    EXPECT_EQ(queue->pendingCount(45), 3u);
    first.reset();  // its user leaves: the first answer is nobody's
    third.reset();  // gone before it went out: never sent
    env.advance(2.0);
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() == 3; }));
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return answers.size() == 2; }));
    env.runPending();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, "other number");
    EXPECT_EQ(answers[1], (std::pair<std::string, int64_t>{"second", 2}));
    EXPECT_EQ(queue->pendingCount(45), 0u);
    EXPECT_EQ(control->settingRequests().size(), 3u);

    // The box leaves the next one unanswered: given up after the limit, the one after it goes out.
    auto owner = std::make_shared<int>(0);
    answers.clear();
    queue->send(channel, 45, {}, answer("unanswered"), owner);
    queue->send(channel, 45, {}, answer("after it"), owner);
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() == 4; }));
    env.advance(SettingsRequestQueue::kAnswerLimit - 1.0);
    env.runPending();
    EXPECT_EQ(control->settingRequests().size(), 4u);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers.front(), (std::pair<std::string, int64_t>{"after it", 4}));

    // A new channel: what was out on the old one is given up at once.
    control->setSettingReply(47, sim::ScriptedReply::silence());
    queue->send(channel, 47, {}, answer("old channel"), owner);
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() == 6; }));
    control->clearSettingReplies(47);
    auto next = DefaultTCPManager::create();
    queue->send(next, 47, {}, answer("new channel"), owner);
    ASSERT_TRUE(env.runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back().first, "new channel");
    next.reset();
}

TEST_F(SettingsTCPManagerTest, PasswordsOfRequestsNeverReachTheLog) {
    testing::CapturedLog::shared().clear();
    auto target = std::make_shared<Target>();
    writeMessageForTarget(channel, target, 34, platform::Value::Dictionary{{"password", "s3cretPW"}},
                          calls.completion("pair"));
    writeMessageForTarget(
        channel, target, 32,
        platform::Value::Dictionary{{"ssid", "Attic"}, {"password", "j0inPW"}, {"security", 2}},
        calls.completion("join"));
    ASSERT_TRUE(env.runUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(requestTexts(), (std::vector<std::string>{
                                  "WifiAction?method=modifyPairPassword&password=s3cretPW",
                                  "WifiAction?method=connectNetwork&password=j0inPW&security=2&ssid=Attic"}));
    EXPECT_FALSE(testing::CapturedLog::shared().contains("j0inPW"));
    EXPECT_FALSE(testing::CapturedLog::shared().lines().empty());
    EXPECT_FALSE(testing::CapturedLog::shared().contains("s3cretPW"));
}

TEST_F(SettingsReplyErrorTest, DomainCodeAndDescription) {
    const auto reply = *platform::Value::fromJSON(R"({"ret":"3","retInfo":"busy"})");
    const auto error = settingsReplyError("Quendle", reply);
    EXPECT_EQ(error.domain(), "Quendle");
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.localizedDescription(), "busy");
}

}  // namespace
}  // namespace quendle
