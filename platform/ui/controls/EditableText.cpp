/*
 * Turns delete, cut and paste into one replaceRange call each, so the order of check, permission
 * and announcement is kept in a single place. Cut and paste first ask canPerformAction, then
 * replace the selection held by editing_. Selecting all moves the selection without entering the
 * edit flow.
 */
#include "platform/ui/controls/EditableText.h"

#include "platform/storage/Pasteboard.h"

namespace platform::ui {

bool EditableText::replaceRange(Range range, std::string_view replacement) {
    auto owner = editOwner();
    // The new text is worked out before the owner is asked, so allowEdit never sees a range that
    // was refused here.
    auto result = editing_.replacing(range, replacement, owner);
    if (!result) return false;
    if (!allowEdit(range, std::string(replacement))) return false;
    // Typing "a" over a selected "a" ends here: the caret moves, but the caller gets false and
    // editApplied is not called.
    if (*result == editing_.text()) {
        editing_.apply(range, replacement, std::move(*result));  // caret moves, nothing to announce
        return false;
    }
    editing_.apply(range, replacement, std::move(*result));
    editApplied();
    return true;
}

void EditableText::deleteBackward() {
    Range r = editing_.deletionRange();
    if (r.length == 0) return;
    replaceRange(r, {});
}

bool EditableText::canPerformAction(EditAction action) const {
    Range sel = editing_.selectedRange();
    switch (action) {
        case EditAction::Copy:
        case EditAction::Cut:
            return sel.length > 0 && !secure_;
        case EditAction::Paste: {
            auto s = Pasteboard::generalPasteboard()->string();
            return s && !s->empty();
        }
        case EditAction::Select:
        case EditAction::SelectAll:
            return hasText();
        case EditAction::Delete:
            return sel.length > 0;
    }
    return false;
}

bool EditableText::copySelection() const {
    if (!canPerformAction(EditAction::Copy)) return false;
    auto part = substringWithRange(editing_.text(), editing_.selectedRange());
    return part && Pasteboard::generalPasteboard()->setString(*part);
}

bool EditableText::cutSelection() {
    // The copy must succeed before anything is removed, or a failed pasteboard write would lose
    // the selected text.
    if (!canPerformAction(EditAction::Cut) || !copySelection()) return false;
    return replaceRange(editing_.selectedRange(), {});
}

bool EditableText::pasteFromPasteboard() {
    if (!canPerformAction(EditAction::Paste)) return false;
    auto s = Pasteboard::generalPasteboard()->string();
    return s && replaceRange(editing_.selectedRange(), *s);
}

bool EditableText::selectAllText() {
    if (!canPerformAction(EditAction::SelectAll)) return false;
    editing_.setSelectedRange({0, editing_.length()});
    return true;
}

}  // namespace platform::ui
