#include "platform/ui/controls/Label.h"

#include <cmath>
#include <limits>

#include "platform/ui/DumpText.h"

namespace platform::ui {

std::shared_ptr<Label> Label::make(const Rect& frame, std::string text) {
    auto l = create<Label>(frame);
    if (!text.empty()) l->setText(std::move(text));
    return l;
}

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void Label::textChanged() {
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setText(std::string text) {
    if (text == text_ && runs_.empty()) return;
    text_ = std::move(text);
    runs_.clear();
    textChanged();
}

void Label::setAttributedText(std::vector<TextRun> runs) {
    text_.clear();
    for (auto& r : runs) text_ += r.text;
    runs_ = std::move(runs);
    textChanged();
}

void Label::setFont(Font font) {
    if (font == font_) return;
    font_ = std::move(font);
    textChanged();
}

void Label::setNumberOfLines(int lines) {
    lines_ = std::max(0, lines);
    textChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    lineBreak_ = mode;
    textChanged();
}

void Label::setPreferredMaxLayoutWidth(double width) {
    if (width == preferredMaxWidth_) return;
    preferredMaxWidth_ = width;
    invalidateIntrinsicContentSize();
}

Color Label::currentTextColor() const {
    return highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
}

graphics::TextStyle Label::textStyle() const {
    graphics::TextStyle s;
    // Attributed runs: measure in the largest run font, which decides the line height.
    s.font = font_;
    for (auto& r : runs_)
        if (r.font && r.font->pointSize > s.font.pointSize) s.font = *r.font;
    s.color = currentTextColor();
    s.alignment = alignment_;
    // Wrapping modes wrap only when several lines are allowed; one line truncates at the tail then.
    s.lineBreak = lineBreak_;
    s.numberOfLines = lines_;
    return s;
}

Size Label::measure(double maxWidth) const {
    if (text_.empty()) return {0, 0};
    auto style = textStyle();
    if (lines_ == 1) maxWidth = std::numeric_limits<double>::infinity();
    auto r = graphics::TextMeasurer::current().measure(text_, style, maxWidth);
    return {std::ceil(r.size.width), std::ceil(r.size.height)};
}

graphics::TextLayoutResult Label::layoutInBounds() const {
    // As drawTextCentred draws it: a text taller than the label is drawn from its top, into the
    // label's height.
    return graphics::TextMeasurer::current().measureInHeight(text_, textStyle(), bounds().width(), bounds().height());
}

Size Label::sizeThatFits(Size size) const {
    double width = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
    return measure(width);
}

Size Label::intrinsicContentSize() const {
    double width =
        lines_ != 1 && preferredMaxWidth_ > 0 ? preferredMaxWidth_ : std::numeric_limits<double>::infinity();
    return measure(width);
}

std::string Label::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    if (!own.empty()) return own;
    return readByContainer_ ? std::string{} : text_;
}

std::vector<std::string> Label::dumpAttributes() const {
    auto out = View::dumpAttributes();
    detail::eraseAttribute(out, "noninteractive");  // the class default
    if (!text_.empty())
        out.insert(out.begin(),
                   detail::quotedAttribute("text", isSensitive() ? detail::bullets(text_) : text_));
    // A text that does not show whole in the label's width (it ends in "…", or lines beyond its
    // number of lines are left out) is marked, so that a dump shows what a user cannot read.
    if (!text_.empty() && bounds().width() > 0 && layoutInBounds().truncated) out.push_back("cut");
    if (!enabled_) out.push_back("disabled");
    if (highlighted_) out.push_back("highlighted");
    return out;
}

}  // namespace platform::ui
