// The SDK's notice: layout of picture and text on the plate, opacity styling, and the
// present-hold-fade cycle on the virtual clock (with an interruption), and the delayed block.
#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/lumo/KavrinOpenApi/UINotifyView.h"

namespace lumotest {
namespace {

using lumo::UINotifyView;
using platform::graphics::Rect;

// Makes a picture of side by side pixels. The notice shows the 40-pixel one in a 20 by 20 frame,
// so the frames expected below do not follow the bitmap's own size.
platform::graphics::Image square(int side) {
    return platform::graphics::Image(*platform::graphics::Bitmap::make(side, side, platform::graphics::PixelFormat::Rgba));
}

class NoticeTest : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override { window = makeWindow(); }
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(NoticeTest, PictureAndTextAreCentredTogetherOnThePlate) {
    auto textOnly = UINotifyView::notifyViewWithImage(std::nullopt, std::string("设置成功"));
    EXPECT_EQ(textOnly->frame(), (Rect{0, 0, 280, 45}));
    // The text's width depends on the font, so it is read from the label and the other
    // expectations are built on it. With t = 60 the text would start at (280 - 60) / 2 = 110.
    const double t = textOnly->textLabel()->frame().size.width;
    EXPECT_GT(t, 0);
    EXPECT_EQ(textOnly->textLabel()->frame(), (Rect{(280 - t) / 2, 0, t, 45}));

    auto both = UINotifyView::notifyViewWithImage(square(40), std::string("设置成功"));
    // Picture and text form one block of 20 + t. With t = 60 it starts at (280 - 80) / 2 = 100 and
    // the text at 120, with no gap between them. The picture's 12.5 is (45 - 20) / 2.
    EXPECT_EQ(both->imageView()->frame(), (Rect{(280 - 20 - t) / 2, 12.5, 20, 20}));
    EXPECT_EQ(both->textLabel()->frame().origin.x, (280 - 20 - t) / 2 + 20);

    // A text wider than the plate overflows it on both sides; it never wraps.
    auto wide = UINotifyView::notifyViewWithImage(std::nullopt, std::string(80, 'W'));
    // The same centring sum, (280 - t) / 2, turns negative as soon as t passes 280.
    EXPECT_LT(wide->textLabel()->frame().origin.x, 0);
    EXPECT_EQ(wide->textLabel()->frame().size.height, 45);
}

TEST_F(NoticeTest, OpacityStylesPlateAndContent) {
    auto notice = UINotifyView::notifyViewWithImage(square(40), std::string("x"));
    EXPECT_EQ(notice->currentOpacity(), 0);
    EXPECT_EQ(notice->textLabel()->alpha(), 0);
    // The given opacity goes to the plate's colour alone. The picture and text go to full alpha,
    // so a faint plate still carries readable content.
    notice->setCurrentOpacity(0.3);
    EXPECT_EQ(notice->imageView()->alpha(), 1);
    EXPECT_EQ(notice->textLabel()->alpha(), 1);
    EXPECT_EQ(notice->backgroundView()->backgroundColor()->alpha, 0.3);
    EXPECT_EQ(notice->roundness(), 10);
    EXPECT_EQ(notice->destinationOpacity(), 0.75);
}

TEST_F(NoticeTest, CycleShowsHoldsFadesAndCompletes) {
    auto notice = UINotifyView::notifyViewWithImage(std::nullopt, std::string("设置成功"));
    window->addSubview(notice);
    int completions = 0;
    const double start = platform::Clock::mediaTime();
    // A hold of 1.0 s between two fades of 0.5 s: in until 0.5 s, held until 1.5 s, out until 2.0
    // s. The checks at 1.4 s and 1.7 s fall on either side of the hold's end.
    notice->presentWithDuration(1.0, 0.5, window, [&] { ++completions; });
    EXPECT_TRUE(notice->isAnimating());
    env.advance(0.5);
    EXPECT_EQ(notice->currentOpacity(), 0.75);
    env.advance(0.9);  // 1.4 s: held
    EXPECT_EQ(notice->textLabel()->presentationAlpha(), 1);
    env.advance(0.3);  // 1.7 s: fading
    // This is 0.2 s into the fade-out. Asking only for less than 1 keeps the test free of the
    // animation's curve.
    EXPECT_LT(notice->textLabel()->presentationAlphaAt(platform::Clock::mediaTime()), 1);
    EXPECT_TRUE(notice->isAnimating());
    env.advance(0.3);  // 2.0 s: gone
    env.runPending();
    // The steps 0.5, 0.9, 0.3 and 0.3 do not add up exactly in floating point, hence the
    // tolerance.
    EXPECT_NEAR(platform::Clock::mediaTime() - start, 2.0, 1e-9);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(notice->isAnimating());
    EXPECT_EQ(notice->currentOpacity(), 0);
    EXPECT_EQ(notice->superview(), window) << "the owner removes it";

    // A null completion ends the cycle all the same.
    notice->presentWithDuration(1.0, 0.5, window, nullptr);
    // One step covers the whole second cycle, which also shows that a finished notice can be
    // presented again.
    env.advance(2.0);
    env.runPending();
    EXPECT_FALSE(notice->isAnimating());
}

TEST_F(NoticeTest, AnInterruptedFadeInStopsTheCycleStillAnimating) {
    auto notice = UINotifyView::notifyViewWithImage(std::nullopt, std::string("x"));
    window->addSubview(notice);
    int completions = 0;
    notice->presentWithDuration(1.0, 0.5, window, [&] { ++completions; });
    env.advance(0.2);
    // The hold and the fade-out follow only from a fade-in that finished. Cutting it at 0.2 s of
    // 0.5 s leaves nothing to call the completion or clear the animating flag, even 3 s later.
    notice->textLabel()->layer()->removeAllAnimations();
    env.advance(3.0);
    env.runPending();
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(notice->isAnimating());
}

TEST_F(NoticeTest, DelayedBlockRunsOnALaterTurn) {
    std::vector<std::string> order;
    // A delay of zero still queues the block instead of calling it in place, so "now" comes first.
    // The blocks hold the vector by reference, so both must run before the test returns.
    lumo::performBlockAfterDelay([&] { order.push_back("zero"); }, 0);
    lumo::performBlockAfterDelay([&] { order.push_back("half"); }, 0.5);
    order.push_back("now");
    env.runPending();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "zero"}));
    env.advance(0.5);
    env.runPending();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "zero", "half"}));
}

}  // namespace
}  // namespace lumotest
