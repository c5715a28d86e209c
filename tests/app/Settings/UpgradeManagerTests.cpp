// The box system upgrade manager against the simulated box: scripted replies to the check (23), the
// download result (22) and the progress (27), the states they give and the requests that follow;
// the version record's reading rules on their own.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/More/UpgradeManager.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using sim::ScriptedReply;
using testing::upgradeReply;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

TEST(UpgradeVersion, ReadsSizesAndProgressAndClamps) {
    UpgradeVersion version;
    version.updateWithValue(Value(Value::Dictionary{{"version", "1.2"}, {"size", 100 * 1024 * 1024}, {"retInt", 42}}));
    EXPECT_EQ(version.versionDescription(), "1.2");
    EXPECT_DOUBLE_EQ(version.megabytesCount(), 100.0);
    EXPECT_TRUE(version.isNewVersionAvailable());
    // No version, no size, size 0 or below: the earlier values stay; "retInt" always replaces.
    for (const Value& keep : {Value(Value::Dictionary{}), Value(Value::Dictionary{{"version", ""}, {"size", 0}}),
                              Value(Value::Dictionary{{"size", -5}}), Value()}) {
        version.updateWithValue(keep);
        EXPECT_EQ(version.versionDescription(), "1.2");
        EXPECT_DOUBLE_EQ(version.megabytesCount(), 100.0);
        EXPECT_EQ(version.receivedProgress(), 0);
    }
    // A progress figure is a whole number up to 100; anything else keeps the last one and says so.
    struct Figure {
        Value retInt;
        std::optional<int64_t> read;  // none: no figure
    };
    const Figure figures[] = {
        {Value(42), 42},       {Value("57"), 57},     {Value("-2"), -2},     {Value(100.0), 100},
        {Value(-7), -7},       {Value(101), {}},      {Value("150"), {}},    {Value("100abc"), {}},
        {Value("50%"), {}},    {Value(99.5), {}},     {Value(true), {}},     {Value(""), {}},
        {Value("-"), {}},      {Value(Value::Array{}), {}}, {Value(uint64_t{1} << 63), {}},
    };
    for (const auto& f : figures) {
        version.setReceivedProgress(33);
        version.updateWithValue(Value(Value::Dictionary{{"retInt", f.retInt}}));
        EXPECT_EQ(version.progressKnown(), f.read.has_value()) << f.retInt.description();
        EXPECT_EQ(version.receivedProgress(), f.read.value_or(33)) << f.retInt.description();
    }
    // A version given as a number reads as its text.
    version.updateWithValue(Value(Value::Dictionary{{"version", 10160101}}));
    EXPECT_EQ(version.versionDescription(), "10160101");

    const std::vector<std::pair<int64_t, int64_t>> clamp = {
        {-2, 0}, {-1, 0}, {0, 0}, {42, 42}, {99, 99}, {100, 100}, {101, 100}, {INT64_MAX, 100}, {INT64_MIN, 0}};
    for (auto [received, corrected] : clamp) {
        version.setReceivedProgress(received);
        EXPECT_EQ(version.correctedReceivedProgress(), corrected) << received;
        EXPECT_DOUBLE_EQ(version.correctedProgress(), static_cast<float>(corrected) / 100.0f) << received;
    }
    UpgradeVersion fresh;
    EXPECT_FALSE(fresh.isNewVersionAvailable());
    EXPECT_EQ(fresh.megabytesCount(), 0);
}

