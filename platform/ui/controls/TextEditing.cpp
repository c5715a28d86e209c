/*
 * Holds a text in UTF-8 while measuring its length, selection and edits in UTF-16 units, and uses
 * ICU to find where graphemes begin. An edit takes two steps: replacing checks the range and
 * builds the new text without touching the state, then apply stores that text and moves the caret.
 * Each method that stores a text also recomputes length_, because the range checks compare against
 * it.
 */
#include "platform/ui/controls/TextEditing.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/console/Console.h"

namespace platform::ui {

namespace {

bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when a UTF-16 offset falls between the halves of a surrogate pair.
bool splitsPair(std::string_view utf8, size_t offset) {
    auto c = characterAtIndex(utf8, offset);
    return c && isLowSurrogate(*c) && offset > 0;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

}  // namespace

void TextEditing::setText(std::string text) {
    text_ = std::move(text);
    length_ = utf16Length(text_);
    selection_ = {length_, 0};
}

void TextEditing::setSelectedRange(Range range) {
    size_t start = std::min(range.location, length_);
    // The length is capped before the addition, yet a huge location can still wrap. With 10 units,
    // the largest size_t as location and a length of 5 give start 10 and end 4, which the next
    // test turns into an empty range at 10.
    size_t end = std::min(range.location + std::min(range.length, length_), length_);
    if (end < start) end = start;
    // In "a😀b" a caret at 2 lies inside the emoji, so {2, 0} becomes the selection {1, 2}.
    if (splitsPair(text_, start)) --start;
    if (splitsPair(text_, end)) ++end;
    selection_ = {start, end - start};
}

bool TextEditing::checkRange(Range range, std::string_view owner) const {
    // Once the location has passed, this subtraction cannot wrap, whereas adding location and
    // length could.
    bool inside = range.location <= length_ && range.length <= length_ - range.location;
    if (inside && !splitsPair(text_, range.location) && !splitsPair(text_, range.location + range.length))
        return true;
    Console::log(std::string(owner) + ": refused the edit range {" + std::to_string(range.location) + ", " +
                 std::to_string(range.length) + "} for a text of " + std::to_string(length_) +
                 " UTF-16 units");
    return false;
}

std::optional<std::string> TextEditing::replacing(Range range, std::string_view replacement,
                                                  std::string_view owner) const {
    if (!checkRange(range, owner)) return std::nullopt;
    auto head = substringToIndex(text_, range.location);
    auto tail = substringFromIndex(text_, range.location + range.length);
    if (!head || !tail) return std::nullopt;
    std::string out = std::move(*head);
    out += replacement;
    out += *tail;
    return out;
}

void TextEditing::apply(Range range, std::string_view replacement, std::string newText) {
    text_ = std::move(newText);
    length_ = utf16Length(text_);
    selection_ = {std::min(range.location + utf16Length(replacement), length_), 0};
}

Range TextEditing::deletionRange() const {
    if (selection_.length > 0) return selection_;
    size_t caret = selection_.location;
    size_t start = previousGraphemeBoundary(text_, caret);
    return {start, caret - start};
}

size_t previousGraphemeBoundary(std::string_view utf8, size_t end) {
    if (end == 0) return 0;
    std::u16string units = utf8ToUTF16(utf8);
    end = std::min(end, units.size());
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads units in place, so units is declared first and outlives the iterator. The text it
    // gets stops at `end`, so what follows the caret has no say: for "e" plus a combining accent
    // and end 2 the answer is 0.
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
        ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<int32_t>(end), &status));
    if (U_FAILURE(status) || !it) {
        // Without the break rules: at least keep surrogate pairs whole.
        return end >= 2 && isLowSurrogate(units[end - 1]) ? end - 2 : end - 1;
    }
    int32_t prev = ubrk_preceding(it.get(), static_cast<int32_t>(end));
    return prev == UBRK_DONE ? 0 : static_cast<size_t>(prev);
}

}  // namespace platform::ui
