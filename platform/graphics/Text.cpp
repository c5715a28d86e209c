#include "platform/graphics/Text.h"

#include "platform/core/UTF8.h"
#include "platform/sanitizers/SanitizerDefaults.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform::graphics {

namespace {

// Loaded one by one so that a machine's other files in the same folders (extra DejaVu faces, serif
// CJK) never take part.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
};

// Fontconfig configurations are safe to share for lookups; built once per process.
FcConfig* sharedConfig() {
    static FcConfig* config = [] {
        FcConfig* c = FcConfigCreate();
        FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(fontConfigPath().c_str()), FcTrue);
        for (const char* file : kFontFiles) FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(file));
        FcConfigBuildFonts(c);
        return c;
    }();
    return config;
}

// The text libraries' objects are not safe to use from several threads at once, and they share
// state underneath even between separate font maps (the shaper's buffer is cached once per
// process behind glib's own lock; a font map's last reference may drop on one of pango's sorting
// threads, which then tears down faces that another thread made). So the process has one font map
// and one context, made once and kept, and every use of them takes this lock: safe by
// construction, and visible as such to the thread checker, which cannot see inside the
// uninstrumented libraries. Text is measured and drawn a layout at a time, so the lock is short.
std::mutex& pangoMutex() {
    static std::mutex m;
    return m;
}

struct SharedPango {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    SharedPango() {
        fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap), sharedConfig());
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72);
        context = pango_font_map_create_context(fontMap);
        pango_cairo_context_set_resolution(context, 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
};

// The caller holds pangoMutex(). Never freed: pango's own threads may still hold the font map.
SharedPango& sharedPango() {
    static SharedPango* pango = new SharedPango;
    return *pango;
}

double pointSize(const Font& font) {
    return std::isfinite(font.pointSize) && font.pointSize > 0 ? std::min(font.pointSize, 4096.0) : 17.0;
}

PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family.empty() ? "sans-serif" : font.family.c_str());
    pango_font_description_set_absolute_size(d, pointSize(font) * PANGO_SCALE);
    pango_font_description_set_weight(d, PangoWeight(int(font.weight)));
    pango_font_description_set_style(d, font.italic ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    return d;
}

