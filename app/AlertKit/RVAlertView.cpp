/*
 * Builds an alert's dimmed backdrop and centred card, and keeps the card's contents laid out. The
 * card is a column of four rows: image, text, fields and buttons, chained from the card's top to
 * its bottom so that their heights decide its height. buildStructure sets up this skeleton once,
 * while layoutSubviews rebuilds the constraints inside the text, field and button rows from the
 * current title, message and view lists. Adding a field or button therefore just inserts the view
 * and leaves its placement to the next layout pass. Keyboard notifications raise the card by
 * shortening the container that centres it.
 */
#include "app/AlertKit/RVAlertView.h"

#include <algorithm>

#include "app/AlertKit/RVAlertController.h"
#include "app/AlertKit/UIView+Layout.h"
#include "platform/ui/Keyboard.h"

namespace quendle {

using platform::Notification;
using platform::graphics::Color;
using platform::graphics::Font;
using platform::graphics::TextAlignment;
using platform::ui::AnimationOptions;
using platform::ui::Button;
using platform::ui::ImageView;
using platform::ui::Label;
using A = platform::ui::LayoutAttribute;

namespace {
std::shared_ptr<View> plainView(std::optional<Color> background) {
    auto v = View::make();
    // These views are placed by constraints alone; translated autoresizing masks would add
    // conflicting ones.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setBackgroundColor(background);
    return v;
}

// The keyboard's curve as view-animation options.
AnimationOptions curveOptions(const Notification& n) {
    // The animation options hold the curve from bit 16 upward, so curve 7 becomes 7 << 16 =
    // 458752. A missing value counts as curve 0.
    auto curve = n.userInfoValue(platform::ui::kKeyboardAnimationCurveUserInfoKey).asInt64().value_or(0);
    return static_cast<AnimationOptions>(static_cast<unsigned>(curve) << 16);
}

double durationOf(const Notification& n) {
    // Without a duration in the notification the change takes zero seconds.
    return n.userInfoValue(platform::ui::kKeyboardAnimationDurationUserInfoKey).asDouble().value_or(0);
}
}  // namespace

std::shared_ptr<RVAlertView> RVAlertView::make(const platform::graphics::Rect& frame, const std::string& /*title*/,
                                               const std::string& /*message*/) {
    // Building happens here and not in the constructor because buildStructure calls
    // shared_from_this, which needs an existing owner. The title and message arguments are unused,
    // as layoutTextSection reads both from the controller.
    auto view = View::create<RVAlertView>(frame);
    view->buildStructure();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Registered after buildStructure, since the handlers use the container and its bottom
    // constraint.
    center.addObserver(view, &RVAlertView::keyboardWillShow, platform::ui::kKeyboardWillShowNotification);
    center.addObserver(view, &RVAlertView::keyboardWillHide, platform::ui::kKeyboardWillHideNotification);
    return view;
}

RVAlertView::~RVAlertView() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Unregisters by raw pointer, because shared_from_this no longer works during destruction.
    center.removeObserver(this, platform::ui::kKeyboardWillShowNotification);
    center.removeObserver(this, platform::ui::kKeyboardWillHideNotification);
    logKitDealloc("RVAlertView");
}

std::shared_ptr<View> RVAlertView::makeContentView() {
    auto card = plainView(Color::rgba(249 / 255.0, 249 / 255.0, 249 / 255.0, 1));
    return card;
}

std::shared_ptr<Label> RVAlertView::makeTitleLabel() {
    auto label = makeKitLabel(Color::clear(), Font::boldSystemFont(kSystemFontSize), TextAlignment::Center, 0);
    // The 32 is the 16 point margin on both sides from layoutTextSection. It lets the label wrap
    // and measure its height at the width it will really get, so the two values must change
    // together.
    label->setPreferredMaxLayoutWidth(kCardWidth - 32);
    return label;
}

std::shared_ptr<Label> RVAlertView::makeMessageLabel() {
    auto label = makeKitLabel(Color::clear(), Font::systemFont(kSmallSystemFontSize), TextAlignment::Center, 0);
    label->setPreferredMaxLayoutWidth(kCardWidth - 32);
    return label;
}

