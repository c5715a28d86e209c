// The upgrade screen's panels: the new-version presentation rule as one table, the panel applying
// it (kept titles, touches of a disabled button, a missing delegate), and the three-dot indicator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Models/More/UpgradeManager.h"
#include "app/Views/More/UpgradeNewVersionPresentation.h"
#include "app/Views/More/UpgradeQuendleSystemCheckingForUpdatesView.h"
#include "app/Views/More/UpgradeQuendleSystemNewVersionView.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

// Fills the record through its setters, so the reading rules of updateWithValue never run and a
// row can hold exactly what it names. std::nullopt stands for a record without a version, which
// differs from passing no record at all.
std::shared_ptr<UpgradeVersion> record(std::optional<std::string> version, double megabytes, int64_t progress) {
    auto v = std::make_shared<UpgradeVersion>();
    v->setVersionDescription(std::move(version));
    v->setMegabytesCount(megabytes);
    v->setReceivedProgress(progress);
    return v;
}

// Each row calls presentNewVersion directly, with no window or panel, so a failure here lies in
// the rule itself; the panel tests further down cover how its result is applied.
TEST(UpgradeNewVersionPresentation, FollowsTheRecordAndTheState) {
    // The size has a fraction to show that the title drops it: 300.4 gives "300 MB". The progress
    // 42 appears both as "42%" in the title and as 0.42f on the bar.
    const auto available = record("1.2", 300.4, 42);
    // Same size and progress as the record above, so a different result can only come from the
    // absent version: in state 4 the title then loses its size.
    const auto none = record(std::nullopt, 300.4, 42);
    using P = NewVersionPresentation;
    const std::string row = "新版本：1.2";
    struct Case {
        const char* name;
        std::shared_ptr<UpgradeVersion> version;
        int64_t state;
        // The progress the bar showed before the update. In state 7 it decides the animation: from
        // 0 the bar jumps to 0.42, from 0.1 it animates there. State 9 does not animate even from
        // 0.42.
        float before;
        // Values follow the order of the expectations in the loop below. An empty {} for the
        // title, the enabled flag or the progress means the panel leaves what it has, which is not
        // the same as setting 0 or an empty title.
        P expected;
    };
    // States 0, 6 and 10 keep title, enabled flag and progress value, yet still hide the bar.
    // Without a version the button stays for 4, 5 and 7 but goes for 2, 8 and 9, though 8 and 9
    // show it when a version is known. A missing record in state 7 counts as 0%. A version text
    // containing "null" is blanked after its prefix while its row stays visible.
    const std::vector<Case> cases = {
        {"4 with a size", available, 4, 0, P{false, row, false, "下载(300 MB)", true, true, 0.0f, false}},
        {"5 waits", available, 5, 0.3f, P{false, row, false, "正在请求下载...", false, true, 0.0f, false}},
        {"6 keeps everything", available, 6, 0.3f, P{false, row, false, {}, {}, true, {}, false}},
        {"7 after 0 moves at once", available, 7, 0, P{false, row, false, "取消下载(42%)", true, false, 0.42f, false}},
        {"7 after a value animates", available, 7, 0.1f, P{false, row, false, "取消下载(42%)", true, false, 0.42f, true}},
        {"8 cancelling", available, 8, 0.42f, P{false, row, false, "正在取消下载...", false, true, 0.0f, false}},
        {"9 complete, not animated", available, 9, 0.42f, P{false, row, false, "现在升级", true, false, 0.42f, false}},
        {"0 keeps everything", available, 0, 0.3f, P{false, row, false, {}, {}, true, {}, false}},
        {"10 keeps everything", available, 10, 0.3f, P{false, row, false, {}, {}, true, {}, false}},
        {"no version, 4 without a size", none, 4, 0, P{true, "", false, "下载", true, true, 0.0f, false}},
        {"no version, 5", none, 5, 0, P{true, "", false, "正在请求下载...", false, true, 0.0f, false}},
        {"no version, 7", none, 7, 0.5f, P{true, "", false, "取消下载(42%)", true, false, 0.42f, true}},
        {"no version, 9 hides the button", none, 9, 0.5f, P{true, "", true, {}, {}, true, 0.0f, false}},
        {"no version, 8 hides the button", none, 8, 0.5f, P{true, "", true, {}, {}, true, 0.0f, false}},
        {"no record, 7", nullptr, 7, 0, P{true, "", false, "取消下载(0%)", true, false, 0.0f, false}},
        {"no record, 2", nullptr, 2, 0, P{true, "", true, {}, {}, true, 0.0f, false}},
        {"a version text with null in it", record("null", 1, 0), 4, 0,
         P{false, "新版本：", false, "下载(1 MB)", true, true, 0.0f, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = presentNewVersion(c.version.get(), c.state, c.before);
        EXPECT_EQ(p.versionRowHidden, c.expected.versionRowHidden);
        EXPECT_EQ(p.versionText, c.expected.versionText);
        EXPECT_EQ(p.downloadButtonHidden, c.expected.downloadButtonHidden);
        EXPECT_EQ(p.buttonTitle, c.expected.buttonTitle);
        EXPECT_EQ(p.buttonEnabled, c.expected.buttonEnabled);
        EXPECT_EQ(p.progressHidden, c.expected.progressHidden);
        // An exact comparison works because 42 divided by 100 in float rounds to the same value as
        // the literal 0.42f.
        EXPECT_EQ(p.progress, c.expected.progress);
        EXPECT_EQ(p.progressAnimated, c.expected.progressAnimated);
    }
}

class UpgradePanels : public platform::ui::testing::UITestFixture {};

// Counts the two touches separately, so a touch reported through the wrong callback shows up.
struct CountingDelegate : UpgradeQuendleSystemNewVersionViewDelegate {
    int selected = 0, downloads = 0;
    void upgradeQuendleSystemNewVersionViewDidSelectNewVersion(UpgradeQuendleSystemNewVersionView&) override {
        ++selected;
    }
    void upgradeQuendleSystemNewVersionViewDidDownload(UpgradeQuendleSystemNewVersionView&) override { ++downloads; }
};

TEST_F(UpgradePanels, TheNewVersionPanelKeepsItsTitleAndADisabledButtonSendsNothing) {
    auto window = makeWindow();
    auto panel = View::create<UpgradeQuendleSystemNewVersionView>(Rect{{0, 400}, {375, 181}});
    window->addSubview(panel);
    // The test holds its own reference because it still reads the counts after the panel's
    // delegate is set to null.
    auto delegate = std::make_shared<CountingDelegate>();
    panel->setDelegate(delegate);
    user.step();

    auto version = record("1.2", 300.4, 42);
    panel->updateWithVersion(version, 7);
    EXPECT_EQ(panel->downloadButton()->titleForState(ControlState::Normal), "取消下载(42%)");
    EXPECT_FLOAT_EQ(panel->progressView()->progress(), 0.42f);
    // The order 7, then 6 matters: state 6 supplies no title, so the 42% title seen next can only
    // be left over from state 7.
    panel->updateWithVersion(version, 6);
    EXPECT_EQ(panel->downloadButton()->titleForState(ControlState::Normal), "取消下载(42%)");
    EXPECT_TRUE(panel->progressView()->isHidden());
    EXPECT_FALSE(panel->someNewVersionButton()->isHidden());
    EXPECT_EQ(panel->someNewVersionLabel()->text(), "新版本：1.2");

    user.step();
    // The button still takes this touch in state 6 because the enabled flag set by state 7 was
    // kept as well.
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("DownloadButton")));
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("NewVersionRow")));
    EXPECT_EQ(delegate->downloads, 1);
    EXPECT_EQ(delegate->selected, 1);

    // The two states that disable the button while a version is known. The touch goes to the
    // button's place on the screen, and the count must stay at the 1 left by the earlier tap.
    for (int64_t state : {5, 8}) {
        panel->updateWithVersion(version, state);
        user.step();
        EXPECT_FALSE(panel->downloadButton()->isEnabled());
        user.tapAt(platform::ui::testing::ScriptedUser::screenCenter(*panel->downloadButton()));
    }
    EXPECT_EQ(delegate->downloads, 1) << "a disabled button sends nothing";

    // Without a delegate both touches do nothing.
    panel->updateWithVersion(version, 4);
    // State 4 has just enabled the button again; left disabled by state 8, it would swallow the
    // touch and the missing delegate would go untested.
    panel->setDelegate(nullptr);
    user.step();
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("DownloadButton")));
    EXPECT_EQ(delegate->downloads, 1);
}