class UpgradeManagerTest : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        control->setContinuousInterval(0.5);
    }

    // What a manager's completions and handlers saw, one entry each: "state", "state+" when
    // downloadingCompleted was set, "state!" when an error came.
    struct Seen {
        std::vector<std::string> entries;
        void add(UpgradeManager& m, bool failed) {
            entries.push_back(std::to_string(m.state()) + (m.downloadingCompleted() ? "+" : "") +
                              (failed ? "!" : ""));
        }
        std::string text() const {
            std::string out;
            for (const auto& e : entries) out += (out.empty() ? "" : " ") + e;
            return out;
        }
    };
    UpgradeManager::Completion record(Seen& seen) {
        return [&seen](UpgradeManager& m, const std::optional<platform::Error>& e) { seen.add(m, e.has_value()); };
    }
    void follow(const std::shared_ptr<UpgradeManager>& manager, Seen& seen) {
        std::weak_ptr<UpgradeManager> weak = manager;
        manager->startFetchingDownloadingProgressWithSuccessHandler(
            [weak, &seen] { seen.add(*weak.lock(), false); },
            [weak, &seen](const platform::Error&) { seen.add(*weak.lock(), true); });
    }
    std::vector<uint32_t> numbersAfter(uint32_t first) {
        std::vector<uint32_t> out;
        bool found = false;
        for (auto n : requestNumbers()) {
            if (found) out.push_back(n);
            found = found || n == first;
        }
        return out;
    }
};

// Progress replies while a download was requested (state 5): the state after each applied reply,
// and whether the manager stopped the box (26, 28) afterwards.
TEST_F(UpgradeManagerTest, ProgressRepliesGiveTheirStates) {
    struct Case {
        const char* name;
        std::vector<int64_t> progress;
        std::string version;
        std::string seen;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"the second 100 completes", {40, 100, 100}, "10160101", "7 7+ 9", true},
        {"above 100 is no figure: neither finished nor stopped", {40, 101, 60}, "10160101", "7 7", false},
        {"above 100 after a 100 is not the second 100", {100, 150, 100}, "10160101", "7+ 9", true},
        {"-2 fails at once", {-2}, "10160101", "1", false},
        {"-1 is under way", {-1}, "10160101", "7", false},
        {"another negative stops and stays", {-7}, "10160101", "5", true},
        {"below 100 after a 100 stops and stays", {100, 50}, "10160101", "7+ 7+", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->clearRecord();
        auto manager = std::make_shared<UpgradeManager>();
        manager->setState(UpgradeStateDownloadRequested);
        std::vector<ScriptedReply> replies;
        for (auto p : c.progress) replies.push_back(upgradeReply(p, c.version));
        control->queueSettingReplies(27, replies);
        control->setContinuousLimit(27, replies.size());
        Seen seen;
        follow(manager, seen);
        // An ignored reply runs no handler: wait for every reply sent, then for the entries.
        const size_t entries = static_cast<size_t>(std::count(c.seen.begin(), c.seen.end(), ' ')) + 1;
        ASSERT_TRUE(advanceUntil([&] { return seen.entries.size() >= entries && !control->isContinuing(27); }));
        settle();
        EXPECT_EQ(seen.text(), c.seen);
        const auto after = numbersAfter(27);
        EXPECT_EQ(after, c.stops ? (std::vector<uint32_t>{26, 28}) : std::vector<uint32_t>{});
        if (c.seen.back() == '9') { EXPECT_FALSE(manager->downloadingCompleted()); }
        control->clearSettingReplies(27);
    }
}

// The upgrade check: the reply to 23, then the one to 22, give the state the completion sees.
TEST_F(UpgradeManagerTest, TheCheckEndsInTheStateItsRepliesGive) {
    const Value notJudged(Value::Dictionary{{"checkResult", 0}, {"ret", 5}, {"retInfo", "odd"}, {"version", "9"}});
    struct Case {
        const char* name;
        ScriptedReply check;
        std::optional<ScriptedReply> result;  // none: the check failed, 22 is never asked
        std::string seen;
        std::vector<uint32_t> requests;
    };
    const std::vector<Case> cases = {
        {"a new version, no download", upgradeReply(0), upgradeReply(-1), "2 4", {23, 22}},
        {"no new version", upgradeReply(0, ""), upgradeReply(-1, ""), "2 3", {23, 22}},
        {"\"ret\" is not judged for the check", ScriptedReply::withJson(notJudged), upgradeReply(-1, ""), "2 4",
         {23, 22}},
        {"a refused check", ScriptedReply::withJson(Value(Value::Dictionary{{"checkResult", 1}, {"ret", 3}})),
         std::nullopt, "2 1!", {23}},
        {"a refused download result", upgradeReply(0), ScriptedReply::error(2, "busy"), "2 1!", {23, 22}},
        {"a download at 0 is followed", upgradeReply(0), upgradeReply(0), "2 7", {23, 22, 27}},
        {"a download result of 100 is still active", upgradeReply(0), upgradeReply(100), "2 7+", {23, 22, 27}},
        {"above 100 is no figure, never complete", upgradeReply(0), upgradeReply(101), "2 4", {23, 22}},
        {"a progress that is not a number is never complete", upgradeReply(0),
         ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"version", "9"}, {"retInt", "100%"}})),
         "2 4", {23, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->clearRecord();
        control->queueSettingReplies(23, {c.check});
        if (c.result) control->queueSettingReplies(22, {*c.result});
        control->setSettingReply(27, ScriptedReply::silence());
        auto manager = std::make_shared<UpgradeManager>();
        Seen seen;
        manager->startsUpgradeWithCompletion(record(seen));
        ASSERT_TRUE(env.runUntil([&] { return seen.entries.size() >= 2; }));
        settle({27});
        EXPECT_EQ(seen.text(), c.seen);
        EXPECT_EQ(requestNumbers(), c.requests);
        control->clearSettingReplies(27);
        control->clearSettingReplies(22);
    }
}

