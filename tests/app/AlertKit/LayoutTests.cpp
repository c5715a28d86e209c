// Geometry of the four containers on the layout solver, with the fixed text measure.
#include <gtest/gtest.h>

#include "app/AlertKit/RVActionSheetView.h"
#include "app/AlertKit/RVAlertView.h"
#include "app/AlertKit/RVPromptView.h"
#include "platform/ui/Screen.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"

namespace quendle::testing {
namespace {

using platform::graphics::Rect;
using platform::graphics::Size;
using platform::ui::View;

class LayoutTest : public AlertKitTest {
protected:
    // The frame of `v` in `card`'s coordinates.
    static Rect in(const std::shared_ptr<View>& v, const std::shared_ptr<View>& card) {
        // The rectangle starts as the view's own bounds, so nested section containers between the
        // view and the card are accounted for by the conversion.
        return v->convertRectTo(v->bounds(), card);
    }
    static double bottom(const Rect& r) { return r.origin.y + r.size.height; }
    static double right(const Rect& r) { return r.origin.x + r.size.width; }

    // Presents without animation and flushes, so the geometry is final when the helper returns.
    // Buttons are titled by index, "Button 0" first. The caller has to dismiss the controller
    // itself: an alert window still listed at the end fails the fixture's leftover check.
    std::shared_ptr<RVAlertController> shown(int64_t style, std::string title, std::string message, int buttons,
                                             int fields = 0) {
        auto c = RVAlertController::alertControllerWithTitle(std::move(title), std::move(message), style);
        for (int i = 0; i < buttons; ++i) c->addAction(RVAlertAction::actionWithTitle("Button " + std::to_string(i), 0));
        for (int i = 0; i < fields; ++i) c->addTextFieldWithConfigurationHandler(nullptr);
        c->presentOnViewController(root_, false);
        user.flush();
        return c;
    }
};

TEST_F(LayoutTest, TheCardIs270WideAndCentredOnEveryScreenWithItsButtons) {
    // The screen is set before the alert is presented, because each expected position below is
    // derived from its size. A refused size stops the test at once.
    for (Size screen : {Size{320, 480}, Size{320, 568}, Size{375, 667}, Size{414, 736}}) {
        ASSERT_TRUE(platform::ui::Screen::mainScreen()->configure(screen, 2));
        for (int n : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height) + ", " +
                         std::to_string(n) + " button(s)");
            auto c = shown(RVAlertControllerStyleAlert, "Title", "Message", n);
            auto card = c->contentView();
            Rect f = card->convertRectTo(card->bounds(), nullptr);
            EXPECT_DOUBLE_EQ(f.size.width, 270);
            // 135 is half of the fixed width. On a 320-point screen the card starts at 25 and its
            // centre is 25 + 135 = 160.
            EXPECT_DOUBLE_EQ(f.origin.x + 135, screen.width / 2);
            // The height follows from the text and the buttons, so the vertical centre may be off
            // by up to half a point, while the horizontal one is exact.
            EXPECT_NEAR(f.origin.y + f.size.height / 2, screen.height / 2, 0.5);
            auto buttons = c->alertView()->actionViews();
            // With one button, first and last are the same view, so the check on the card's lower
            // edge holds for each count.
            Rect first = in(buttons[0], card), last = in(buttons[n - 1], card);
            EXPECT_DOUBLE_EQ(bottom(last), f.size.height) << "the buttons end the card";
            if (n == 1) {
                EXPECT_DOUBLE_EQ(first.size.width, 270);
            }
            // Two buttons share one row without a gap: 135 + 135 fills the 270 points.
            if (n == 2) {
                EXPECT_DOUBLE_EQ(first.size.width, 135);
                EXPECT_DOUBLE_EQ(last.origin.x, 135);
                EXPECT_DOUBLE_EQ(last.origin.y, first.origin.y);
            }
            // From three buttons on the row turns into a column of full-width buttons, 4 points
            // apart and equally high.
            if (n == 3) {
                Rect second = in(buttons[1], card);
                EXPECT_DOUBLE_EQ(first.size.width, 270);
                EXPECT_DOUBLE_EQ(second.origin.y, bottom(first) + 4);
                EXPECT_DOUBLE_EQ(last.origin.y, bottom(second) + 4);
                EXPECT_DOUBLE_EQ(second.size.height, first.size.height);
            }
            c->dismissFromPresentingViewControllerAnimated(false);
        }
    }
}

