/*
 * Puts one text field and its hint on screen, keeps a button bar above the keyboard, and hands
 * text changes and actions to a delegate. Field descriptions pass through a small state machine:
 * one that arrives before the first appearance is stored as a handler and run by viewDidAppear,
 * while one that arrives later goes straight to apply(). apply() is where the field gets its
 * settings, its text, its delegate and the focus. Bar buttons and the return key meet in
 * actionWithType, which turns a confirm into two delegate calls.
 */
#include "app/Controllers/Remote/RemoteInputViewController.h"

#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::Notification;
using platform::NotificationCenter;
using A = LayoutAttribute;

namespace {
constexpr const char* kTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
}

std::shared_ptr<RemoteInputViewController> RemoteInputViewController::make() {
    return std::make_shared<RemoteInputViewController>();
}

RemoteInputViewController::~RemoteInputViewController() {
    QLogInfo("");
    // Matches the three registrations made in viewDidLoad.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// viewDidLoad stores the pair and setConstantsForSize picks one half of it. Type 2, for example,
// gives 120 in portrait and 20 in landscape; an unlisted type puts the hint at the very top with 0
// for both.
std::pair<double, double> RemoteInputViewController::topDistancesForScreenType(int64_t type) {
    switch (type) {
        case 0: return {40, 0};
        case 1: return {80, 0};
        case 2: return {120, 20};
        case 3: return {140, 50};
        default: return {0, 0};
    }
}

// Created on first use, so viewDidLoad, apply() and keyboardHandler share one bar whichever of
// them asks first.
const std::shared_ptr<RemoteInputAccessoryView>& RemoteInputViewController::remoteInputAccessoryView() {
    if (!bar_) bar_ = RemoteInputAccessoryView::make();
    return bar_;
}

// The scene: the hint at the top, the field below it.
void RemoteInputViewController::loadView() {
    installViewLayout();
    auto root = View::make(Screen::mainScreen()->bounds());
    auto hint = Label::make();
    hint->setAccessibilityIdentifier("hintLabel");
    hint->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto field = TextField::make();
    field->setAccessibilityIdentifier("textField");
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    field->setTextColor(platform::ui::Color::whiteColor());
    // No border of its own: the product's field picture (rounded, the appearance's) is its frame; a
    // line border would draw a square around the rounded one.
    root->addSubview(hint);
    root->addSubview(field);
    // These two constraints get names because their constants change with orientation. The 0 here
    // is a placeholder until viewDidAppear calls setConstantsForSize.
    auto top = anchor(hint, A::Top).equalTo(anchor(root, A::Top), 0);
    auto bottom = anchor(field, A::Top).equalTo(anchor(hint, A::Bottom), kBottomPortrait);
    addConstraints(*root, {top, bottom, anchor(hint, A::Left).equalTo(anchor(root, A::Left), 20),
                           anchor(hint, A::Right).equalTo(anchor(root, A::Right), -20),
                           anchor(hint, A::Height).equalToConstant(20),
                           anchor(field, A::Left).equalTo(anchor(root, A::Left), 20),
                           anchor(field, A::Right).equalTo(anchor(root, A::Right), -20),
                           anchor(field, A::Height).equalToConstant(40)});
    // The outlets are weak: the view tree is what keeps these objects alive, so each must already
    // be attached to root before the locals go out of scope.
    textField = field;
    hintLabel = hint;
    hintLabelTopConstraint = top;
    hintLabelBottomConstraint = bottom;
    setView(root);
}

void RemoteInputViewController::viewDidLoad() {
    auto v = view();
    v->setBackgroundColor(platform::ui::Color::rgba(26 / 255.0, 25 / 255.0, 27 / 255.0, 1));
    v->setOpaque(true);
    if (auto hint = hintLabel.lock()) {
        hint->setTextColor(platform::ui::Color::whiteColor());
        hint->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
        hint->setFont(platform::graphics::Font::systemFont(14));
    }
    if (auto field = textField.lock()) field->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    std::tie(topPortrait_, topLandscape_) = topDistancesForScreenType(screenType());

    auto& bar = remoteInputAccessoryView();
    const auto b = v->bounds();
    // The bar starts with its top edge on the view's bottom edge, just out of sight;
    // keyboardHandler moves it up from there.
    bar->setFrame({{0, b.size.height}, {b.size.width, RemoteInputAccessoryView::kHeight}});
    bar->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    v->addSubview(bar);
    // The screen owns the bar and the bar owns this handler, so a strong capture would form a
    // cycle and the destructor would not run.
    std::weak_ptr<RemoteInputViewController> weak =
        std::static_pointer_cast<RemoteInputViewController>(shared_from_this());
    bar->setActionHandler([weak](int64_t action) {
        if (auto self = weak.lock()) self->actionWithType(action, true, nullptr);
    });

    // These two fields go together: a handler is held only while the type is DescriptionWaiting.
    activeInputHandler_ = nullptr;
    activeInputType_ = NotAppeared;

    auto self = std::static_pointer_cast<RemoteInputViewController>(shared_from_this());
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(self, &RemoteInputViewController::keyboardHandler, kKeyboardWillShowNotification);
    center.addObserver(self, &RemoteInputViewController::keyboardHandler, kKeyboardWillHideNotification);
    center.addObserver(self, &RemoteInputViewController::textFiledDidChanged, kTextDidChangeNotification,
                       textField.lock());
}

// A square size counts as portrait. With screen type 3, 844 x 390 gives a top distance of 50 and a
// gap of 2, and 390 x 844 gives 140 and 12.
void RemoteInputViewController::setConstantsForSize(platform::ui::Size size) {
    const bool landscape = size.width > size.height;
    if (auto top = hintLabelTopConstraint.lock()) top->setConstant(landscape ? topLandscape_ : topPortrait_);
    if (auto bottom = hintLabelBottomConstraint.lock())
        bottom->setConstant(landscape ? kBottomLandscape : kBottomPortrait);
}

void RemoteInputViewController::viewDidAppear(bool) {
    setConstantsForSize(view()->bounds().size);
    // The type is tested after this call, so a description that the delegate delivers during the
    // request is stored as waiting and applied by the branch below. On later appearances the type
    // is already Appeared and neither branch runs.
    if (auto d = delegate()) d->remoteInputViewControllerRequestUUID(this);
    if (activeInputType_ == NotAppeared) {
        activeInputType_ = Appeared;
    } else if (activeInputType_ == DescriptionWaiting) {
        // The handler is taken out of the member before it runs, so it runs once. The explicit
        // reset is needed because a moved-from std::function has no guaranteed state.
        auto handler = std::move(activeInputHandler_);
        activeInputHandler_ = nullptr;
        if (handler) handler();
        activeInputType_ = Appeared;
    }
}

void RemoteInputViewController::viewWillDisappear(bool) {
    if (auto field = textField.lock()) {
        // The delegate goes first, so giving up the focus cannot call back into a screen that is
        // leaving. apply() sets it again.
        field->setDelegate({});
        field->resignFirstResponder();
    }
}

void RemoteInputViewController::viewWillTransitionToSize(
    platform::ui::Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    ViewController::viewWillTransitionToSize(size, coordinator);
    std::weak_ptr<RemoteInputViewController> weak =
        std::static_pointer_cast<RemoteInputViewController>(shared_from_this());
    // Uses the size passed in, because the view's own bounds may still be the old ones at this
    // point.
    auto apply = [weak, size] {
        if (auto self = weak.lock()) self->setConstantsForSize(size);
    };
    // Without a coordinator, or when it refuses the animation, the constants are set at once, so a
    // resize does not leave the old distances behind.
    if (!coordinator ||
        !coordinator->animateAlongsideTransition([apply](TransitionCoordinator&) { apply(); }, nullptr))
        apply();
}

// Follows the chain of presented controllers in the shared window and answers with the topmost
// one's orientations, so this screen agrees with what lies beneath it. Portrait is the answer when
// there is no root.
unsigned RemoteInputViewController::supportedInterfaceOrientations() const {
    auto window = sharedWindow();
    auto root = window ? std::dynamic_pointer_cast<ViewController>(window->rootViewController()) : nullptr;
    if (!root) return InterfaceOrientationMaskPortrait;
    auto top = root;
    while (auto presented = top->presentedViewController()) top = presented;
    // Without this test a topmost controller that is this screen would ask itself again without
    // end.
    if (top.get() == this) return InterfaceOrientationMaskPortrait;
    return top->supportedInterfaceOrientations();
}

// The order matters: the delegate is detached and the keyboard dismissed first, then settings and
// text change, and the focus comes back last, so the keyboard comes up for the new description and
// the delegate hears nothing of the setup.
void RemoteInputViewController::apply(const RemoteInputMessageEditInfo& info) {
    auto field = textField.lock();
    if (field) {
        field->setDelegate({});
        field->resignFirstResponder();
    }
    if (auto hint = hintLabel.lock()) hint->setText(info.hintText().value_or(""));
    if (field) {
        // The casts here and below pass the numbers through unchecked, so the description must use
        // the same numbering as the platform enums.
        field->setAutocapitalizationType(
            static_cast<TextAutocapitalizationType>(info.autocapitalizationType()));
        field->setAutocorrectionType(static_cast<TextAutocorrectionType>(info.autocorrectionType()));
        field->setSpellCheckingType(static_cast<TextSpellCheckingType>(info.spellCheckingType()));
        field->setKeyboardType(static_cast<KeyboardType>(info.keyboardType()));
        field->setKeyboardAppearance(static_cast<KeyboardAppearance>(info.keyboardAppearance()));
        field->setReturnKeyType(static_cast<ReturnKeyType>(info.returnKeyType()));
        field->setEnablesReturnKeyAutomatically(info.enablesReturnKeyAutomatically());
        field->setSecureTextEntry(info.secureTextEntry());
        field->setSensitive(info.secureTextEntry());
    }
    remoteInputAccessoryView()->confirmButton()->setTitle(info.confirmButtonTitle(), ControlState::Normal);
    if (field) {
        // The field's starting text comes from fieldName(); a missing one clears what the previous
        // description left.
        field->setText(info.fieldName().value_or(""));
        field->setDelegate(std::static_pointer_cast<RemoteInputViewController>(shared_from_this()));
        field->becomeFirstResponder();
    }
}

// While the type is DescriptionWaiting a further update does nothing here, because the stored
// handler will read the updated object.
void RemoteInputViewController::remoteInputMessageEditInfoDidFinishUpdate(RemoteInputMessageEditInfo& info) {
    if (activeInputType_ == Appeared) {
        apply(info);
    } else if (activeInputType_ == NotAppeared) {
        // Reads the same object when it runs: the newest description is applied.
        std::weak_ptr<RemoteInputViewController> weak =
            std::static_pointer_cast<RemoteInputViewController>(shared_from_this());
        // Held weakly, so if the description is gone before the screen appears, the handler does
        // nothing. The object must be owned by a shared_ptr, or this pointer is empty from the
        // start.
        std::weak_ptr<RemoteInputMessageEditInfo> described = info.weak_from_this();
        activeInputHandler_ = [weak, described] {
            auto self = weak.lock();
            auto latest = described.lock();
            if (self && latest) self->apply(*latest);
        };
        activeInputType_ = DescriptionWaiting;
    }
}

// Serves both the show and the hide notification. A missing duration or curve counts as 0, which
// makes the move immediate.
void RemoteInputViewController::keyboardHandler(const Notification& n) {
    const double duration = n.userInfoValue(kKeyboardAnimationDurationUserInfoKey).asDouble().value_or(0);
    const int64_t curve = n.userInfoValue(kKeyboardAnimationCurveUserInfoKey).asInt64().value_or(0);
    const auto end = rectFromValue(n.userInfoValue(kKeyboardFrameEndUserInfoKey));
    auto v = view();
    const auto keyboard = v->convertRectFrom(end, nullptr);
    auto bar = remoteInputAccessoryView();
    const double height = v->bounds().size.height;
    // Animation options carry the curve in the four bits from bit 16, so curve 1 becomes 0x10000.
    // The mask keeps a larger number from spilling into other options.
    const auto options = static_cast<AnimationOptions>(static_cast<unsigned>(curve & 0xF) << 16);
    View::animate(duration, 0, options, [bar, height, keyboard] {
        auto f = bar->frame();
        // In a view 800 high, with a keyboard of 300 and a bar of 50, the top lands at 450 and the
        // bar's lower edge meets the keyboard at 500.
        f.origin.y = height - (f.size.height + keyboard.size.height);
        bar->setFrame(f);
    });
}

void RemoteInputViewController::textFiledDidChanged(const Notification& n) {
    auto field = textField.lock();
    // The cast brings both sides to the same base class before the addresses are compared. A
    // notification from another field is dropped.
    if (!field || n.object().get() != static_cast<platform::Object*>(field.get())) return;
    if (auto d = delegate()) d->remoteInputViewControllerDidChangeText(*this, field->text());
}

int64_t RemoteInputViewController::actionForReturnKeyType(int64_t t) {
    switch (t) {
        case 4: return RemoteInputActionTypeNext;
        case 1:
        case 6:
        case 7:
        case 9: return RemoteInputActionTypeConfirm;
        default: return RemoteInputActionTypeCancel;
    }
}

bool RemoteInputViewController::textFieldShouldReturn(TextField& field) {
    // The key type was set by apply(), so the meaning of the return key follows the latest
    // description.
    actionWithType(actionForReturnKeyType(static_cast<int64_t>(field.returnKeyType())), true, nullptr);
    return true;
}

// A confirm runs in two steps: the delegate is told Confirm, and when it calls the completion the
// same method runs again with Cancel. The caller's completion travels with that second step, so it
// runs after both. Other actions go to the delegate directly.
void RemoteInputViewController::actionWithType(int64_t action, bool animated,
                                               std::function<void()> completion) {
    auto d = delegate();
    // With no delegate the action is dropped and the completion is not called.
    if (!d) return;
    if (action == RemoteInputActionTypeConfirm) {
        std::weak_ptr<RemoteInputViewController> weak =
            std::static_pointer_cast<RemoteInputViewController>(shared_from_this());
        // If the screen is gone when the delegate finishes, neither the Cancel step nor the
        // caller's completion follows.
        d->remoteInputViewControllerWillPerformAction(
            *this, RemoteInputActionTypeConfirm, animated, [weak, animated, completion] {
                if (auto self = weak.lock())
                    self->actionWithType(RemoteInputActionTypeCancel, animated, completion);
            });
    } else {
        d->remoteInputViewControllerWillPerformAction(*this, action, animated, std::move(completion));
    }
}

}  // namespace quendle