// Characters that mean a new line: \n, \r (and \r\n, one break), the vertical tab, the form feed,
// the next-line control and the line and paragraph separators.
bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string shownText(std::string_view text, bool oneLine) {
    std::string out;
    out.reserve(text.size());
    auto append = [&out](gunichar c) {
        char buffer[6];
        out.append(buffer, size_t(g_unichar_to_utf8(c, buffer)));
    };
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = decodeUTF8(text, i);  // bytes that are not UTF-8 come as U+FFFD
        if (isLineBreak(c)) {
            if (c == '\r' && i < text.size() && text[i] == '\n') ++i;  // one break
            if (oneLine) append(0x23CE);  // ⏎
            else if (c == 0x2028 || c == 0x2029) out.append(text.substr(start, i - start));
            else out += '\n';
        } else if (isControl(c) && c != '\t') {
            append(0xFFFD);
        } else if (c == kReplacementCharacter) {
            append(c);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

namespace {

// The paragraph's direction as the bidirectional algorithm finds it: its first strong letter, the
// contents of isolates skipped, so that a name isolated in a sentence does not turn the sentence
// (the library's own finder, in the version the project builds with, does not skip them); left to
// right when it has no strong letter outside isolates.
PangoDirection baseDirection(const std::string& text) {
    int isolates = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const FriBidiCharType type = fribidi_get_bidi_type(g_utf8_get_char(p));
        if (type == FRIBIDI_TYPE_LRI || type == FRIBIDI_TYPE_RLI || type == FRIBIDI_TYPE_FSI) {
            ++isolates;
        } else if (type == FRIBIDI_TYPE_PDI) {
            if (isolates > 0) --isolates;
        } else if (isolates == 0 && FRIBIDI_IS_LETTER(type)) {
            return FRIBIDI_IS_RTL(type) ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
        }
    }
    return PANGO_DIRECTION_LTR;
}

struct Layout {
    PangoLayout* layout;
    int shownLines = 0;
    double shownHeight = 0;
    bool cut = false;
    double narrowedBy = 0;  // points taken off the width given, so that no last line holds one character
    ~Layout() { g_object_unref(layout); }
};

// Whether a paragraph of several lines ends on a line of a single character (a grapheme; white
// space and punctuation at its end not counted): a lone ideograph under a full line, with or
// without its full stop, reads as a mistake.
bool endsOnLoneCharacter(PangoLayout* layout) {
    const char* text = pango_layout_get_text(layout);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    GSList* lines = pango_layout_get_lines_readonly(layout);
    int linesInParagraph = 0;
    for (GSList* item = lines; item; item = item->next) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        linesInParagraph = line->is_paragraph_start ? 1 : linesInParagraph + 1;
        auto* next = item->next ? static_cast<PangoLayoutLine*>(item->next->data) : nullptr;
        if (linesInParagraph < 2 || (next && !next->is_paragraph_start)) continue;  // not a last line
        long first = g_utf8_pointer_to_offset(text, text + line->start_index);
        long end = g_utf8_pointer_to_offset(text, text + line->start_index + line->length);
        while (end > first && end <= count &&
               (attrs[end - 1].is_white || g_unichar_ispunct(g_utf8_get_char(g_utf8_offset_to_pointer(text, end - 1)))))
            --end;
        int graphemes = 0;
        for (long i = first; i < end && i < count; ++i) graphemes += attrs[i].is_cursor_position ? 1 : 0;
        if (graphemes == 1) return true;
    }
    return false;
}

// Narrows a wrapped layout, half an em at a time, until no paragraph ends on a lone character,
// keeping its number of lines; leaves it as it was when no such width exists.
void avoidLoneLastCharacter(Layout& l, double maxWidth, double fontSize) {
    int lines = pango_layout_get_line_count(l.layout);
    if (lines < 2 || !endsOnLoneCharacter(l.layout)) return;
    const double step = std::max(1.0, fontSize / 2);
    for (double narrowed = step; narrowed <= maxWidth / 2; narrowed += step) {
        pango_layout_set_width(l.layout, int((maxWidth - narrowed) * PANGO_SCALE));
        if (pango_layout_get_line_count(l.layout) == lines && !pango_layout_is_ellipsized(l.layout) &&
            !endsOnLoneCharacter(l.layout)) {
            l.narrowedBy = narrowed;
            return;
        }
    }
    pango_layout_set_width(l.layout, int(maxWidth * PANGO_SCALE));
}

// How many of the layout's lines lie whole within `height` points from its top (at least one).
int linesWithin(PangoLayout* layout, double height) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int count = 0;
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        if (count > 0 && double(logical.y + logical.height) / PANGO_SCALE > height + 1e-6) break;
        ++count;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return count;
}