TEST_F(LayoutTest, TitleAndMessageAre10ApartOnlyWhenBothAreThere) {
    struct Row {
        const char* title;
        const char* message;
        double gap;
    };
    // An empty label stays in the card at zero height and gives up the gap as well. With only a
    // message, the title ends where it starts, at 20, and the message starts there too.
    for (auto row : {Row{"Title", "Message", 10}, Row{"", "Message", 0}, Row{"Title", "", 0}}) {
        auto c = shown(RVAlertControllerStyleAlert, row.title, row.message, 1);
        auto section = c->alertView()->textContainerView();
        Rect title = in(c->titleLabel(), section), message = in(c->messageLabel(), section);
        EXPECT_DOUBLE_EQ(title.origin.y, 20);
        // With both texts, the 14-point title is 17.5 high, rounded up to 18, so it ends at 38 and
        // the message starts at 48.
        EXPECT_DOUBLE_EQ(message.origin.y - bottom(title), row.gap) << row.title << "/" << row.message;
        EXPECT_DOUBLE_EQ(title.origin.x, 16);
        // 16 points on each side leave 238, the line width on which the wrapping test below bases
        // its counts.
        EXPECT_DOUBLE_EQ(title.size.width, 270 - 32);
        EXPECT_DOUBLE_EQ(section->bounds().size.height, bottom(message) + 20);
        c->dismissFromPresentingViewControllerAnimated(false);
    }
}

TEST_F(LayoutTest, LongTitleAndMessageWrapAndTheCardGrowsToHoldEveryLine) {
    // 14-point bold title: 7 points a character, 34 to a 238-point line; 12-point message: 6 points,
    // 39 to a line.
    struct Row {
        std::string title, message;
        int titleLines, messageLines;
    };
    const std::string shortTitle = "Rename", shortMessage = "Enter a name";
    // 50 title characters need 350 points, which is 1.47 lines of 238 and so 2; 80 need 560, or
    // 2.35 lines, and so 3. 60 message characters need 360, or 1.51 lines, and so 2.
    const std::string twoLineTitle(50, 'T'), threeLineTitle(80, 'T'), twoLineMessage(60, 'm');
    for (const auto& row : {Row{twoLineTitle, "", 2, 0}, Row{threeLineTitle, shortMessage, 3, 1},
                            Row{shortTitle, twoLineMessage, 1, 2}, Row{twoLineTitle, twoLineMessage, 2, 2}}) {
        SCOPED_TRACE(std::to_string(row.title.size()) + "-character title, " + std::to_string(row.message.size()) +
                     "-character message");
        auto c = shown(RVAlertControllerStyleAlert, row.title, row.message, 2);
        auto section = c->alertView()->textContainerView();
        auto card = c->contentView();
        // Holds the lower edge of the previous label, so that the next one has to start at or
        // below it.
        double before = 0;
        for (auto [label, lines] :
             {std::pair{c->titleLabel(), row.titleLines}, std::pair{c->messageLabel(), row.messageLines}}) {
            Rect f = in(label, section);
            EXPECT_DOUBLE_EQ(f.size.width, 238);
            // The text is laid out in the bounds the solver gave the label. A frame that is too
            // low for its text would show up here as fewer lines or as truncation.
            auto shown = label->layoutInBounds();
            EXPECT_EQ(shown.lineCount, lines) << label->text();
            EXPECT_FALSE(shown.truncated) << label->text();
            // Heights are rounded up to whole points: three title lines take 52.5 and get 53, two
            // message lines take exactly 30, and an empty message takes 0.
            EXPECT_DOUBLE_EQ(f.size.height, std::ceil(lines * label->font().pointSize * 1.25)) << label->text();
            EXPECT_GE(f.origin.y, before) << "the labels do not overlap";
            before = bottom(f);
        }
        Rect message = in(c->messageLabel(), section);
        EXPECT_DOUBLE_EQ(section->bounds().size.height, bottom(message) + 20);
        // Two buttons lie side by side, so the first one stands for the whole row.
        Rect buttons = in(c->alertView()->actionViews()[0], card);
        EXPECT_DOUBLE_EQ(buttons.origin.y, bottom(in(section, card)));
        EXPECT_DOUBLE_EQ(bottom(buttons), card->bounds().size.height) << "the buttons end the card";
        c->dismissFromPresentingViewControllerAnimated(false);
    }
}