TEST_F(UpgradeManagerTest, ACheckWithoutAVersionKeepsTheTextAndProgressOutsideADownloadIsIgnored) {
    auto manager = std::make_shared<UpgradeManager>();
    bool checked = false;
    control->queueSettingReplies(23, {upgradeReply(0, "2.0"),
                                      ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"checkResult", 0}}))});
    for (int i = 0; i < 2; ++i) {
        checked = false;
        manager->checkForNewVersionWithSuccessHandler([&] { checked = true; }, {});
        ASSERT_TRUE(env.runUntil([&] { return checked; }));
    }
    EXPECT_EQ(manager->version()->versionDescription(), "2.0");
    EXPECT_TRUE(manager->version()->isNewVersionAvailable());

    manager->setState(UpgradeStateNewVersionAvailable);
    bool applied = false;
    manager->updateDownloadingProgressWithDictionaryValue(Value(Value::Dictionary{{"retInt", 50}}),
                                                          [&] { applied = true; });
    EXPECT_FALSE(applied);
    EXPECT_EQ(manager->state(), UpgradeStateNewVersionAvailable);
    EXPECT_EQ(manager->version()->receivedProgress(), 0) << "an ignored reply is not read";
}

// The settings layer offers each reply to every requesting object: two managers following the
// progress both apply it.
TEST_F(UpgradeManagerTest, TwoManagersBothApplyEachReply) {
    auto first = std::make_shared<UpgradeManager>();
    auto second = std::make_shared<UpgradeManager>();
    first->setState(UpgradeStateDownloadRequested);
    second->setState(UpgradeStateDownloadRequested);
    Seen seenFirst, seenSecond;
    control->setSettingReply(27, ScriptedReply::silence());
    follow(second, seenSecond);  // registered, its own replies silenced
    settle({27});
    control->clearSettingReplies(27);
    control->queueSettingReplies(27, {upgradeReply(30), upgradeReply(60)});
    control->setContinuousLimit(27, 2);
    follow(first, seenFirst);
    ASSERT_TRUE(advanceUntil([&] { return seenFirst.entries.size() >= 2 && seenSecond.entries.size() >= 2; }));
    settle();
    EXPECT_EQ(seenFirst.text(), "7 7");
    EXPECT_EQ(seenSecond.text(), "7 7");
    EXPECT_EQ(first->version()->receivedProgress(), 60);
    EXPECT_EQ(second->version()->receivedProgress(), 60);
}

