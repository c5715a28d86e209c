// Text with pango on cairo. Fonts come only from the project's own set (fonts.conf beside this
// file: DejaVu for Latin, Noto Sans CJK for Chinese), so no font of the machine takes part and
// layouts are the same everywhere. One point is one unit (72 dpi), glyph positions are not rounded
// and hinting is off, so that sizes do not depend on the drawing scale.
//
// Pango and cairo objects are per thread: every thread that measures or draws gets its own font map.
#pragma once

#include <string>
#include <string_view>

#include "platform/graphics/Context.h"
#include "platform/graphics/TextMeasurer.h"

namespace platform::graphics {

class PangoTextMeasurer : public TextMeasurer {
public:
    TextLayoutResult measure(const std::string& text, const TextStyle& style,
                             double maxWidth = std::numeric_limits<double>::infinity()) override;
    TextLayoutResult measureInHeight(const std::string& text, const TextStyle& style, double maxWidth,
                                     double maxHeight) override;
    FontMetrics metrics(const Font& font) override;
};

// Draws the text laid out in the rectangle's width, from its top (lines beyond its height are
// clipped unless numberOfLines allows them; truncation as the style says). Returns the layout.
TextLayoutResult drawText(Context& context, const std::string& text, const Rect& rect, const TextStyle& style);

// What a layout shows of a text: characters that have no picture of their own are shown by marks,
// never as boxes of hexadecimal digits. Control characters (C0 other than the tab and line breaks,
// DEL, C1) and bytes that are not UTF-8 become U+FFFD; line breaks stay breaks, or, in a text shown
// on one line, become "⏎", so that a one-line text with a break shows all of itself on its line
// (ending in "…" where the width cuts it) rather than its first line alone.
std::string shownText(std::string_view text, bool oneLine);

// The files the font set is made of (for diagnostics and tests).
std::string fontConfigPath();

}  // namespace platform::graphics
