// The tutorial paged by a scripted finger: it ends at the start of the move onto its sixth page
// (first launch: the flag stored and the completion run once, before the page settles; from help: it
// pops itself and leaves the flag), with its pages' texts, spacing and page dots.
#include <gtest/gtest.h>

#include "app/Controllers/Onboarding/OnboardingScenes.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Models/Application/ApplicationData.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;

// Runs the tutorial in a window and pages through it with simulated touches, watching the page
// index, the stored first-launch flag and a count of completion calls. Each test starts with the
// flag written as true in a temporary container, so a stored false can be put down to the tutorial
// ending. Source type 0 stands for the first launch and 1 for opening from help. A swipe is split
// into two halves that must run in order, which lets a test look at the state while the finger is
// still down.
struct TutorialTest : UITestFixture {
    platform::TemporaryAppContainer container;
    int completions = 0;

    TutorialTest() {
        registerOnboardingScenes();
        auto data = ApplicationData::sharedData();
        data->setFirstLaunching(true);
        data->write();
    }

    // The source type and the completion are set before the caller puts the tutorial on screen.
    // The completion captures the fixture, so it must not run after the fixture is gone.
    std::shared_ptr<TutorialViewController> makeTutorial(uint64_t sourceType) {
        auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(
            Storyboard::named("Tutorial")->instantiateInitialViewController());
        tutorial->setSourceType(sourceType);
        tutorial->setCompletion([this] { ++completions; });
        return tutorial;
    }

    // Returns 99, which is no page's index, when the shown controller is of another type, so a
    // comparison fails instead of crashing. The list of shown controllers must not be empty.
    static uint64_t currentPage(TutorialViewController& tutorial) {
        auto page = std::dynamic_pointer_cast<TutorialContentViewController>(
            tutorial.pageViewController()->viewControllers().front());
        return page ? page->pageIndex : 99;
    }

    // A finger that starts moving right to left across the middle of the screen.
    void beginSwipe() {
        // Four moves of 28 points take the finger from x = 300 to 188. It stays down, so the page
        // is still moving when this returns.
        user.touchDown(1, {300, 333});
        for (int i = 1; i <= 4; ++i) {
            user.step();
            user.touchMove(1, {300.0 - 28 * i, 333});
        }
    }
    // Carries on from beginSwipe with the same touch: the next move goes to 160 and the last to
    // 76, 224 points from the start. The half second after lifting lets the page settle.
    void endSwipe() {
        for (int i = 5; i <= 8; ++i) {
            user.step();
            user.touchMove(1, {300.0 - 28 * i, 333});
        }
        user.touchUp(1);
        user.step(0.5);
    }
    void swipe() {
        beginSwipe();
        endSwipe();
    }
};

TEST_F(TutorialTest, FirstLaunchEndsAtTheStartOfTheMoveOntoTheSixthPage) {
    auto tutorial = makeTutorial(0);
    makeWindow()->setRootViewController(tutorial);
    user.flush();
    // Four full swipes lead from index 0 to index 4, the last page with its own texts; the next
    // swipe heads for index 5.
    for (uint64_t page = 0; page < 4; ++page) {
        EXPECT_EQ(currentPage(*tutorial), page);
        swipe();
    }
    EXPECT_EQ(currentPage(*tutorial), 4u);
    // Reaching the fifth page must not end the tutorial yet, either in the count or in the stored
    // flag.
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(ApplicationData::read()->firstLaunching());

    beginSwipe();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(currentPage(*tutorial), 4u);  // not settled yet
    EXPECT_FALSE(ApplicationData::read()->firstLaunching());
    endSwipe();
    // Finishing the swipe must not run the completion a second time.
    EXPECT_EQ(completions, 1);
}

TEST_F(TutorialTest, FromHelpItPopsItselfAndLeavesTheFlag) {
    auto help = ViewController::make();
    auto nav = NavigationController::make(help);
    makeWindow()->setRootViewController(nav);
    auto tutorial = makeTutorial(1);
    nav->pushViewController(tutorial, false);
    user.step(0.1);
    for (int i = 0; i < 4; ++i) swipe();
    beginSwipe();
    endSwipe();
    // Gives the pop time to finish, on top of the half second endSwipe already waited.
    user.step(0.5);
    EXPECT_EQ(nav->topViewController(), help);
    // makeTutorial did set a completion, so zero shows that opening from help leaves it uncalled.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(ApplicationData::read()->firstLaunching());
}

