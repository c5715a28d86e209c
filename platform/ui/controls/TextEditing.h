// The editing core that text fields and text views share: the text (UTF-8), the selection as a
// range of UTF-16 units (the platform's unit for ranges), and the checks every edit passes.
//
// An edit replaces a UTF-16 range. A range that reaches beyond the text, or whose start or end
// falls between the two halves of a surrogate pair (inside an emoji, say), is refused with a log
// line that names the owner, the range and the text's length, never the text itself (the field
// may be secure). Deleting backwards removes the whole grapheme before the caret: an emoji with
// its modifiers and joiners, a flag, a letter with its combining marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Unicode.h"

namespace platform::ui {

class TextEditing {
public:
    const std::string& text() const { return text_; }
    // Replaces the whole text; the caret goes to the end.
    void setText(std::string text);
    size_t length() const { return length_; }  // UTF-16 units

    Range selectedRange() const { return selection_; }
    // Clamps to the text and widens an edge inside a surrogate pair to the whole pair.
    void setSelectedRange(Range range);

    // Whether `range` lies inside the text on character boundaries. When it does not, logs
    // "<owner>: refused the edit range {loc, len} for a text of N UTF-16 units".
    bool checkRange(Range range, std::string_view owner) const;
    // The text with `range` replaced (nullopt when checkRange refuses).
    std::optional<std::string> replacing(Range range, std::string_view replacement,
                                         std::string_view owner) const;
    // Applies a checked replacement; the caret goes after the inserted text.
    void apply(Range range, std::string_view replacement, std::string newText);

    // What the delete key removes: the selection, else the grapheme before the caret (empty range
    // at the start of the text).
    Range deletionRange() const;

private:
    std::string text_;
    size_t length_ = 0;
    Range selection_;
};

// The UTF-16 offset where the grapheme ending at `end` (a UTF-16 offset) begins.
size_t previousGraphemeBoundary(std::string_view utf8, size_t end);

}  // namespace platform::ui
