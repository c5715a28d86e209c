/*
 * Joins a scrolling view to editable text: the text and selection come from EditableText,
 * scrolling and responder status from ScrollView, and the code here ties both to a delegate and to
 * notifications. Typed text goes from insertText into replaceRange, while allowEdit and
 * editApplied are the hooks where the delegate is asked and then told. Starting and ending editing
 * run in a fixed order: question, base class change, flag, delegate, notification. Setting or
 * editing the text measures it again, so the scroll range follows.
 */
#include "platform/ui/controls/TextView.h"

#include <cmath>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

std::shared_ptr<TextView> TextView::make(const Rect& frame) { return create<TextView>(frame); }

TextView::TextView(const Rect& frame) : ScrollView(frame) {}

void TextView::setDelegate(const std::weak_ptr<TextViewDelegate>& d) {
    delegate_ = d;
    // The base class keeps its own reference, so both are set together to make scroll and text
    // callbacks reach one object.
    ScrollView::setDelegate(d);
}

void TextView::setText(std::string text) {
    assignText(std::move(text));
    updateContentSize();
}

void TextView::post(const char* name) {
    NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<Object>(shared_from_this()));
}

void TextView::updateContentSize() {
    Size s = sizeThatFits({bounds().width(), 0});
    setContentSize({bounds().width(), s.height});
    setNeedsDisplay();
}

Size TextView::sizeThatFits(Size size) const {
    graphics::TextStyle style;
    style.font = font_;
    style.numberOfLines = 0;
    // The height passed in is not used, and a width of zero or less falls back to the present
    // bounds.
    double width = size.width > 0 ? size.width : bounds().width();
    // A space stands in for empty text so that there is something to measure. With insets of 8 and
    // 8, a measured height of 14.3 gives ceil(30.3) = 31.
    auto r = graphics::TextMeasurer::current().measure(text().empty() ? " " : text(), style, width);
    return {width, std::ceil(r.size.height + containerInset_.top + containerInset_.bottom)};
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    // Keeps the view alive through the callbacks below, which may release the last outside
    // reference.
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textViewShouldBeginEditing(*this)) return false;
    if (!ScrollView::becomeFirstResponder()) return false;
    // Set before the callbacks, so isEditing() already answers true inside them.
    editing_ = true;
    if (d) d->textViewDidBeginEditing(*this);
    post(kTextViewTextDidBeginEditingNotification);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return ScrollView::resignFirstResponder();
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textViewShouldEndEditing(*this)) return false;
    if (!ScrollView::resignFirstResponder()) return false;
    editing_ = false;
    if (d) d->textViewDidEndEditing(*this);
    post(kTextViewTextDidEndEditingNotification);
    return true;
}

bool TextView::allowEdit(Range range, const std::string& replacement) {
    auto d = delegate();
    return !d || d->textViewShouldChangeTextInRange(*this, range, replacement);
}

void TextView::editApplied() {
    auto self = shared_from_this();
    // The new content size is in place before the delegate and the observers react.
    updateContentSize();
    if (auto d = delegate()) d->textViewDidChange(*this);
    post(kTextViewTextDidChangeNotification);
}

void TextView::insertText(std::string_view typed) {
    if (editable_) replaceRange(selectedRange(), typed);
}

bool TextView::canPerformAction(EditAction action) const {
    if (!selectable_) return false;
    if (!editable_ &&
        (action == EditAction::Cut || action == EditAction::Paste || action == EditAction::Delete))
        return false;
    return EditableText::canPerformAction(action);
}

bool TextView::paste() { return pasteFromPasteboard(); }
bool TextView::copy() { return copySelection(); }
bool TextView::cut() { return cutSelection(); }
bool TextView::selectAll() { return selectAllText(); }

void TextView::tapped(Point, const Touch&) {
    if (editable_ && !isFirstResponder()) becomeFirstResponder();
}

std::string TextView::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    if (!own.empty()) return own;
    return isSecureTextEntry() || isSensitive() ? detail::bullets(text()) : text();
}

std::vector<std::string> TextView::dumpAttributes() const {
    auto out = ScrollView::dumpAttributes();
    std::vector<std::string> mine;
    if (!text().empty())
        mine.push_back(detail::quotedAttribute(
            "text", isSecureTextEntry() || isSensitive() ? detail::bullets(text()) : text()));
    if (!editable_) mine.push_back("readonly");
    if (editing_) mine.push_back("editing");
    // These go in front of the scroll view's own attributes.
    out.insert(out.begin(), mine.begin(), mine.end());
    return out;
}

}  // namespace platform::ui