TEST_F(TutorialTest, PagesShowTheirTextsOverFiveDots) {
    auto tutorial = makeTutorial(0);
    makeWindow()->setRootViewController(tutorial);
    user.flush();
    const char* titles[] = {"手机操控游戏机", "管理游戏机", "多方向的移动选择", "摇一摇回主页", "轻松加入多人游戏"};
    const char* subtitles[] = {"让你的手机变身远程操控助手，智能切换多种游戏操作模式",
                               "便捷的多功能按钮让游戏管理和功能设置更易触达",
                               "触控板上移动和点击操作＝电视端焦点框的移动和点击操作", "摇一摇手机＝电视端随时回主页",
                               "小伙伴下载即可马上加入联机对战"};
    auto dots = tutorial->pageControl();
    EXPECT_EQ(dots->numberOfPages(), 5);
    // There are six pages but five texts: min(5, 4) = 4, so the sixth page is expected to repeat
    // the fifth one's. Index 6 is past the end and gives null.
    for (uint64_t index = 0; index < 6; ++index) {
        auto page = tutorial->viewControllerAtIndex(index);
        // Asking for the view makes the page load it; the labels are held weakly and are read just
        // after.
        page->view();
        EXPECT_EQ(page->titleLabel.lock()->text(), titles[std::min<uint64_t>(index, 4)]) << index;
        EXPECT_EQ(page->subtitleLabel.lock()->text(), subtitles[std::min<uint64_t>(index, 4)]) << index;
    }
    EXPECT_EQ(tutorial->viewControllerAtIndex(6), nullptr);

    for (uint64_t index = 0; index < 4; ++index) {
        auto shown = std::dynamic_pointer_cast<TutorialContentViewController>(
            tutorial->pageViewController()->viewControllers().back());
        // The placeholder lies inside the page, so its bounds are converted to the tutorial's view
        // before being compared with the dots. The dots take its top and height but span the full
        // 375-point width.
        const Rect placeholder = shown->pageControlPlaceholder.lock()->convertRectTo(
            shown->pageControlPlaceholder.lock()->bounds(), tutorial->view());
        EXPECT_EQ(dots->frame().origin.y, placeholder.origin.y) << index;
        EXPECT_EQ(dots->frame().size.height, placeholder.size.height);
        EXPECT_EQ(dots->frame().size.width, 375);
        EXPECT_EQ(dots->currentPage(), static_cast<int64_t>(index));
        swipe();
    }
}

TEST_F(TutorialTest, PageSpacingFollowsTheScreenHeight) {
    struct Case {
        double height;
        uint64_t sourceType;
        TutorialPageConstants expected;
    };
    // The last value depends on the source type as well as the height: 568 points gives 2 from
    // help here, while the layout check below finds 12 for the first launch.
    const Case cases[] = {
        {480, 0, {20, 20, 38, 12}}, {568, 1, {20, 20, 38, 2}}, {667, 0, {20, 20, 80, 62}}, {736, 1, {35, 35, 80, 62}}};
    for (const auto& c : cases) {
        const auto got = TutorialContentViewController::constantsFor(c.height, c.sourceType);
        EXPECT_EQ(got.titleLeading, c.expected.titleLeading) << c.height;
        EXPECT_EQ(got.titleTrailing, c.expected.titleTrailing) << c.height;
        EXPECT_EQ(got.imageViewTop, c.expected.imageViewTop) << c.height;
        EXPECT_EQ(got.pageControlPlaceholderBottom, c.expected.pageControlPlaceholderBottom) << c.height;
    }
    // A page on a 568-point screen lays itself out by them.
    ASSERT_TRUE(Screen::mainScreen()->configure({320, 568}, 2));
    // Made after the screen is configured, so that the page is laid out for the new height.
    auto tutorial = makeTutorial(0);
    makeWindow()->setRootViewController(tutorial);
    user.flush();
    auto page = std::dynamic_pointer_cast<TutorialContentViewController>(
        tutorial->pageViewController()->viewControllers().front());
    EXPECT_EQ(page->imageView.lock()->frame().origin.y, 38);
    const Rect placeholder = page->pageControlPlaceholder.lock()->frame();
    // The placeholder's lower edge should sit at 568 - 12 = 556.
    EXPECT_EQ(placeholder.origin.y + placeholder.size.height, 568 - 12);
}

}  // namespace
}  // namespace quendle