TEST_F(LayoutTest, FieldsStack2Point5ApartInset20And10AboveTheButtons) {
    auto c = shown(RVAlertControllerStyleAlert, "Title", "Message", 2, 2);
    auto card = c->contentView();
    auto fields = c->textFields();
    Rect a = in(fields[0], card), b = in(fields[1], card);
    Rect button = in(c->alertView()->actionViews()[0], card);
    EXPECT_DOUBLE_EQ(b.origin.y, bottom(a) + 2.5);
    EXPECT_DOUBLE_EQ(a.size.height, b.size.height);
    EXPECT_DOUBLE_EQ(a.origin.x, 20);
    // The fields are inset 20 on both sides of the 270-point card, which puts their right edge at
    // 250.
    EXPECT_DOUBLE_EQ(right(a), 250);
    EXPECT_DOUBLE_EQ(button.origin.y, bottom(b) + 10);

    auto view = c->alertView();
    // The view's own tally and the constraints really installed on the three sections are both
    // recorded. A layout pass that added its constraints again without removing the old ones would
    // raise at least one of the two.
    size_t count = view->sectionConstraintCount();
    size_t installed = platform::ui::constraints(*view->textContainerView()).size() +
                       platform::ui::constraints(*view->textFieldContainerView()).size() +
                       platform::ui::constraints(*view->actionViewContainerView()).size();
    for (int pass = 0; pass < 5; ++pass) {
        // Each round marks the view first, since layoutIfNeeded has work to do only when a layout
        // is pending.
        view->setNeedsLayout();
        view->layoutIfNeeded();
    }
    EXPECT_EQ(view->sectionConstraintCount(), count);
    EXPECT_EQ(platform::ui::constraints(*view->textContainerView()).size() +
                  platform::ui::constraints(*view->textFieldContainerView()).size() +
                  platform::ui::constraints(*view->actionViewContainerView()).size(),
              installed);
    EXPECT_DOUBLE_EQ(in(fields[1], card).origin.y, b.origin.y);
    c->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(LayoutTest, ATitleChangeShowsOnTheNextPassExceptInAPrompt) {
    for (int64_t style : {0, 1, 2, 3}) {
        auto c = shown(style, "Before", "Message", 1);
        c->setTitle("After");
        // Setting the title does not by itself have to change the label; the text is expected
        // after a layout pass. Both the controller's view and the container are marked, so the
        // pass reaches them whichever one hands the title on.
        c->view()->setNeedsLayout();
        c->containerView()->setNeedsLayout();
        user.flush();
        EXPECT_EQ(c->titleLabel()->text(), style == RVAlertControllerStylePrompt ? "Before" : "After") << style;
        c->dismissFromPresentingViewControllerAnimated(false);
    }
}

TEST_F(LayoutTest, SheetLayoutTable) {
    // No title and no message: a column flush with the bottom edge, the first button at the card's top.
    auto sheet = shown(RVAlertControllerStyleActionSheet, "", "", 3);
    auto card = sheet->contentView();
    Rect cardInScreen = card->convertRectTo(card->bounds(), nullptr);
    // The test sets no screen size of its own and counts on 375 by 667.
    EXPECT_DOUBLE_EQ(bottom(cardInScreen), 667);
    EXPECT_DOUBLE_EQ(cardInScreen.size.width, 375);
    auto buttons = sheet->actionSheetView()->actionViews();
    EXPECT_DOUBLE_EQ(in(buttons[0], card).origin.y, 0);
    EXPECT_DOUBLE_EQ(in(buttons[1], card).origin.y, bottom(in(buttons[0], card)) + 4);
    EXPECT_DOUBLE_EQ(bottom(in(buttons[2], card)), card->bounds().size.height);
    EXPECT_DOUBLE_EQ(in(buttons[1], card).size.width, 375);
    // Unlike the alert card, a sheet leaves an empty title out of the view tree altogether, so the
    // label has no frame to measure here.
    EXPECT_EQ(sheet->titleLabel()->superview(), nullptr);
    // The first and the last button must log equally many layout passes, so no position in the
    // column costs extra ones.
    EXPECT_EQ(count("layoutSubviews: Button 0"), count("layoutSubviews: Button 2"));
    sheet->dismissFromPresentingViewControllerAnimated(false);

    // A message and no title: 4 below the card's top and 4 above the first button.
    auto withMessage = shown(RVAlertControllerStyleActionSheet, "", "Choose", 1);
    card = withMessage->contentView();
    Rect message = in(withMessage->messageLabel(), card);
    EXPECT_DOUBLE_EQ(message.origin.y, 4);
    EXPECT_DOUBLE_EQ(in(withMessage->actionSheetView()->actionViews()[0], card).origin.y, bottom(message) + 4);
    withMessage->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(LayoutTest, PromptLayoutTable) {
    auto banner = shown(RVAlertControllerStylePrompt, "Saved", "", 0);
    auto card = banner->contentView();
    Rect cardInScreen = card->convertRectTo(card->bounds(), nullptr);
    Rect title = in(banner->titleLabel(), card);
    EXPECT_DOUBLE_EQ(cardInScreen.origin.y, 0);
    EXPECT_DOUBLE_EQ(cardInScreen.size.width, 375);
    EXPECT_DOUBLE_EQ(title.origin.x, 20);
    EXPECT_DOUBLE_EQ(right(title), 355);
    EXPECT_DOUBLE_EQ(title.origin.y, 20);
    // The banner's height comes from the title alone, with 20 points above and below it.
    EXPECT_DOUBLE_EQ(card->bounds().size.height, bottom(title) + 20);
    EXPECT_EQ(banner->messageLabel()->superview(), nullptr) << "a prompt shows no message";
    banner->dismissFromPresentingViewControllerAnimated(false);

    auto asking = shown(RVAlertControllerStylePrompt, "Retry?", "", 2);
    card = asking->contentView();
    title = in(asking->titleLabel(), card);
    auto buttons = asking->promptView()->actionViews();
    Rect a = in(buttons[0], card), b = in(buttons[1], card);
    EXPECT_DOUBLE_EQ(title.origin.x, 20);
    // With buttons present the title is centred on the card's height, and the tolerance only
    // absorbs floating-point rounding.
    EXPECT_NEAR(title.origin.y + title.size.height / 2, card->bounds().size.height / 2, 1e-9);
    EXPECT_DOUBLE_EQ(a.origin.x, right(title) + 20);
    EXPECT_DOUBLE_EQ(b.origin.x, right(a) + 20);
    EXPECT_DOUBLE_EQ(a.size.width, b.size.width);
    // The row is 20, title, 20, button, 20, button, 20. On 375 points the four gaps take 80, which
    // leaves 295 for the title and the two equal buttons.
    EXPECT_DOUBLE_EQ(right(b), 355);
    EXPECT_DOUBLE_EQ(a.origin.y, 20);
    asking->dismissFromPresentingViewControllerAnimated(false);
}

TEST_F(LayoutTest, PanelSitsBetween64PointMarginsWithItsButtonsInARow) {
    auto panel = shown(RVAlertControllerStyleProgressHUD, "Working", "Please wait", 2);
    auto card = panel->contentView();
    Rect f = card->convertRectTo(card->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(f.origin.x, 64);
    // 64 points on each side of a 375-point screen leave 247, so the panel's width follows the
    // screen, unlike the alert's fixed 270.
    EXPECT_DOUBLE_EQ(f.size.width, 375 - 128);
    EXPECT_NEAR(f.origin.y + f.size.height / 2, 667.0 / 2, 0.5);
    Rect title = in(panel->titleLabel(), card), message = in(panel->messageLabel(), card);
    auto buttons = panel->progressHUDView()->actionViews();
    Rect a = in(buttons[0], card), b = in(buttons[1], card);
    EXPECT_DOUBLE_EQ(title.origin.y, 15);
    EXPECT_DOUBLE_EQ(message.origin.y, bottom(title) + 7.5);
    EXPECT_DOUBLE_EQ(b.origin.y, bottom(message) + 15);
    // Equal tops and equal widths make the two buttons a row, so either one can serve to check the
    // distance to the message and the lower edge.
    EXPECT_DOUBLE_EQ(a.origin.y, b.origin.y);
    EXPECT_DOUBLE_EQ(a.size.width, b.size.width);
    EXPECT_DOUBLE_EQ(bottom(b), f.size.height);
    panel->dismissFromPresentingViewControllerAnimated(false);
}

}  // namespace
}  // namespace quendle::testing
