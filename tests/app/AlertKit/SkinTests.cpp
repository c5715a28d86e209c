// The product skin: indicator images, button colours (also on rendered pixels) and the standard
// sheet and prompt.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertView.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"

namespace quendle::testing {
namespace {

using platform::graphics::Color;
using namespace platform::ui::testing;

// Adds pixel sampling to the shared alert fixture, so a test can check the colour that reaches the
// picture and not just the property set on a view.
class SkinTest : public AlertKitTest {
protected:
    // The colour at the centre of the view as drawn (0xRRGGBB of an opaque pixel).
    static uint32_t centreColour(const platform::ui::View& view) {
        auto image = platform::ui::renderView(view);
        auto& bitmap = *image.bitmap();
        // The middle is taken from the bitmap's own size, so it holds whatever scale the renderer
        // used. The mask drops the top eight bits, which lets the result be compared with a plain
        // 0xRRGGBB number.
        return bitmap.pixel(bitmap.width() / 2, bitmap.height() / 2) & 0xFFFFFF;
    }
};

TEST_F(SkinTest, IndicatorTypes) {
    // An empty name means that no picture is expected: -1 lies just below the named types 0 to 5,
    // and 6 and 7 just above. The names are spelled out because type 5 does not share the prefix
    // of the others.
    const std::vector<std::pair<int64_t, std::string>> table = {
        {-1, ""}, {0, "AlertIndicatorWarning"}, {1, "AlertIndicatorConfirmation"}, {2, "AlertIndicatorSuccess"},
        {3, "AlertIndicatorFailure"}, {4, "AlertIndicatorSecurity"}, {5, "MultiplayerIcon"}, {6, ""}, {7, ""}};
    for (auto& [type, name] : table) {
        // All rows run the same checks, so a failure has to say which type it came from.
        SCOPED_TRACE(type);
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(type, "Title", "Message");
        auto image = alert->alertView()->indicatorImageView()->image();
        EXPECT_EQ(image.isNull(), name.empty());
        if (!name.empty()) {
            // The bundle's own picture, as it is drawn.
            EXPECT_EQ(image.name(), name);
            EXPECT_EQ(image.size(), (platform::graphics::Size{50, 50}));
            EXPECT_EQ(image.bitmap(), platform::ui::imageNamed(name).bitmap());
        }
        // Checked outside the condition, because the colours must hold for types without a picture
        // too.
        EXPECT_EQ(alert->contentView()->backgroundColor(), standardAlertColor());
        EXPECT_EQ(alert->titleLabel()->textColor(), Color::whiteColor());
        EXPECT_EQ(alert->messageLabel()->textColor(), Color::whiteColor());
    }
}

TEST_F(SkinTest, GreyOnTheLeftBlueOnTheRightAndTheGreyDarkensWhileHeld) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(1, "Title", "Message");
    addStandardAlertStyledActionWithTitle(*alert, "Cancel", RVAlertActionStyleSecondary);
    addStandardAlertStyledActionWithTitle(*alert, "OK", RVAlertActionStylePrimary);
    // The frames and pixels below are read only after the alert is presented and the pending work
    // flushed.
    alert->presentOnViewController(root_, false);
    user.flush();
    auto buttons = alert->alertView()->actionViews();
    auto grey = buttons[0], blue = buttons[1];
    EXPECT_LT(grey->frame().origin.x, blue->frame().origin.x);
    EXPECT_DOUBLE_EQ(grey->frame().size.width, blue->frame().size.width);
    EXPECT_EQ(grey->currentTitleColor(), Color::whiteColor());
    EXPECT_EQ(centreColour(*grey), 0x575558u);
    // Written by channel: 69, 166 and 204 make 0x45A6CC.
    EXPECT_EQ(centreColour(*blue), (69u << 16) | (166u << 8) | 204u);

    // Touch 1 stays down until the touchUp below, so the highlight and the darker colour are read
    // while the button is held. Each channel drops by about a quarter, for example red from 0x57
    // (87) to 0x42 (66).
    ASSERT_TRUE(user.touchDown(1, ScriptedUser::screenCenter(*grey)));
    EXPECT_TRUE(grey->isHighlighted());
    EXPECT_EQ(centreColour(*grey), 0x423F43u);
    // The finger leaves the button before it lifts, so the release must restore the grey without
    // running the action or closing the alert.
    ASSERT_TRUE(user.touchMove(1, {5, 5}));
    ASSERT_TRUE(user.touchUp(1));
    user.flush();
    EXPECT_EQ(centreColour(*grey), 0x575558u);
    EXPECT_FALSE(alert->isDestinationHidden()) << "lifted outside: no press";
    alert->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(SkinTest, ANoticeWithOneGreyButtonFillsTheWidth) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(0, "Notice", "");
    addStandardAlertStyledActionWithTitle(*alert, "OK", RVAlertActionStyleSecondary);
    alert->presentOnViewController(root_, false);
    user.flush();
    auto button = alert->alertView()->actionViews()[0];
    EXPECT_DOUBLE_EQ(button->frame().size.width, 270);
    // The secondary style stays grey even with no primary button beside it.
    EXPECT_EQ(centreColour(*button), 0x575558u);
    alert->dismissFromPresentingViewControllerAnimated(false);
}

// Nothing is presented here: the checks read properties, not frames or pixels.
TEST_F(SkinTest, StandardSheetAndPrompt) {
    auto sheet = standardActionSheetStyledAlertController();
    EXPECT_EQ(sheet->title(), "");
    EXPECT_EQ(sheet->message(), "");
    EXPECT_EQ(sheet->contentView()->backgroundColor(), colorWithHex(0x1F1D20));
    addStandardActionSheetStyledActionWithTitle(*sheet, "Restart");
    // The new button is expected as the content view's last subview. With any other action count
    // this gives null, the cast keeps it null, and the assertion ends the test before the pointer
    // is used.
    auto button = sheet->actions().size() == 1 ? sheet->contentView()->subviews().back() : nullptr;
    auto sheetButton = std::dynamic_pointer_cast<platform::ui::Button>(button);
    ASSERT_TRUE(sheetButton);
    EXPECT_EQ(sheetButton->contentEdgeInsets(), (platform::graphics::EdgeInsets{16, 16, 16, 16}));
    EXPECT_EQ(sheetButton->titleLabel()->font().pointSize, 17);
    EXPECT_EQ(sheet->actions()[0]->style(), 0);

    auto prompt = standardPromptStyledAlertControllerWithTitle("Copied", "ignored");
    addStandardPromptStyledActionWithTitle(*prompt, "Undo");
    EXPECT_EQ(prompt->contentView()->backgroundColor(), Color::black());
    EXPECT_EQ(prompt->titleLabel()->textColor(), Color::whiteColor());
    EXPECT_EQ(prompt->titleLabel()->font().pointSize, 17);
    // If the last subview is not a button the cast gives null, and the assertion stops the test
    // there.
    auto promptButton = std::dynamic_pointer_cast<platform::ui::Button>(prompt->contentView()->subviews().back());
    ASSERT_TRUE(promptButton);
    EXPECT_EQ(promptButton->backgroundColor(), colorWithHex(0x232223));
    // One point smaller than the prompt's title, which is 17.
    EXPECT_EQ(promptButton->titleLabel()->font().pointSize, 16);
}

}  // namespace
}  // namespace quendle::testing