void RVAlertView::buildStructure() {
    setBackgroundColor(Color::clear());
    auto self = std::static_pointer_cast<View>(shared_from_this());
    contaninerView_ = plainView(Color::clear());
    addSubview(contaninerView_);
    // Kept in a member because the keyboard handlers change its constant. It reads as view bottom
    // = container bottom + constant, so a constant of 300 ends the container 300 points above the
    // view's bottom.
    contaninerViewBottomConstraint_ = equal(self, A::Bottom, contaninerView_, A::Bottom, 0);
    platform::ui::addConstraints(*this, {equal(contaninerView_, A::Top, self, A::Top),
                                         equal(contaninerView_, A::Leading, self, A::Leading),
                                         equal(contaninerView_, A::Trailing, self, A::Trailing),
                                         contaninerViewBottomConstraint_});

    // Added before the card so that it lies beneath it.
    backgroundView_ = plainView(dimmingColor());
    contaninerView_->addSubview(backgroundView_);
    constrainEquallyToSuperview(*backgroundView_);

    auto card = contentView();
    contaninerView_->addSubview(card);
    // The card is centred in the container and may not stick out at its top or bottom. Its width
    // is fixed, and its height is left to the rows inside.
    platform::ui::addConstraints(*contaninerView_, {atLeast(card, A::Top, contaninerView_, A::Top),
                                                    atLeast(contaninerView_, A::Bottom, card, A::Bottom),
                                                    equal(card, A::CenterX, contaninerView_, A::CenterX),
                                                    equal(card, A::CenterY, contaninerView_, A::CenterY),
                                                    equalToConstant(card, A::Width, kCardWidth)});

    indicatorImageView_ = ImageView::make();
    indicatorImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    indicatorImageView_->setBackgroundColor(Color::clear());
    indicatorImageView_->setContentMode(platform::ui::ContentMode::ScaleAspectFit);
    textContainerView_ = plainView(Color::clear());
    textFieldContainerView_ = plainView(Color::clear());
    actionViewContainerView_ = plainView(Color::clear());
    // The rows must be in the card before the constraints that tie them to it are installed.
    card->addSubview(indicatorImageView_);
    card->addSubview(textContainerView_);
    card->addSubview(textFieldContainerView_);
    card->addSubview(actionViewContainerView_);

    // Without an image, fields or buttons their rows take no height (a weak wish that the contents'
    // own sizes override).
    auto collapsed = [](const std::shared_ptr<View>& v) {
        auto c = equalToConstant(v, A::Height, 0);
        c->setPriority(platform::ui::layout_priority::defaultLow);
        return c;
    };
    // Each row's top hangs on the bottom of the row above and the card's bottom on the last row;
    // breaking one link would leave the card's height undetermined. The image may be narrower than
    // the card but not wider.
    installContentConstraints({
        equal(indicatorImageView_, A::Top, card, A::Top),
        equal(indicatorImageView_, A::CenterX, card, A::CenterX),
        atLeast(indicatorImageView_, A::Leading, card, A::Leading),
        atLeast(card, A::Trailing, indicatorImageView_, A::Trailing),
        equal(textContainerView_, A::Top, indicatorImageView_, A::Bottom),
        equal(textContainerView_, A::Leading, card, A::Leading),
        equal(textContainerView_, A::Trailing, card, A::Trailing),
        equal(textFieldContainerView_, A::Top, textContainerView_, A::Bottom),
        equal(textFieldContainerView_, A::Leading, card, A::Leading),
        equal(textFieldContainerView_, A::Trailing, card, A::Trailing),
        equal(actionViewContainerView_, A::Top, textFieldContainerView_, A::Bottom),
        equal(actionViewContainerView_, A::Leading, card, A::Leading),
        equal(actionViewContainerView_, A::Trailing, card, A::Trailing),
        equal(card, A::Bottom, actionViewContainerView_, A::Bottom),
        collapsed(indicatorImageView_),
        collapsed(textFieldContainerView_),
        collapsed(actionViewContainerView_),
    });
    // The rows get rising ranks, 751 for text, 752 for fields and 753 for buttons, so that they do
    // not tie when height is contested.
    setVerticalPriorities(*textContainerView_, 751);
    setVerticalPriorities(*textFieldContainerView_, 752);
    setVerticalPriorities(*actionViewContainerView_, 753);

    textContainerView_->addSubview(titleLabel());
    textContainerView_->addSubview(messageLabel());
    // The title ranks one above the message, so the two labels do not compete as equals for
    // height.
    setVerticalPriorities(*titleLabel(), 751);
    setVerticalPriorities(*messageLabel(), 750);
}

void RVAlertView::installButton(const std::shared_ptr<Button>& button, size_t index) {
    button->setBackgroundColor(Color::clear());
    button->setContentEdgeInsets({10, 18, 10, 18});
    actionViewContainerView_->addSubview(button);
    // The rank grows with the index, so neighbouring buttons differ: index 0 gets 752 and index 2
    // gets 754. Position is not decided here but in layoutActionSection.
    setVerticalPriorities(*button, static_cast<float>(752 + index));
}

