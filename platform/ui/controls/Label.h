// Label: read-only text in a font and colour, aligned, on one or more lines.
//
// Sizes come from the text-measuring seam (graphics::TextMeasurer::current()): sizeThatFits wraps
// at the width offered (one line when numberOfLines is 1), the intrinsic size wraps at
// preferredMaxLayoutWidth when that is set and the label may take several lines. Both are rounded
// up to whole points, as the platform does.
//
// Attributed text is a list of runs, each with its own font and colour; the label's text is the
// runs joined. A label takes no touches by default (user interaction off).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

using graphics::Font;
using graphics::LineBreakMode;
using graphics::TextAlignment;

struct TextRun {
    std::string text;
    std::optional<Font> font;    // none: the label's font
    std::optional<Color> color;  // none: the label's colour
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

class Label : public View, public DrawsContent {
public:
    static std::shared_ptr<Label> make(const Rect& frame = {}, std::string text = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::vector<TextRun>& attributedText() const { return runs_; }
    void setAttributedText(std::vector<TextRun> runs);

    const Font& font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> color) { highlightedTextColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode mode);
    double preferredMaxLayoutWidth() const { return preferredMaxWidth_; }
    void setPreferredMaxLayoutWidth(double width);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on) { adjustsFontSize_ = on; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    // A label inside a button or a cell is read as part of it: finders match the container, which
    // is what a tap goes to, and the label itself answers no accessibility label.
    bool isReadByContainer() const { return readByContainer_; }
    void setReadByContainer(bool on) { readByContainer_ = on; }

    // The colour the text shows in now (highlighted colour while highlighted).
    Color currentTextColor() const;
    graphics::TextStyle textStyle() const;
    // The text laid out in the label's bounds as it is drawn (the lines shown, whether anything is
    // cut: characters, lines beyond numberOfLines, or lines below the bottom of the bounds).
    graphics::TextLayoutResult layoutInBounds() const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit Label(const Rect& frame = {});  // use make()

private:
    void textChanged();
    Size measure(double maxWidth) const;

    std::string text_;
    std::vector<TextRun> runs_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    int lines_ = 1;
    LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
    double preferredMaxWidth_ = 0;
    bool adjustsFontSize_ = false;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool readByContainer_ = false;
};

// Text drawn as a label draws it: one or more lines centred vertically in the rectangle, from its
// top when taller. For views that draw a text of their own (bar titles and buttons).
void drawTextCentred(graphics::Context& context, const std::string& text, const Rect& rect,
                     const graphics::TextStyle& style);

}  // namespace platform::ui
