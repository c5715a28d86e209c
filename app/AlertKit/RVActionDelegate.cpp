/*
 * Turns actions into buttons for a container view and carries a press back to the action's
 * handler. A button's tag is its position in actions_, so that list and actionViews_ must grow
 * together and keep their order. A press reads the tag, asks the controller to dismiss itself and
 * runs the handler from the dismissal's completion. The card and labels are made on first use
 * through virtual factories, and a subclass's layout pass swaps the card's constraints with the
 * remove and install pair.
 */
#include "app/AlertKit/RVActionDelegate.h"

#include "app/AlertKit/RVAlertController.h"
#include "platform/console/Console.h"

namespace quendle {

using platform::Console;
using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Button;
using platform::ui::ButtonType;
using platform::ui::Control;
using platform::ui::ControlEvents;
using platform::ui::Label;

Color dimmingColor() { return Color::rgba(21 / 255.0, 18 / 255.0, 23 / 255.0, 0.7); }

std::shared_ptr<Label> makeKitLabel(std::optional<Color> background, const Font& font,
                                    platform::graphics::TextAlignment alignment, int lines) {
    auto label = Label::make();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setBackgroundColor(background);
    label->setTextColor(Color::black());
    label->setFont(font);
    label->setTextAlignment(alignment);
    label->setNumberOfLines(lines);
    return label;
}

std::shared_ptr<platform::ui::View> RVActionContainerView::makeContentView() {
    auto card = View::make();
    card->setTranslatesAutoresizingMaskIntoConstraints(false);
    return card;
}

std::shared_ptr<platform::ui::View> RVActionContainerView::makeLightGreyCard() {
    // The qualified name calls the base version directly. RVProgressHUDView overrides
    // makeContentView to call this method, so a virtual call here would recurse without end.
    auto card = RVActionContainerView::makeContentView();
    card->setBackgroundColor(Color::white(2.0 / 3.0));
    return card;
}

void RVActionContainerView::addButtonToCard(const std::shared_ptr<Button>& button, std::optional<Color> background,
                                            platform::graphics::EdgeInsets insets) {
    button->setBackgroundColor(background);
    button->setContentEdgeInsets(insets);
    contentView()->addSubview(button);
}

std::shared_ptr<platform::ui::View> RVActionContainerView::contentView() {
    // Made here and not in the constructor, where a virtual call would not yet reach the
    // subclass's makeContentView.
    if (!contentView_) contentView_ = makeContentView();
    return contentView_;
}

std::shared_ptr<Label> RVActionContainerView::titleLabel() {
    if (!titleLabel_) titleLabel_ = makeTitleLabel();
    return titleLabel_;
}

std::shared_ptr<Label> RVActionContainerView::messageLabel() {
    if (!messageLabel_) messageLabel_ = makeMessageLabel();
    return messageLabel_;
}

std::string RVActionContainerView::controllerTitle() const {
    auto controller = alertController();
    return controller ? controller->title() : std::string();
}

std::string RVActionContainerView::controllerMessage() const {
    auto controller = alertController();
    return controller ? controller->message() : std::string();
}

void RVActionContainerView::removeContentConstraints() {
    // On the first pass the list is empty. Installing without this step would leave the old
    // constraints on the card with no record of them.
    platform::ui::removeConstraints(*contentView(), contentConstraints_);
    contentConstraints_.clear();
}

void RVActionContainerView::installContentConstraints(platform::ui::LayoutConstraints list) {
    contentConstraints_ = std::move(list);
    platform::ui::addConstraints(*contentView(), contentConstraints_);
}

void RVActionContainerView::addAction(const std::shared_ptr<RVAlertAction>& action,
                                      RVButtonConfiguration configuration) {
    if (!action) return;
    // Read before the push, so the first action gets tag 0 and the second tag 1. A null action has
    // already returned and uses up no index.
    size_t index = actions_.size();
    actions_.push_back(action);
    Console::logFormat("addAction: %@", action->title());
    auto button = Button::make(ButtonType::Custom);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->titleLabel()->setFont(Font::systemFont(kButtonFontSize));
    button->setTag(static_cast<int64_t>(index));
    button->setTitle(action->title());
    button->setTitleColor(tintColor());
    // Weak, because the view owns the button through actionViews_ and a strong capture in the
    // button's target would keep both alive.
    std::weak_ptr<RVActionContainerView> weak =
        std::static_pointer_cast<RVActionContainerView>(shared_from_this());
    button->addTarget(shared_from_this(),
                      [weak](Control& sender, const platform::ui::Event*) {
                          if (auto self = weak.lock()) self->action(sender);
                      },
                      ControlEvents::TouchUpInside);
    installButton(button, index);
    actionViews_.push_back(button);
    // Runs last, so what the caller sets replaces the defaults from above and from installButton.
    if (configuration) configuration(button);
}

void RVActionContainerView::action(Control& sender) {
    int64_t tag = sender.tag();
    if (tag < 0 || static_cast<size_t>(tag) >= actions_.size()) {
        Console::logFormat("action: no action at tag %ld of %lu", static_cast<long>(tag),
                           static_cast<unsigned long>(actions_.size()));
        return;
    }
    auto action = actions_[static_cast<size_t>(tag)];
    Console::logFormat("action: %@", action->title());
    auto controller = alertController();
    if (!controller) return;
    std::weak_ptr<RVActionContainerView> weakView =
        std::static_pointer_cast<RVActionContainerView>(shared_from_this());
    std::weak_ptr<RVAlertAction> weakAction = action;
    // Both are held weakly: if the view is freed before the completion runs, the handler is
    // skipped. The handler is read only then, and the controller passed to it is null if it has
    // gone by that time.
    controller->dismissFromPresentingViewControllerAnimated(true, [weakView, weakAction] {
        auto view = weakView.lock();
        auto action = weakAction.lock();
        if (!view || !action || !action->handler()) return;
        action->handler()(view->alertController(), action);
    });
}

}  // namespace quendle