void RVAlertView::addTextFieldWithConfigurationHandler(RVTextFieldConfiguration configuration) {
    auto field = RVAlertTextField::make();
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    field->setBackgroundColor(Color::whiteColor());
    field->setFont(Font::systemFont(kSystemFontSize));
    field->setTextColor(Color::black());
    // Taken before the field joins the list, so the first field has tag 0 and the tag equals its
    // index there.
    field->setTag(static_cast<int64_t>(textFields_.size()));
    textFieldContainerView_->addSubview(field);
    textFields_.push_back(field);
    // The rank is read from the tag before the handler runs, so a handler that changes the tag
    // does not affect it.
    setVerticalPriorities(*field, static_cast<float>(751 + field->tag()));
    // Runs last so that the caller's settings win over the defaults above. An empty handler leaves
    // the plain white field.
    if (configuration) configuration(field);
}

void RVAlertView::updateImageViewWithConfigurationHandler(RVImageViewConfiguration configuration) {
    // Puts the image view back if it has been moved out of the card. The handler receives the same
    // view on each call, so earlier settings remain unless it changes them.
    if (indicatorImageView_->superview() != contentView()) contentView()->addSubview(indicatorImageView_);
    if (configuration) configuration(indicatorImageView_);
}

// Counts the constraints that layoutSubviews replaces, not the fixed skeleton. After a pass with
// two buttons and one field it is 7 for text + 8 for buttons + 4 for the field = 19.
size_t RVAlertView::sectionConstraintCount() const {
    return textContainerConstraints_.size() + textFieldContainerConstraints_.size() +
           actionViewContainerConstraints_.size();
}

void RVAlertView::layoutSubviews() {
    RVActionContainerView::layoutSubviews();
    // The lists are the handles to the constraints installed by the last pass, so removal comes
    // before clearing. Cleared first, the old constraints would stay installed and a new set would
    // pile up on them with every pass.
    platform::ui::removeConstraints(*textContainerView_, textContainerConstraints_);
    platform::ui::removeConstraints(*actionViewContainerView_, actionViewContainerConstraints_);
    platform::ui::removeConstraints(*textFieldContainerView_, textFieldContainerConstraints_);
    textContainerConstraints_.clear();
    actionViewContainerConstraints_.clear();
    textFieldContainerConstraints_.clear();
    // These three calls merely fill the lists; the constraints take effect when they are added
    // below.
    layoutTextSection();
    layoutActionSection();
    layoutTextFieldSection();
    platform::ui::addConstraints(*textContainerView_, textContainerConstraints_);
    platform::ui::addConstraints(*actionViewContainerView_, actionViewContainerConstraints_);
    platform::ui::addConstraints(*textFieldContainerView_, textFieldContainerConstraints_);
}

void RVAlertView::layoutTextSection() {
    auto section = textContainerView_;
    auto title = titleLabel();
    auto message = messageLabel();
    // Read anew in every pass, so a title or message changed on the controller shows up at the
    // next layout.
    std::string titleText = controllerTitle(), messageText = controllerMessage();
    // The gap separates two texts; when either one is empty it falls to 0 so that no stray space
    // remains.
    double gap = !titleText.empty() && !messageText.empty() ? 10 : 0;
    title->setText(titleText);
    message->setText(messageText);
    // The chain from top to bottom sets the row's height: a 20 point title and a 32 point message
    // give 20 + 20 + 10 + 32 + 20 = 102.
    textContainerConstraints_ = {
        equal(title, A::Top, section, A::Top, 20),
        equal(message, A::Top, title, A::Bottom, gap),
        equal(title, A::Leading, section, A::Leading, 16),
        equal(section, A::Trailing, title, A::Trailing, 16),
        equal(message, A::Leading, section, A::Leading, 16),
        equal(section, A::Trailing, message, A::Trailing, 16),
        equal(section, A::Bottom, message, A::Bottom, 20),
    };
}

