// The text-measuring seam: how large a text is in a font, wrapped to a width and limited to a number
// of lines. The UI asks the measurer that is installed; the pango measurer (Text.h) is the real one.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

namespace platform::graphics {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct TextStyle {
    Font font;
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreak = LineBreakMode::WordWrap;
    int numberOfLines = 0;  // 0: as many as the text needs
    double lineSpacing = 0;  // extra points between lines
};

struct TextLayoutResult {
    Size size;  // of the laid-out text, in points (fractional; callers round up where they need to)
    int lineCount = 0;  // lines shown (after numberOfLines)
    bool truncated = false;  // lines or characters were cut
};

struct FontMetrics {
    double ascender = 0, descender = 0;  // descender is negative, as the platform reports it
    double lineHeight = 0;  // ascender - descender + leading
    double capHeight = 0, xHeight = 0;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The text laid out within maxWidth (infinity: one line per paragraph).
    virtual TextLayoutResult measure(const std::string& text, const TextStyle& style,
                                     double maxWidth = std::numeric_limits<double>::infinity()) = 0;
    // The text as drawn into maxWidth by maxHeight points: a text of any number of lines
    // (numberOfLines 0) shows the whole lines that fit (at least one), and counts as cut when lines
    // are left out. This default counts lines down with measure; the pango measurer lays the text
    // out exactly as drawing does.
    virtual TextLayoutResult measureInHeight(const std::string& text, const TextStyle& style, double maxWidth,
                                             double maxHeight);
    virtual FontMetrics metrics(const Font& font) = 0;

    // The measurer of the calling thread (the pango measurer unless one was installed).
    static TextMeasurer& current();
    // Installs a measurer for the calling thread; null restores the pango one.
    static void setCurrent(std::shared_ptr<TextMeasurer> measurer);
};

}  // namespace platform::graphics
