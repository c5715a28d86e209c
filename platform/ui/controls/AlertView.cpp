/*
 * Builds an alert from labels, text fields and buttons and runs it from show to dismissal. The
 * setters store their value and call rebuild, which recreates the subviews; layoutSubviews then
 * stacks them and sets the alert's height from the result. While window_ is set the alert counts
 * as on screen, and show, takeOffScreen and the dismissal calls test it first, so repeated calls
 * do nothing. Each showing adds an entry to a history shared by all alerts, and record_ is this
 * alert's index into it.
 */
#include "platform/ui/controls/AlertView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kFieldHeight = 30;
constexpr double kPadding = 16;

// The history only grows until resetRecords replaces it, so an index kept in record_ stays right
// while its alert shows. The visible list is weak and does not keep an alert alive.
struct Records {
    std::vector<std::weak_ptr<AlertView>> visible;
    std::vector<AlertRecord> history;
};
Records& records() {
    static Records r;
    return r;
}
}  // namespace

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message,
                                           const std::weak_ptr<AlertViewDelegate>& delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    // The buttons and subviews are added after construction because rebuild calls
    // shared_from_this, which needs an owning shared_ptr to exist already.
    auto a = create<AlertView>(std::move(title), std::move(message));
    a->delegate_ = delegate;
    if (cancelButtonTitle) a->cancelIndex_ = a->addButtonWithTitle(std::move(*cancelButtonTitle));
    for (auto& t : otherButtonTitles) a->addButtonWithTitle(std::move(t));
    a->rebuild();
    return a;
}

// The height of 100 is provisional; layoutSubviews replaces it with the height of the content.
AlertView::AlertView(std::string title, std::string message)
    : View(Rect{0, 0, kAlertWidth, 100}), title_(std::move(title)), message_(std::move(message)) {
    setBackgroundColor(Color::white(0.97));
}

AlertView::~AlertView() = default;

void AlertView::setTitle(std::string t) {
    title_ = std::move(t);
    rebuild();
}

void AlertView::setMessage(std::string m) {
    message_ = std::move(m);
    rebuild();
}

void AlertView::setAlertViewStyle(AlertViewStyle s) {
    style_ = s;
    rebuild();
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(fields_.size())) return nullptr;
    return fields_[static_cast<size_t>(index)];
}

int64_t AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    // During make there is no title label yet, so the buttons are collected first and the subviews
    // built once. Later additions rebuild at once.
    if (titleLabel_) rebuild();
    return static_cast<int64_t>(buttons_.size()) - 1;
}

std::optional<std::string> AlertView::buttonTitleAtIndex(int64_t index) const {
    if (index < 0 || index >= numberOfButtons()) return std::nullopt;
    return buttons_[static_cast<size_t>(index)];
}