void RVAlertView::layoutActionSection() {
    auto section = actionViewContainerView_;
    auto& out = actionViewContainerConstraints_;
    size_t n = actionViews_.size();
    // With no buttons the list stays empty, and the low-priority zero height from buildStructure
    // closes the row.
    if (n == 0) return;
    // One or two buttons share a line. A single button is both first and last and so is pinned to
    // all four edges; two buttons get equal widths and take half the card each.
    if (n <= 2) {
        for (size_t i = 0; i < n; ++i) {
            auto& b = actionViews_[i];
            out.push_back(equal(b, A::Bottom, section, A::Bottom));
            if (i == 0) {
                out.push_back(equal(b, A::Leading, section, A::Leading));
            } else {
                auto& previous = actionViews_[i - 1];
                out.push_back(equal(b, A::Top, previous, A::Top));
                out.push_back(equal(b, A::Leading, previous, A::Trailing));
                out.push_back(equal(b, A::Width, previous, A::Width));
            }
            // Pinning the last button is enough for the whole line, because the second button's
            // top is already tied to the first one's.
            if (i == n - 1) {
                out.push_back(equal(b, A::Top, section, A::Top));
                out.push_back(equal(b, A::Trailing, section, A::Trailing));
            }
        }
        return;
    }
    // Three or more buttons are stacked, and the loop walks up from the bottom one. The test comes
    // before the decrement, so with n = 3 k takes 2, 1, 0 and the unsigned counter does not wrap
    // inside the body.
    for (size_t k = n; k-- > 0;) {
        auto& b = actionViews_[k];
        out.push_back(equal(b, A::Leading, section, A::Leading));
        out.push_back(equal(b, A::Trailing, section, A::Trailing));
        if (k + 1 < n) {
            auto& below = actionViews_[k + 1];
            out.push_back(equal(below, A::Top, b, A::Bottom, 4));
            // Equal heights plus the 4 point gaps fix the stack: three buttons of 40 points need 3
            // * 40 + 2 * 4 = 128.
            out.push_back(equal(b, A::Height, below, A::Height));
        } else {
            out.push_back(equal(b, A::Bottom, section, A::Bottom));
        }
        if (k == 0) out.push_back(equal(b, A::Top, section, A::Top));
    }
}

void RVAlertView::layoutTextFieldSection() {
    auto section = textFieldContainerView_;
    auto& out = textFieldContainerConstraints_;
    size_t m = textFields_.size();
    // As with the buttons, an empty list leaves the row to its weak zero height.
    if (m == 0) return;
    for (size_t i = 0; i < m; ++i) {
        std::shared_ptr<View> field = textFields_[i];
        out.push_back(equal(field, A::Leading, section, A::Leading, 20));
        out.push_back(equal(section, A::Trailing, field, A::Trailing, 20));
        if (i + 1 < m) {
            std::shared_ptr<View> below = textFields_[i + 1];
            // Two fields of 30 points make a row of 30 + 2.5 + 30 + 10 = 72.5 points. The first
            // field needs no top margin, since the text row above ends with 20 points of space.
            out.push_back(equal(below, A::Top, field, A::Bottom, 2.5));
            out.push_back(equal(field, A::Height, below, A::Height));
        } else {
            out.push_back(equal(section, A::Bottom, field, A::Bottom, 10));
        }
        if (i == 0) out.push_back(equal(field, A::Top, section, A::Top));
    }
}

void RVAlertView::keyboardWillShow(const Notification& notification) {
    // Further show notifications are ignored until keyboardWillHide clears the flag, so the height
    // from the first one stays in use.
    if (editing_) return;
    editing_ = true;
    double duration = durationOf(notification);
    auto end = platform::ui::rectFromValue(notification.userInfoValue(platform::ui::kKeyboardFrameEndUserInfoKey));
    double h = end.size.height;
    std::weak_ptr<RVAlertView> weak = std::static_pointer_cast<RVAlertView>(shared_from_this());
    auto container = contaninerView_;
    // Moves the container by half the keyboard's height, because a centred card rises by just that
    // much once the container is h points shorter.
    View::animate(
        duration, 0, AnimationOptions::BeginFromCurrentState | curveOptions(notification),
        [container, h] { container->setTransform(platform::graphics::AffineTransform::translation(0, -h / 2)); },
        [weak, h](bool) {
            // Held weakly, so a view released during the animation is skipped here instead of
            // being kept alive by it.
            auto self = weak.lock();
            if (!self) return;
            // Swaps the temporary transform for a real layout change with the same result: for h =
            // 300 the card was shifted by 150, and a container 300 points shorter has its centre
            // 150 points higher. Keeping both would lift the card twice.
            self->contaninerView_->setTransform(platform::graphics::AffineTransform::identity());
            self->contaninerViewBottomConstraint_->setConstant(h);
        });
}

void RVAlertView::keyboardWillHide(const Notification& notification) {
    // A hide without a matching show has nothing to undo.
    if (!editing_) return;
    editing_ = false;
    // The block captures the constraint and not the view, so it needs no check that the view still
    // exists. A constant of 0 gives the container its full height back and recentres the card.
    auto bottom = contaninerViewBottomConstraint_;
    View::animate(durationOf(notification), 0,
                  AnimationOptions::BeginFromCurrentState | curveOptions(notification),
                  [bottom] { bottom->setConstant(0); });
}

}  // namespace quendle
