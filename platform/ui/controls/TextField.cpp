/*
 * Turns responder changes, typing and taps into editing of one line, with side views and a clear
 * button taking room from the text. editing_ follows gaining and losing first responder and,
 * together with the view modes, decides what shows. Side view setters and edits mark the layout as
 * stale; layoutSubviews then attaches or removes the side views, and textRectForBounds derives the
 * text's room from the same rectangles. The methods that begin, end or announce editing hold a
 * shared pointer to the field while handlers run, so the field must be owned by one, as make()
 * arranges.
 */
#include "platform/ui/controls/TextField.h"

#include "platform/ui/AfterHooks.h"

#include <cmath>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kClearButtonWidth = 19 + 2 * 5;  // the button and its margins
}  // namespace

std::shared_ptr<TextField> TextField::make(const Rect& frame) { return create<TextField>(frame); }

TextField::TextField(const Rect& frame) : Control(frame) { setOpaque(false); }

void TextField::didFinishCreation() { AfterHooks::run(AfterHook::TextFieldInit, *this); }

void TextField::willMoveToSuperview(const std::shared_ptr<View>& newSuperview) {
    Control::willMoveToSuperview(newSuperview);
    AfterHooks::run(AfterHook::TextFieldWillMoveToSuperview, *this, {0, newSuperview});
}

void TextField::setText(std::string text) {
    assignText(std::move(text));
    setNeedsDisplay();
}

void TextField::setBackground(Image image) {
    background_ = std::move(image);
    layer()->setContents(background_.isNull() ? nullptr : std::make_shared<const Image>(background_), background_.name());
}

void TextField::setSecureTextEntry(bool on) {
    EditableText::setSecureTextEntry(on);
    setNeedsDisplay();
}

void TextField::post(const char* name) {
    NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<Object>(shared_from_this()));
}

// ------------------------------------------------------------------------------------ side views

void TextField::setLeftView(std::shared_ptr<View> v) {
    // The old view leaves at once, while the new one is attached by a later layout; setting the
    // mode to its present value serves to request that layout.
    if (leftView_) leftView_->removeFromSuperview();
    leftView_ = std::move(v);
    setLeftViewMode(leftViewMode_);
}

void TextField::setRightView(std::shared_ptr<View> v) {
    if (rightView_) rightView_->removeFromSuperview();
    rightView_ = std::move(v);
    setRightViewMode(rightViewMode_);
}

bool TextField::showsSideView(TextFieldViewMode mode) const {
    switch (mode) {
        case TextFieldViewMode::Never:
            return false;
        case TextFieldViewMode::WhileEditing:
            return editing_;
        case TextFieldViewMode::UnlessEditing:
            return !editing_;
        case TextFieldViewMode::Always:
            return true;
    }
    return false;
}

void TextField::setLeftViewMode(TextFieldViewMode m) {
    leftViewMode_ = m;
    setNeedsLayout();
}

void TextField::setRightViewMode(TextFieldViewMode m) {
    rightViewMode_ = m;
    setNeedsLayout();
}

bool TextField::isClearButtonVisible() const { return hasText() && showsSideView(clearButtonMode_); }

Rect TextField::leftViewRectForBounds(const Rect& b) const {
    // A hidden view yields an empty rectangle on the edge, so textRectForBounds can subtract
    // without asking whether the view shows.
    if (!leftView_ || !showsSideView(leftViewMode_)) return {b.minX(), b.minY(), 0, 0};
    Size s = leftView_->bounds().size;
    return {b.minX(), b.minY() + (b.height() - s.height) / 2, s.width, s.height};
}

Rect TextField::rightViewRectForBounds(const Rect& b) const {
    if (!rightView_ || !showsSideView(rightViewMode_)) return {b.maxX(), b.minY(), 0, 0};
    Size s = rightView_->bounds().size;
    return {b.maxX() - s.width, b.minY() + (b.height() - s.height) / 2, s.width, s.height};
}

Rect TextField::textRectForBounds(const Rect& b) const {
    double inset =
        borderStyle_ == TextBorderStyle::RoundedRect ? 7 : (borderStyle_ == TextBorderStyle::None ? 0 : 2);
    // A side view wider than the border inset replaces it rather than adding to it; the clear
    // button does add. In a rounded field 200 wide, with a left view of 30 and the clear button
    // showing, left is 30, right is 7 + 29 = 36 and the text gets 134.
    double left = std::max(leftViewRectForBounds(b).maxX() - b.minX(), inset);
    double right = std::max(b.maxX() - rightViewRectForBounds(b).minX(), inset);
    if (isClearButtonVisible()) right += kClearButtonWidth;
    return {b.minX() + left, b.minY(), std::max(0.0, b.width() - left - right), b.height()};
}

Rect TextField::editingRectForBounds(const Rect& b) const { return textRectForBounds(b); }

void TextField::layoutSubviews() {
    Control::layoutSubviews();
    Rect b = bounds();
    for (auto [view, mode, rect] : {std::tuple{leftView_, leftViewMode_, leftViewRectForBounds(b)},
                                    std::tuple{rightView_, rightViewMode_, rightViewRectForBounds(b)}}) {
        if (!view) continue;
        if (showsSideView(mode)) {
            if (view->superview().get() != this) addSubview(view);
            view->setFrame(rect);
        } else if (view->superview().get() == this) {
            // Removal is limited to a view still in this field; one that has since moved to
            // another parent stays there.
            view->removeFromSuperview();
        }
    }
}