// With the cancel button at 0 and two others the answer is 1; without a cancel button (-1) it is
// 0; with nothing but a cancel button it is -1.
int64_t AlertView::firstOtherButtonIndex() const {
    for (int64_t i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

void AlertView::rebuild() {
    // Walks a copy, because removing a view changes the list of subviews.
    for (auto& v : std::vector<std::shared_ptr<View>>(subviews())) v->removeFromSuperview();
    titleLabel_ = Label::make({}, title_);
    titleLabel_->setFont(Font::boldSystemFont(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    addSubview(titleLabel_);
    messageLabel_ = Label::make({}, message_);
    messageLabel_->setFont(Font::systemFont(13));
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    addSubview(messageLabel_);

    size_t fieldCount = style_ == AlertViewStyle::Default                 ? 0
                        : style_ == AlertViewStyle::LoginAndPasswordInput ? 2
                                                                          : 1;
    // Fields are kept across rebuilds, unlike labels and buttons, so a later setTitle does not
    // lose typed text. Going from two fields to one drops the second.
    fields_.resize(fieldCount);
    for (size_t i = 0; i < fieldCount; ++i) {
        if (!fields_[i]) fields_[i] = TextField::make();
        bool secure = style_ == AlertViewStyle::SecureTextInput ||
                      (style_ == AlertViewStyle::LoginAndPasswordInput && i == 1);
        fields_[i]->setSecureTextEntry(secure);
        fields_[i]->setBorderStyle(TextBorderStyle::Line);
        addSubview(fields_[i]);
    }

    buttonViews_.clear();
    // The alert owns its buttons and they own their actions, so a strong pointer in the action
    // would be a cycle that keeps the alert alive for good.
    std::weak_ptr<AlertView> weak = std::static_pointer_cast<AlertView>(shared_from_this());
    for (int64_t i = 0; i < numberOfButtons(); ++i) {
        auto b = Button::make(ButtonType::System);
        b->setTitle(buttons_[static_cast<size_t>(i)]);
        if (i == cancelIndex_) b->titleLabel()->setFont(Font::boldSystemFont(17));
        b->addAction(
            [weak, i](Control&, const Event*) {
                if (auto self = weak.lock()) self->tapButtonAtIndex(i);
            },
            ControlEvents::TouchUpInside);
        buttonViews_.push_back(b);
        addSubview(b);
    }
    setNeedsLayout();
    // Off screen the layout can wait, since show lays the alert out itself.
    if (window_) layoutIfNeeded();
}

void AlertView::layoutSubviews() {
    View::layoutSubviews();
    double width = kAlertWidth - 2 * kPadding;
    double y = kPadding;
    for (auto& l : {titleLabel_, messageLabel_}) {
        // An empty text takes no room, not even the gap of 4. A title 20 high and a message 16
        // high move y from 16 to 40 to 60, so the buttons start at 76, and a row of two gives a
        // height of 120.
        if (!l || l->text().empty()) continue;
        Size s = l->sizeThatFits({width, 0});
        l->setFrame({kPadding, y, width, s.height});
        y += s.height + 4;
    }
    for (auto& f : fields_) {
        f->setFrame({kPadding, y + 4, width, kFieldHeight});
        y += kFieldHeight + 8;
    }
    y += kPadding;
    // Two buttons share a row (cancel on the left); otherwise they stack.
    if (buttonViews_.size() == 2) {
        buttonViews_[0]->setFrame({0, y, kAlertWidth / 2, kButtonHeight});
        buttonViews_[1]->setFrame({kAlertWidth / 2, y, kAlertWidth / 2, kButtonHeight});
        y += kButtonHeight;
    } else {
        for (auto& b : buttonViews_) {
            b->setFrame({0, y, kAlertWidth, kButtonHeight});
            y += kButtonHeight;
        }
    }
    Rect f = frame();
    // Resizing only on a difference keeps a pass that changes nothing from touching the bounds
    // again.
    if (f.height() != y) {
        setBounds({0, 0, kAlertWidth, y});
        if (auto s = superview()) setCenter(s->bounds().center());
    }
}

void AlertView::show() {
    if (window_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    // One strong reference serves both calls, so the delegate told "will" is also the one told
    // "did".
    auto d = delegate();
    if (d) d->willPresentAlertView(*this);
    // Must be read before makeKeyAndVisible, which makes the alert's own window the key one.
    previousKey_ = Application::shared()->keyWindow();
    window_ = Window::make();
    window_->setWindowLevel(kWindowLevelAlert);
    window_->setBackgroundColor(Color::black().withAlpha(0.4));
    window_->addSubview(self);
    layoutIfNeeded();
    // layoutSubviews centres only when the height changes, so an alert shown again at the same
    // height relies on this line.
    setCenter(window_->bounds().center());
    window_->makeKeyAndVisible();
    auto& r = records();
    r.visible.push_back(self);
    // Taken before the push, the size is the index of the new entry. Showing the same alert again
    // starts another entry.
    record_ = r.history.size();
    r.history.push_back({});
    updateRecord();
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
    if (d) d->didPresentAlertView(*this);
}

// Copies the present texts and buttons into the entry. It runs on showing and on leaving, so a
// title changed in between reaches the history when the alert leaves.
void AlertView::updateRecord() {
    if (!record_) return;
    auto& rec = records().history[*record_];
    rec.title = title_;
    rec.message = message_;
    rec.buttons = buttons_;
    rec.visible = window_ != nullptr;
}

// Calls no alert delegate method, which lets resetRecords share it. Callers hold a strong
// reference, as leaving the window can drop the last other owner.
void AlertView::takeOffScreen() {
    if (!window_) return;
    for (auto& f : fields_) f->resignFirstResponder();
    // Moving the pointer out marks the alert as not visible before anything else happens, while w
    // keeps the window alive to the end of the method.
    auto w = std::move(window_);
    w->setHidden(true);
    removeFromSuperview();
    auto& v = records().visible;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [this](const std::weak_ptr<AlertView>& a) {
                               auto s = a.lock();
                               return !s || s.get() == this;
                           }),
            v.end());
    updateRecord();
    // A previous key window that was destroyed or hidden in the meantime is passed over.
    if (auto prev = previousKey_.lock(); prev && !prev->isHidden()) prev->makeKeyWindow();
}

void AlertView::dismissWithClickedButtonIndex(int64_t index, bool) {
    if (!window_) return;
    // Keeps the alert alive past takeOffScreen, since the delegate still receives *this
    // afterwards.
    auto self = shared_from_this();
    auto d = delegate();
    if (d) d->willDismissWithButtonIndex(*this, index);
    takeOffScreen();
    // Written before the "did" call: a delegate that shows the alert again there moves record_ on
    // to a new entry.
    if (record_) records().history[*record_].dismissedWith = index;
    if (d) d->didDismissWithButtonIndex(*this, index);
}

void AlertView::tapButtonAtIndex(int64_t index) {
    if (!window_ || index < 0 || index >= numberOfButtons()) return;
    auto self = shared_from_this();
    // If the delegate dismisses the alert itself here, the dismissal below finds no window and
    // returns, so the index it chose stands.
    if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    std::vector<std::shared_ptr<AlertView>> out;
    for (auto& w : records().visible)
        if (auto a = w.lock()) out.push_back(a);
    return out;
}

std::vector<AlertRecord> AlertView::history() { return records().history; }

void AlertView::resetRecords() {
    // visibleAlerts returns a separate list of strong pointers, so takeOffScreen may erase from
    // the shared list during the loop.
    for (auto& a : visibleAlerts()) a->takeOffScreen();
    // Cleared last, because takeOffScreen still writes to the history through record_.
    records() = {};
}

std::vector<std::string> AlertView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    out.insert(out.begin(), detail::quotedAttribute("title", title_));
    return out;
}

}  // namespace platform::ui