// A cancel and a new download register no second progress block: each later reply is applied
// once, and only the second 100 completes the download.
TEST_F(UpgradeManagerTest, AfterACancelEachReplyIsAppliedOnce) {
    auto manager = std::make_shared<UpgradeManager>();
    manager->setState(UpgradeStateDownloadRequested);
    Seen seen;
    control->queueSettingReplies(27, {upgradeReply(40)});
    control->setContinuousLimit(27, 1);
    follow(manager, seen);
    ASSERT_TRUE(env.runUntil([&] { return seen.entries.size() == 1; }));

    Seen cancelled;
    manager->cancelDownloadingWithCompletion(record(cancelled));
    ASSERT_TRUE(env.runUntil([&] { return cancelled.entries.size() == 1; }));
    EXPECT_EQ(cancelled.text(), "4");

    Seen started;
    manager->startsDownloadingWithCompletion(record(started));
    ASSERT_TRUE(env.runUntil([&] { return started.entries.size() == 1; }));
    EXPECT_EQ(started.text(), "5");
    settle();
    control->clearRecord();
    control->queueSettingReplies(27, {upgradeReply(100), upgradeReply(100)});
    control->setContinuousLimit(27, 2);
    // Each applied reply: the state, and how many progress replies the box had sent by then.
    std::vector<std::string> applied;
    auto progressSent = [&] {
        size_t n = 0;
        for (const auto& f : control->sent("SETTING")) n += f.frame.argument1 == 27;
        return n;
    };
    manager->startFetchingDownloadingProgressWithSuccessHandler(
        [&] { applied.push_back(std::to_string(manager->state()) + "@" + std::to_string(progressSent())); }, {});
    ASSERT_TRUE(advanceUntil([&] { return applied.size() >= 2; }));
    settle();
    EXPECT_EQ(applied, (std::vector<std::string>{"7@1", "9@2"})) << "9 only on the second 100";
    EXPECT_EQ(settingsTCPManager(*manager)->completionCount(27), 1u);
}

// The forced upgrade checks boxes below build 10151119 and starts their download without asking;
// a box that has not told its version is asked for its device information first.
TEST_F(UpgradeManagerTest, TheForcedUpgradeChecksOldBoxesOnly) {
    struct Case {
        const char* name;
        std::string phoneKnows;  // the box model's system version
        std::string boxReports;  // what the box's device information says
        std::vector<uint32_t> requests;
    };
    const std::vector<Case> cases = {
        {"one below the minimum", "10151118", "10151118", {23, 22, 25, 27}},
        {"at the minimum", "10151119", "10151119", {}},
        {"unknown: asked first, then old", "", "10151100", {0, 23, 22, 25, 27}},
        {"unknown: asked first, then recent", "", "10151200", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->clearRecord();
        control->updateState([&](sim::BoxState& s) {
            s.systemVersion = c.boxReports;
            s.downloading = false;
            s.progress = -1;
        });
        control->setSettingReply(27, ScriptedReply::silence());
        box->setSystemVersion(c.phoneKnows);
        auto manager = std::make_shared<UpgradeManager>();
        manager->schedueForceUpgrade();
        if (!c.requests.empty()) {
            ASSERT_TRUE(env.runUntil([&] { return control->settingRequests().size() >= c.requests.size(); }));
        }
        settle({27});
        EXPECT_EQ(requestNumbers(), c.requests);
        control->clearSettingReplies(27);
    }
}

// The forced upgrade end to end, with no screen: the process-wide manager, whose request table
// outlives each channel, checks a box at 10151100, starts its download and follows it to the end.
TEST_F(UpgradeManagerTest, TheForcedUpgradeDownloadsAnOldBoxsSystemToTheEnd) {
    control->updateState([](sim::BoxState& s) {
        s.systemVersion = "10151100";
        s.progressStep = 50;
    });
    box->setSystemVersion("10151100");
    auto manager = UpgradeManager::sharedManager();
    // As after an earlier connection: a request table that hears a channel gone since.
    setSettingsTCPManager(*manager, SettingsTCPManager::create(nullptr));
    manager->schedueForceUpgrade();
    ASSERT_TRUE(advanceUntil([&] { return manager->state() == UpgradeStateDownloadCompleted; }, 5));
    settle();
    EXPECT_TRUE(control->state().downloaded);
    const auto numbers = requestNumbers();
    EXPECT_EQ(std::vector<uint32_t>(numbers.begin(), numbers.begin() + 4), (std::vector<uint32_t>{23, 22, 25, 27}));
    EXPECT_EQ(requestsNumbered(29), 0u) << "installing is the user's choice";
}

}  // namespace
}  // namespace quendle
