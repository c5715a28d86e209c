/*
 * Builds the prompt banner and keeps its title and buttons in one row. make() places the card and,
 * for a non-empty title, the title label; buttons arrive through installButton(). Each
 * layoutSubviews() pass drops the row's constraints, derives new ones from the title's presence
 * and the current buttons, and installs them together. The card's own constraints to the prompt
 * come from make() and are not part of that rebuild.
 */
#include "app/AlertKit/RVPromptView.h"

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
// Used at the card's edges and between neighbours: a title with two buttons has four horizontal
// gaps, 80 points in all.
constexpr double kSpacing = 20;
}

std::shared_ptr<RVPromptView> RVPromptView::make(const platform::graphics::Rect& frame, const std::string& title,
                                                 const std::string& /*message*/) {
    auto prompt = View::create<RVPromptView>(frame);
    auto card = prompt->contentView();
    prompt->addSubview(card);
    prompt->contentViewTopLayoutConstraint_ = equal(card, A::Top, prompt, A::Top);
    // The card's height is left to its contents: the prompt's bottom need only lie at or below the
    // card's, so a taller prompt is allowed.
    platform::ui::addConstraints(*prompt, {prompt->contentViewTopLayoutConstraint_,
                                           atLeast(prompt, A::Bottom, card, A::Bottom),
                                           equal(card, A::Leading, prompt, A::Leading),
                                           equal(card, A::Trailing, prompt, A::Trailing)});
    // With an empty title no label enters the card, and layoutSubviews() starts the row with the
    // first button.
    if (!title.empty()) {
        auto label = prompt->titleLabel();
        label->setText(title);
        card->addSubview(label);
        setHorizontalPriorities(*label, 750);
    }
    return prompt;
}

RVPromptView::~RVPromptView() { logKitDealloc("RVPromptView"); }

std::shared_ptr<View> RVPromptView::makeContentView() { return makeLightGreyCard(); }

std::shared_ptr<Label> RVPromptView::makeTitleLabel() {
    return makeKitLabel(Color::clear(), Font::systemFont(kLabelFontSize), TextAlignment::Left, 1);
}

// The prompt shows no message; the label exists only for the skin to style.
std::shared_ptr<Label> RVPromptView::makeMessageLabel() {
    return makeKitLabel(Color::clear(), Font::systemFont(kSmallSystemFontSize), TextAlignment::Center, 0);
}

void RVPromptView::installButton(const std::shared_ptr<Button>& button, size_t index) {
    addButtonToCard(button, Color::clear(), {10, 18, 10, 18});
    // Later buttons hold their natural width more firmly: index 0 gets 750, the same as the title,
    // and index 2 gets 752.
    setHorizontalPriorities(*button, static_cast<float>(750 + index));
}

void RVPromptView::layoutSubviews() {
    RVActionContainerView::layoutSubviews();
    removeContentConstraints();
    auto card = contentView();
    LayoutConstraints out;
    // Tests the superview as well as the pointer, because a title label can exist without having
    // been added to the card.
    bool hasTitle = titleLabel_ && titleLabel_->superview() == card;
    size_t n = actionViews_.size();
    if (hasTitle) {
        out.push_back(equal(titleLabel_, A::Leading, card, A::Leading, kSpacing));
        // With no buttons the title must give the card its height, so it is pinned on all four
        // sides. Otherwise the buttons are pinned to top and bottom, and the title only centres
        // beside them.
        if (n == 0) {
            out.push_back(equal(card, A::Trailing, titleLabel_, A::Trailing, kSpacing));
            out.push_back(equal(titleLabel_, A::Top, card, A::Top, kSpacing));
            out.push_back(equal(card, A::Bottom, titleLabel_, A::Bottom, kSpacing));
        } else {
            out.push_back(equal(titleLabel_, A::CenterY, card, A::CenterY));
        }
    }
    for (size_t i = 0; i < n; ++i) {
        auto& b = actionViews_[i];
        // Relies on actions_ and actionViews_ running in parallel, with button i belonging to
        // action i.
        platform::Console::logFormat("layoutSubviews: %@", actions_[i]->title());
        out.push_back(equal(b, A::Top, card, A::Top, kSpacing));
        out.push_back(equal(card, A::Bottom, b, A::Bottom, kSpacing));
        if (i == 0) {
            if (hasTitle) out.push_back(equal(b, A::Leading, titleLabel_, A::Trailing, kSpacing));
            else out.push_back(equal(b, A::Leading, card, A::Leading, kSpacing));
        } else {
            out.push_back(equal(b, A::Leading, actionViews_[i - 1], A::Trailing, kSpacing));
            // Each button copies its left neighbour's width, so the whole row ends up equally
            // wide.
            out.push_back(equal(b, A::Width, actionViews_[i - 1], A::Width));
        }
        // Closes the chain at the card's right edge; n is at least 1 inside the loop, so n - 1
        // cannot wrap.
        if (i == n - 1) out.push_back(equal(card, A::Trailing, b, A::Trailing, kSpacing));
    }
    installContentConstraints(std::move(out));
}

std::shared_ptr<View> RVPromptView::hitTest(platform::graphics::Point p, const platform::ui::Event* event) {
    auto hit = View::hitTest(p, event);
    // The plain view search may return the prompt or its card; turning those into null lets the
    // touch pass through.
    if (hit.get() == this || hit == contentView_) return nullptr;
    return hit;
}

}  // namespace quendle