TEST_F(UpgradePanels, TheDotsPulseAndStandStillWhenStopped) {
    auto window = makeWindow();
    auto panel = View::create<UpgradeQuendleSystemCheckingForUpdatesView>(Rect{{0, 0}, {375, 300}});
    window->addSubview(panel);
    user.step();
    const auto& dots = panel->indicatorView()->subviews();
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_EQ(dots[0]->frame().size, (Size{2, 2}));
    // Origins 4 apart with dots 2 wide leave a gap of 2 between neighbours.
    EXPECT_DOUBLE_EQ(dots[1]->frame().origin.x - dots[0]->frame().origin.x, 4);

    panel->startAnimating();
    // The pulse lives only in the layer's animations while the view's own transform already holds
    // the resting value, so removing the animations needs no reset.
    for (const auto& dot : dots) {
        EXPECT_FALSE(dot->layer()->animationKeys().empty());
        EXPECT_EQ(dot->transform(), AffineTransform::identity()) << "the model value is the end of the pulse";
    }
    panel->stopAnimating();
    for (const auto& dot : dots) {
        EXPECT_TRUE(dot->layer()->animationKeys().empty());
        EXPECT_EQ(dot->transform(), AffineTransform::identity());
    }
    user.step(1.0);
}

}  // namespace
}  // namespace quendle