// heightLimit: points available (infinity when none).
void build(Layout& l, const std::string& text, const TextStyle& style, double maxWidth, double heightLimit) {
    const std::string shown = shownText(text, style.numberOfLines == 1);
    // The direction is the text's own, not pango's guess per paragraph: a guessed right-to-left
    // paragraph swaps left and right alignment, which would put a right-to-left name at the right
    // of a left-aligned row. Set on the shared context (under the lock) before the layout exists.
    pango_context_set_base_dir(sharedPango().context, baseDirection(shown));
    l.layout = pango_layout_new(sharedPango().context);
    pango_layout_set_auto_dir(l.layout, FALSE);
    pango_layout_set_text(l.layout, shown.data(), int(shown.size()));
    // A line broken inside a word gets no hyphen: a name is shown with the characters it has.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(l.layout, attributes);
    pango_attr_list_unref(attributes);
    PangoFontDescription* d = describe(style.font);
    pango_layout_set_font_description(l.layout, d);
    pango_font_description_free(d);
    bool bounded = std::isfinite(maxWidth) && maxWidth >= 0;
    if (bounded) pango_layout_set_width(l.layout, int(std::min(maxWidth, 1e6) * PANGO_SCALE));
    switch (style.alignment) {
    case TextAlignment::Center: pango_layout_set_alignment(l.layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::Right: pango_layout_set_alignment(l.layout, PANGO_ALIGN_RIGHT); break;
    case TextAlignment::Justified: pango_layout_set_justify(l.layout, TRUE); break;
    default: pango_layout_set_alignment(l.layout, PANGO_ALIGN_LEFT); break;
    }
    pango_layout_set_spacing(l.layout, int(std::max(0.0, style.lineSpacing) * PANGO_SCALE));
    bool truncating = style.lineBreak == LineBreakMode::TruncateHead || style.lineBreak == LineBreakMode::TruncateTail ||
                      style.lineBreak == LineBreakMode::TruncateMiddle;
    pango_layout_set_wrap(l.layout, style.lineBreak == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    if (style.lineBreak == LineBreakMode::Clip && style.numberOfLines == 1) pango_layout_set_width(l.layout, -1);
    // Cut only where there is a limit: a text of any number of lines with no height to keep to
    // shows every line (pango would otherwise ellipsize it to one). A height is turned into the
    // number of whole lines it holds: pango's own cut by height guesses each next line's height
    // from the lines before it, and cuts a line early when a taller one (CJK among Latin) follows.
    int lines = style.numberOfLines;
    if (truncating && bounded && lines == 0 && std::isfinite(heightLimit)) {
        const int fit = linesWithin(l.layout, heightLimit);
        if (fit < pango_layout_get_line_count(l.layout)) lines = fit;
    }
    if (truncating && bounded && lines > 0) {
        pango_layout_set_ellipsize(l.layout, style.lineBreak == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                             : style.lineBreak == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                                : PANGO_ELLIPSIZE_END);
        pango_layout_set_height(l.layout, -lines);
    }
    // Lines shown: numberOfLines, then whole lines that fit the height limit (at least one).
    int total = pango_layout_get_line_count(l.layout);
    const bool wraps = bounded && pango_layout_get_width(l.layout) > 0 && !pango_layout_get_justify(l.layout);
    const bool allShown = lines == 0 || total <= lines;
    if (wraps && allShown && !pango_layout_is_ellipsized(l.layout)) {
        avoidLoneLastCharacter(l, std::min(maxWidth, 1e6), pointSize(style.font));
    }
    int limit = lines > 0 ? std::min(lines, total) : total;
    PangoLayoutIter* it = pango_layout_get_iter(l.layout);
    int index = 0;
    do {
        if (index >= limit) break;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double bottom = double(logical.y + logical.height) / PANGO_SCALE;
        if (index > 0 && std::isfinite(heightLimit) && bottom > heightLimit + 1e-6) break;
        l.shownHeight = bottom;
        ++index;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    l.shownLines = index;
    l.cut = index < total || pango_layout_is_ellipsized(l.layout);
}

TextLayoutResult resultOf(const Layout& l) {
    PangoRectangle logical;
    pango_layout_get_extents(l.layout, nullptr, &logical);
    // Width of the lines shown.
    double width = 0;
    for (int i = 0; i < l.shownLines; ++i) {
        PangoRectangle r;
        pango_layout_line_get_extents(pango_layout_get_line_readonly(l.layout, i), nullptr, &r);
        width = std::max(width, double(r.width) / PANGO_SCALE);
    }
    return {{width, l.shownHeight}, l.shownLines, l.cut};
}

thread_local std::shared_ptr<TextMeasurer> installed;

}  // namespace

std::string fontConfigPath() {
    if (const char* env = std::getenv("QUENDLE_FONTS_CONF"); env && *env) return env;
    return QUENDLE_FONTS_CONF;
}

TextLayoutResult PangoTextMeasurer::measure(const std::string& text, const TextStyle& style, double maxWidth) {
    std::lock_guard lock(pangoMutex());
    Layout l{nullptr};
    build(l, text, style, maxWidth, std::numeric_limits<double>::infinity());
    return resultOf(l);
}

TextLayoutResult PangoTextMeasurer::measureInHeight(const std::string& text, const TextStyle& style, double maxWidth,
                                                   double maxHeight) {
    std::lock_guard lock(pangoMutex());
    Layout l{nullptr};
    // Drawing keeps to a height only for a text of any number of lines, and only to a height it has.
    build(l, text, style, maxWidth,
          style.numberOfLines == 0 && maxHeight > 0 ? maxHeight : std::numeric_limits<double>::infinity());
    return resultOf(l);
}

TextLayoutResult TextMeasurer::measureInHeight(const std::string& text, const TextStyle& style, double maxWidth,
                                               double maxHeight) {
    auto whole = measure(text, style, maxWidth);
    if (style.numberOfLines != 0 || maxHeight <= 0 || whole.lineCount < 2 || whole.size.height <= maxHeight + 1e-6)
        return whole;
    TextStyle fewer = style;
    for (int fit = whole.lineCount - 1;; --fit) {
        fewer.numberOfLines = fit;
        auto shown = measure(text, fewer, maxWidth);
        if (fit == 1 || shown.size.height <= maxHeight + 1e-6) {
            shown.truncated = true;
            return shown;
        }
    }
}

FontMetrics PangoTextMeasurer::metrics(const Font& font) {
    std::lock_guard lock(pangoMutex());
    PangoFontDescription* d = describe(font);
    PangoFontMetrics* m = pango_context_get_metrics(sharedPango().context, d, pango_language_from_string("en"));
    FontMetrics out;
    out.ascender = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
    out.descender = -double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    int height = pango_font_metrics_get_height(m);
    out.lineHeight = height > 0 ? double(height) / PANGO_SCALE : out.ascender - out.descender;
    // Cap and x heights from the glyph outlines of "H" and "x".
    for (auto [text, slot] : {std::pair{"H", &out.capHeight}, std::pair{"x", &out.xHeight}}) {
        PangoLayout* layout = pango_layout_new(sharedPango().context);
        pango_layout_set_font_description(layout, d);
        pango_layout_set_text(layout, text, -1);
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        int baseline = pango_layout_get_baseline(layout);
        *slot = double(baseline - ink.y) / PANGO_SCALE;
        g_object_unref(layout);
    }
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return out;
}

TextMeasurer& TextMeasurer::current() {
    thread_local PangoTextMeasurer pango;
    return installed ? *installed : pango;
}

void TextMeasurer::setCurrent(std::shared_ptr<TextMeasurer> measurer) { installed = std::move(measurer); }

TextLayoutResult drawText(Context& context, const std::string& text, const Rect& rect, const TextStyle& style) {
    std::lock_guard lock(pangoMutex());
    Layout l{nullptr};
    double heightLimit = style.numberOfLines == 0 && rect.size.height > 0 ? rect.size.height
                                                                          : std::numeric_limits<double>::infinity();
    build(l, text, style, rect.size.width, heightLimit);
    context.drawNative([&](cairo_t* cr) {
        const Color& c = style.color;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, l.shownHeight);
        cairo_clip(cr);
        double x = rect.origin.x;
        // One unwrapped line is aligned by hand; a layout narrowed for its last line is aligned
        // in the width it was given.
        const double free = pango_layout_get_width(l.layout) < 0 ? rect.size.width - resultOf(l).size.width
                                                                 : l.narrowedBy;
        if (style.alignment == TextAlignment::Center) x += free / 2;
        else if (style.alignment == TextAlignment::Right) x += free;
        cairo_move_to(cr, x, rect.origin.y);
        pango_cairo_show_layout(cr, l.layout);
    });
    return resultOf(l);
}

}  // namespace platform::graphics
