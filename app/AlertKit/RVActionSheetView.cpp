/*
 * Stacks an optional title, an optional message and a set of buttons on a card, for a sheet on the
 * bottom edge and for a centred panel. The make functions tie the card to its container once. The
 * card's inner constraints are rebuilt at each layout pass: the controller's current text goes to
 * stackContent, which puts the labels on or off the card and returns a new list. When there is
 * content, the constraints run from the card's top to its bottom, so the content determines the
 * card's height.
 */
#include "app/AlertKit/RVActionSheetView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "platform/console/Console.h"

namespace quendle {

using platform::graphics::Color;
using platform::graphics::Font;
using platform::graphics::TextAlignment;
using platform::ui::Button;
using platform::ui::Label;
using A = platform::ui::LayoutAttribute;

namespace {
// Puts the label on the card with `text`, or takes it off when the text is empty. Returns whether
// it is on the card.
bool placeLabel(const std::shared_ptr<View>& card, const std::shared_ptr<Label>& label, const std::string& text) {
    if (text.empty()) {
        if (label->superview()) label->removeFromSuperview();
        return false;
    }
    // Layout passes repeat, so a label already on the card only has its text refreshed.
    if (label->superview() != card) card->addSubview(label);
    label->setText(text);
    return true;
}
}  // namespace

LayoutConstraints stackContent(const std::shared_ptr<View>& card, const std::shared_ptr<Label>& title,
                               const std::shared_ptr<Label>& message, const std::string& titleText,
                               const std::string& messageText, const std::vector<std::shared_ptr<Button>>& buttons,
                               const std::vector<std::shared_ptr<RVAlertAction>>& actions, const RVStackGaps& gaps) {
    LayoutConstraints out;
    size_t n = buttons.size();
    // With rowForFewButtons set, one or two buttons share a row and three or more form a column;
    // without it even a single button takes the column branch.
    bool row = gaps.rowForFewButtons && n > 0 && n <= 2;
    // Counts from n - 1 down to 0. Testing before the decrement ends the loop at 0 despite the
    // unsigned index, and with no buttons the body does not run.
    for (size_t k = n; k-- > 0;) {
        auto& b = buttons[k];
        // The two lists are separate arguments, so a button beyond the end of actions logs an
        // empty title instead of reading out of range.
        platform::Console::logFormat("layoutSubviews: %@", k < actions.size() ? actions[k]->title() : std::string());
        if (row) {
            out.push_back(equal(b, A::Bottom, card, A::Bottom));
            if (k == 0) out.push_back(equal(b, A::Leading, card, A::Leading));
            if (k > 0) {
                out.push_back(equal(b, A::Top, buttons[k - 1], A::Top));
                out.push_back(equal(b, A::Leading, buttons[k - 1], A::Trailing));
                // Equal widths with the outer edges on the card split it evenly: two buttons on a
                // 300-point card get 150 each. A lone button meets both edge conditions and fills
                // the card.
                out.push_back(equal(b, A::Width, buttons[k - 1], A::Width));
            }
            if (k == n - 1) out.push_back(equal(b, A::Trailing, card, A::Trailing));
            continue;
        }
        out.push_back(equal(b, A::Leading, card, A::Leading));
        out.push_back(equal(b, A::Trailing, card, A::Trailing));
        if (k + 1 < n) {
            // The gap between stacked buttons is a fixed 4 points and does not come from gaps.
            // Only the last button is tied to the card's bottom; the others hang above it through
            // this link.
            out.push_back(equal(buttons[k + 1], A::Top, b, A::Bottom, 4));
        } else {
            out.push_back(equal(card, A::Bottom, b, A::Bottom));
        }
    }
    // The button whose top meets the text above: the first of a column, the last of a row.
    std::shared_ptr<View> topButton = n == 0 ? nullptr : (row ? buttons.back() : buttons.front());

    // The message is placed before the title because the title's lower link depends on whether
    // there is a message.
    bool hasMessage = placeLabel(card, message, messageText);
    if (hasMessage) {
        out.push_back(equal(message, A::Leading, card, A::Leading));
        out.push_back(equal(message, A::Trailing, card, A::Trailing));
        if (topButton) out.push_back(equal(topButton, A::Top, message, A::Bottom, gaps.textToButtons));
        else out.push_back(equal(card, A::Bottom, message, A::Bottom));
    }
    bool hasTitle = placeLabel(card, title, titleText);
    if (hasTitle) {
        out.push_back(equal(title, A::Leading, card, A::Leading));
        out.push_back(equal(title, A::Trailing, card, A::Trailing));
        // The title links to the nearest thing below it: the message, else the buttons, else the
        // card's bottom.
        if (hasMessage) out.push_back(equal(message, A::Top, title, A::Bottom, gaps.titleToMessage));
        else if (topButton) out.push_back(equal(topButton, A::Top, title, A::Bottom, gaps.textToButtons));
        else out.push_back(equal(card, A::Bottom, title, A::Bottom));
    }
    if (hasTitle) {
        // Only the topmost item is tied to the card's top, and it gets a priority against being
        // squeezed: 752 for a title, 751 for a message, 750 for a button. Nothing here resets
        // these, so a message once given 751 keeps it when a title appears, still below the
        // title's 752.
        platform::ui::setContentCompressionResistancePriority(*title, 752, platform::ui::LayoutAxis::Vertical);
        out.push_back(equal(title, A::Top, card, A::Top, gaps.aboveText));
    } else if (hasMessage) {
        platform::ui::setContentCompressionResistancePriority(*message, 751, platform::ui::LayoutAxis::Vertical);
        out.push_back(equal(message, A::Top, card, A::Top, gaps.aboveText));
    } else if (topButton) {
        platform::ui::setContentCompressionResistancePriority(*topButton, 750, platform::ui::LayoutAxis::Vertical);
        // There is no gap here, as aboveText applies to text only. With no content at all the list
        // stays empty.
        out.push_back(equal(topButton, A::Top, card, A::Top));
    }
    return out;
}

// ---------------------------------------------------------------- action sheet

std::shared_ptr<RVActionSheetView> RVActionSheetView::make(const platform::graphics::Rect& frame,
                                                           const std::string& /*title*/,
                                                           const std::string& /*message*/) {
    auto sheet = View::create<RVActionSheetView>(frame);
    auto card = sheet->contentView();
    card->setBackgroundColor(Color::clear());
    sheet->addSubview(card);
    // No top constraint is set, so the card's height comes from its content. The card must already
    // be a subview, since constraints need views in one hierarchy.
    platform::ui::addConstraints(*sheet, {equal(card, A::Leading, sheet, A::Leading),
                                          equal(card, A::Trailing, sheet, A::Trailing),
                                          equal(sheet, A::Bottom, card, A::Bottom)});
    return sheet;
}

RVActionSheetView::~RVActionSheetView() { logKitDealloc("RVActionSheetView"); }

std::shared_ptr<Label> RVActionSheetView::makeTitleLabel() {
    return makeKitLabel(Color::whiteColor(), Font::boldSystemFont(kSystemFontSize), TextAlignment::Center, 1);
}

std::shared_ptr<Label> RVActionSheetView::makeMessageLabel() {
    return makeKitLabel(Color::whiteColor(), Font::systemFont(kSmallSystemFontSize), TextAlignment::Center, 0);
}

void RVActionSheetView::installButton(const std::shared_ptr<Button>& button, size_t /*index*/) {
    addButtonToCard(button, Color::whiteColor(), {16, 16, 16, 16});
}

void RVActionSheetView::layoutSubviews() {
    RVActionContainerView::layoutSubviews();
    // The old constraints go first because stackContent may take a label they refer to off the
    // card. RVStackGaps{} means 4 points above and below the text, none between title and message,
    // and a column.
    removeContentConstraints();
    installContentConstraints(stackContent(contentView(), titleLabel(), messageLabel(), controllerTitle(),
                                           controllerMessage(), actionViews_, actions_, RVStackGaps{}));
}

// ---------------------------------------------------------------- progress panel

std::shared_ptr<RVProgressHUDView> RVProgressHUDView::make(const platform::graphics::Rect& frame,
                                                           const std::string& /*title*/,
                                                           const std::string& /*message*/) {
    auto panel = View::create<RVProgressHUDView>(frame);
    auto card = panel->contentView();
    panel->addSubview(card);
    // The side margins are exact, while those above and below may grow: in a 320 by 480 panel the
    // card is 192 wide and at most 352 high.
    platform::ui::addConstraints(*panel, {atLeast(card, A::Top, panel, A::Top, 64),
                                          atLeast(panel, A::Bottom, card, A::Bottom, 64),
                                          equal(card, A::CenterY, panel, A::CenterY),
                                          equal(card, A::Leading, panel, A::Leading, 64),
                                          equal(panel, A::Trailing, card, A::Trailing, 64)});
    return panel;
}

RVProgressHUDView::~RVProgressHUDView() { logKitDealloc("RVProgressHUDView"); }

std::shared_ptr<View> RVProgressHUDView::makeContentView() { return makeLightGreyCard(); }

std::shared_ptr<Label> RVProgressHUDView::makeTitleLabel() {
    return makeKitLabel(Color::clear(), Font::boldSystemFont(kSystemFontSize), TextAlignment::Center, 1);
}

std::shared_ptr<Label> RVProgressHUDView::makeMessageLabel() {
    return makeKitLabel(Color::clear(), Font::systemFont(kSmallSystemFontSize), TextAlignment::Center, 0);
}

void RVProgressHUDView::installButton(const std::shared_ptr<Button>& button, size_t /*index*/) {
    addButtonToCard(button, Color::clear(), {10, 18, 10, 18});
}

void RVProgressHUDView::layoutSubviews() {
    RVActionContainerView::layoutSubviews();
    removeContentConstraints();
    // With a title, a message and two buttons this gives 15 points, title, 7.5, message, 15, then
    // one row down to the card's bottom edge.
    installContentConstraints(stackContent(contentView(), titleLabel(), messageLabel(), controllerTitle(),
                                           controllerMessage(), actionViews_, actions_,
                                           RVStackGaps{15, 7.5, 15, true}));
}

}  // namespace quendle