Size TextField::sizeThatFits(Size) const {
    auto m = graphics::TextMeasurer::current().metrics(font_);
    graphics::TextStyle style;
    style.font = font_;
    double w = text().empty() ? 0 : graphics::TextMeasurer::current().measure(text(), style).size.width;
    Rect b = bounds();
    // What the border and views take is the present width less the text's room. A rounded field
    // 100 wide without side views or clear button has 14, so a text 52.3 wide asks for 67.
    double sides = b.width() - textRectForBounds(b).width();
    return {std::ceil(w + sides), std::ceil(m.lineHeight)};
}

// ------------------------------------------------------------------------------------ editing

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    auto d = delegate();
    // The delegate answers before the base class takes the responder role, so a refusal leaves
    // editing_ and the text as they were.
    if (d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    // Set before the callbacks, so that isEditing() is already true in them. Clearing on begin
    // does not call editApplied, so this method sends no editing-changed event for it.
    editing_ = true;
    if (clearsOnBeginEditing_) assignText({});
    if (d) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEvents::EditingDidBegin);
    post(kTextFieldTextDidBeginEditingNotification);
    setNeedsLayout();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return Control::resignFirstResponder();
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    auto d = delegate();
    // editing_ is still true while the delegate is asked; it is reset before
    // textFieldDidEndEditing, so that handlers there see the field as no longer editing.
    if (d && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    if (d) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEvents::EditingDidEnd);
    post(kTextFieldTextDidEndEditingNotification);
    setNeedsLayout();
    return true;
}

bool TextField::allowEdit(Range range, const std::string& replacement) {
    auto d = delegate();
    return !d || d->textFieldShouldChangeCharactersInRange(*this, range, replacement);
}

void TextField::editApplied() {
    // A handler may drop the last other reference to the field, and post still needs the field
    // afterwards.
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    setNeedsDisplay();
    setNeedsLayout();  // the clear button may come or go
    sendActionsForControlEvents(ControlEvents::EditingChanged);
    post(kTextFieldTextDidChangeNotification);
}

void TextField::insertText(std::string_view typed) {
    // A lone line feed counts as the return key: the text stays as it is, and nothing here gives
    // up first responder. Without a delegate the answer is yes.
    if (typed == "\n") {
        auto self = std::static_pointer_cast<TextField>(shared_from_this());
        auto d = delegate();
        if (!d || d->textFieldShouldReturn(*this))
            sendActionsForControlEvents(ControlEvents::EditingDidEndOnExit |
                                        ControlEvents::PrimaryActionTriggered);
        return;
    }
    // A field holds one line: line breaks inside typed or pasted text become spaces.
    std::string line(typed);
    // Going byte by byte is sound in UTF-8, where these two values never occur inside a longer
    // character. Each break gives its own space, so a carriage return and line feed pair becomes
    // two.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    replaceRange(selectedRange(), line);
}

bool TextField::tapClearButton() {
    if (!hasText()) return false;
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    auto d = delegate();
    if (d && !d->textFieldShouldClear(*this)) return false;
    // This path does not use replaceRange, so editApplied is called here to redraw, lay out and
    // announce the change.
    assignText({});
    editApplied();
    return true;
}

bool TextField::paste() { return pasteFromPasteboard(); }
bool TextField::copy() { return copySelection(); }
bool TextField::cut() { return cutSelection(); }
bool TextField::selectAll() { return selectAllText(); }

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Worked out before the base call, since ending the touch there may reset the tracking state
    // this depends on.
    bool inside =
        isTracking() && !touches.empty() && pointInsideForTracking(touches.front()->locationInView(self));
    Control::touchesEnded(touches, event);
    // A tap in the field puts the caret in it.
    if (inside && isEnabled() && !isFirstResponder()) becomeFirstResponder();
}

// ------------------------------------------------------------------------------------ reading

std::string TextField::accessibilityLabel() const {
    // A label from the base class wins; failing that, an empty field gives its placeholder, and a
    // secure or sensitive one gives bullets in place of its text.
    auto own = View::accessibilityLabel();
    if (!own.empty()) return own;
    if (text().empty()) return placeholder_;
    return isSecureTextEntry() || isSensitive() ? detail::bullets(text()) : text();
}

std::vector<std::string> TextField::dumpAttributes() const {
    auto out = Control::dumpAttributes();
    std::vector<std::string> mine;
    if (!text().empty())
        mine.push_back(detail::quotedAttribute(
            "text", isSecureTextEntry() || isSensitive() ? detail::bullets(text()) : text()));
    else if (!placeholder_.empty())
        mine.push_back(detail::quotedAttribute("placeholder", placeholder_));
    if (isSecureTextEntry()) mine.push_back("secure");
    if (editing_) mine.push_back("editing");
    out.insert(out.begin(), mine.begin(), mine.end());
    return out;
}

}  // namespace platform::ui
