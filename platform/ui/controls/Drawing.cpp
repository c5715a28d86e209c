// How the controls look: a plain, neutral style drawn through the renderer's DrawsContent (and
// BlursBackground for the effect view). Kept in one place so that the palette and the shapes stay
// consistent between controls. Nothing here changes a view's state: drawing only reads it.
#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/graphics/Text.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/TextView.h"

namespace platform::ui {

using graphics::Context;
using graphics::Path;
using graphics::TextStyle;

namespace {

// The neutral palette.
constexpr Color kTrack = Color::white(0.78);        // empty tracks, off switches, field borders
constexpr Color kHairline = Color::white(0.78);     // separators
constexpr Color kPlaceholder = Color::white(0.7);   // placeholder text
constexpr Color kThumb = Color::whiteColor();       // slider and switch thumbs
constexpr Color kThumbEdge = Color::white(0.8);
constexpr Color kOn = Color::rgba(0.3, 0.85, 0.39);  // a switch that is on
constexpr double kDisabledAlpha = 0.5;

// Draws the image darkened, as a highlighted button shows an image of no highlighted state.
void drawDarkened(Context& c, const Image& image, const Rect& box, ContentMode mode) {
    c.beginTransparencyLayer();
    ui::drawImage(c, image, box, mode);
    c.setBlendMode(graphics::BlendMode::SourceAtop);
    c.setFillColor(Color::black().withAlpha(0.3));
    c.fillRect(box);
    c.endTransparencyLayer();
}

// Draws a control's look as one group, faded while the control is disabled.
template <class F>
void asGroup(Context& c, bool enabled, F draw) {
    if (enabled) {
        draw();
        return;
    }
    c.beginTransparencyLayer();
    draw();
    c.endTransparencyLayer(kDisabledAlpha);
}

void drawThumb(Context& c, const Rect& r, std::optional<Color> tint) {
    c.setFillColor(tint.value_or(kThumb));
    c.fillEllipse(r);
    c.setStrokeColor(kThumbEdge);
    c.setLineWidth(0.5);
    c.strokePath(Path::ellipse(r.insetBy(0.25, 0.25)));
}

TextStyle fieldStyle(const Font& font, Color color, TextAlignment alignment, int lines) {
    TextStyle s;
    s.font = font;
    s.color = color;
    s.alignment = alignment;
    s.numberOfLines = lines;
    s.lineBreak = lines == 1 ? graphics::LineBreakMode::TruncateTail : graphics::LineBreakMode::WordWrap;
    return s;
}

// What a text field or view shows of its text: bullets only for secure entry, never the text.
std::string shownText(const EditableText& e) {
    return e.isSecureTextEntry() ? detail::bullets(e.text()) : e.text();
}

}  // namespace

// One or more lines of text centred vertically in the rectangle, from its top when taller.
void drawTextCentred(Context& c, const std::string& text, const Rect& rect, const TextStyle& style) {
    if (text.empty() || rect.width() <= 0) return;
    graphics::PangoTextMeasurer measurer;
    double h = measurer.measure(text, style, rect.width()).size.height;
    double y = rect.minY() + std::max(0.0, (rect.height() - h) / 2);
    double height = style.numberOfLines == 0 ? rect.maxY() - y : h;
    graphics::drawText(c, text, {rect.minX(), y, rect.width(), height}, style);
}

// ------------------------------------------------------------------------------------ label

void Label::drawContent(Context& c, const Rect& bounds) const {
    TextStyle style = textStyle();
    if (!enabled_) style.color = style.color.withAlpha(style.color.alpha * kDisabledAlpha);
    drawTextCentred(c, text_, bounds, style);
}

// ------------------------------------------------------------------------------------ image view

void ImageView::drawContent(Context& c, const Rect& bounds) const {
    ui::drawImage(c, displayedImage(), bounds, contentMode());
}

// ------------------------------------------------------------------------------------ button

// The background image of the state; the title and image are subviews (label and image view) that
// draw themselves. A highlighted button with no highlighted background (or image) of its own shows
// the normal one darkened, when it adjusts images on highlight.
void Button::drawContent(Context& c, const Rect& bounds) const {
    Image background = currentBackgroundImage();
    if (!background) return;
    bool darken = isHighlighted() && adjustsImageWhenHighlighted() && !backgrounds_.count(state());
    if (!darken) {
        ui::drawImage(c, background, bounds, ContentMode::ScaleToFill);
        return;
    }
    drawDarkened(c, background, bounds, ContentMode::ScaleToFill);
}

// The image (in its image view) darkened the same way, over the subviews.
void Button::drawOverlay(Context& c, const Rect&) const {
    Image image = currentImage();
    bool darken = isHighlighted() && adjustsImageWhenHighlighted() && !images_.count(state());
    if (!darken || !image || !imageView_ || imageView_->isHidden()) return;
    drawDarkened(c, image, imageView_->frame(), imageView_->contentMode());
}

// ------------------------------------------------------------------------------------ text field

void TextField::drawContent(Context& c, const Rect& bounds) const {
    switch (borderStyle_) {
    case TextBorderStyle::RoundedRect:
        c.setFillColor(Color::whiteColor());
        c.fillPath(Path::roundedRect(bounds, 5));
        c.setStrokeColor(kTrack);
        c.setLineWidth(0.5);
        c.strokePath(Path::roundedRect(bounds.insetBy(0.25, 0.25), 4.75));
        break;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        c.setStrokeColor(borderStyle_ == TextBorderStyle::Line ? Color::black() : Color::white(0.5));
        c.setLineWidth(1);
        c.strokeRect(bounds.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::None: {
        const Image& bg = !isEnabled() && disabledBackground_ ? disabledBackground_ : background_;
        ui::drawImage(c, bg, bounds, ContentMode::ScaleToFill);
        break;
    }
    }
    Rect area = editing_ ? editingRectForBounds(bounds) : textRectForBounds(bounds);
    bool empty = text().empty();
    TextStyle style = fieldStyle(font_, empty ? kPlaceholder : textColor_, alignment_, 1);
    asGroup(c, isEnabled(),
            [&] { drawTextCentred(c, empty ? placeholder_ : shownText(*this), area, style); });
    if (isClearButtonVisible()) {
        Rect r = rightViewRectForBounds(bounds);
        double x = (r.isEmpty() ? bounds.maxX() : r.minX()) - 22, d = 14;
        Rect circle{x + (19 - d) / 2, bounds.midY() - d / 2, d, d};
        c.setFillColor(Color::white(0.7));
        c.fillEllipse(circle);
        Path cross;
        Rect in = circle.insetBy(4.5, 4.5);
        cross.moveTo({in.minX(), in.minY()});
        cross.lineTo({in.maxX(), in.maxY()});
        cross.moveTo({in.maxX(), in.minY()});
        cross.lineTo({in.minX(), in.maxY()});
        c.setStrokeColor(Color::whiteColor());
        c.setLineWidth(1.5);
        c.strokePath(cross);
    }
}

// ------------------------------------------------------------------------------------ text view

// The text from the top of the content (it scrolls with the bounds), inside the container inset
// and the usual five points of padding on either side.
void TextView::drawContent(Context& c, const Rect&) const {
    constexpr double kPadding = 5;
    Rect area{containerInset_.left + kPadding, containerInset_.top,
              bounds().width() - containerInset_.left - containerInset_.right - 2 * kPadding, 0};
    if (area.width() <= 0 || text().empty()) return;
    graphics::drawText(c, shownText(*this), area, fieldStyle(font_, textColor_, alignment_, 0));
}

// ------------------------------------------------------------------------------------ small controls

void Slider::drawContent(Context& c, const Rect& bounds) const {
    asGroup(c, isEnabled(), [&] {
        double x = thumbCenterX(), mid = bounds.midY();
        double start = bounds.minX() + 2, end = bounds.maxX() - 2;
        Rect minTrack{start, mid - 1, std::max(0.0, x - start), 2};
        Rect maxTrack{x, mid - 1, std::max(0.0, end - x), 2};
        for (auto [rect, image, color] :
             {std::tuple{minTrack, minimumTrackImageForState(state()), minTint_.value_or(tintColor())},
              std::tuple{maxTrack, maximumTrackImageForState(state()), maxTint_.value_or(kTrack)}}) {
            if (image) {
                Rect r = rect;
                r.origin.y = mid - image.size().height / 2;
                r.size.height = image.size().height;
                ui::drawImage(c, image, r, ContentMode::ScaleToFill);
            } else {
                c.setFillColor(color);
                c.fillPath(Path::roundedRect(rect, 1));
            }
        }
        if (Image thumb = thumbImageForState(state())) {
            Size s = thumb.size();
            c.drawImage(thumb, {x - s.width / 2, mid - s.height / 2, s.width, s.height});
        } else {
            double d = std::min(28.0, bounds.height());
            drawThumb(c, {x - d / 2, mid - d / 2, d, d}, std::nullopt);
        }
    });
}

void Switch::drawContent(Context& c, const Rect& bounds) const {
    asGroup(c, isEnabled(), [&] {
        Rect track{bounds.minX(), bounds.midY() - 15.5, 51, 31};
        if (on_) {
            c.setFillColor(onTint_.value_or(kOn));
            c.fillPath(Path::roundedRect(track, 15.5));
        } else {
            c.setFillColor(Color::whiteColor());
            c.fillPath(Path::roundedRect(track, 15.5));
            c.setStrokeColor(kTrack);
            c.setLineWidth(1.5);
            c.strokePath(Path::roundedRect(track.insetBy(0.75, 0.75), 14.75));
        }
        double d = 27;
        double x = on_ ? track.maxX() - 2 - d : track.minX() + 2;
        drawThumb(c, {x, track.minY() + 2, d, d}, thumbTint_);
    });
}

void ProgressView::drawContent(Context& c, const Rect& bounds) const {
    if (style_ == ProgressViewStyle::Default || trackTint_) {
        c.setFillColor(trackTint_.value_or(kTrack));
        c.fillRect(bounds);
    }
    c.setFillColor(progressTint_.value_or(tintColor()));
    double done = std::clamp(double(progress_), 0.0, 1.0);
    c.fillRect({bounds.minX(), bounds.minY(), bounds.width() * done, bounds.height()});
}

void PageControl::drawContent(Context& c, const Rect& bounds) const {
    if (pages_ <= 0) return;
    constexpr double kDot = 7, kGap = 9;
    double width = double(pages_) * kDot + double(pages_ - 1) * kGap;
    double x = bounds.midX() - width / 2, y = bounds.midY() - kDot / 2;
    for (int64_t i = 0; i < pages_; ++i, x += kDot + kGap) {
        c.setFillColor(i == current_ ? currentTint_.value_or(Color::whiteColor())
                                     : dotTint_.value_or(Color::white(1, 0.35)));
        c.fillEllipse({x, y, kDot, kDot});
    }
}

// Twelve spokes fading behind the brightest one, which steps round once a second while animating.
void ActivityIndicatorView::drawContent(Context& c, const Rect& bounds) const {
    constexpr int kSpokes = 12;
    bool large = style_ == ActivityIndicatorViewStyle::WhiteLarge;
    Color color =
        color_.value_or(style_ == ActivityIndicatorViewStyle::Gray ? Color::white(0.4) : Color::whiteColor());
    double radius = large ? 18.5 : 10, width = large ? 4 : 2;
    int lead = animating_ ? int(std::fmod(std::floor(Clock::mediaTime() * kSpokes), kSpokes)) : 0;
    Point centre{bounds.midX(), bounds.midY()};
    c.setLineWidth(width);
    c.setLineCap(graphics::LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        double angle = -M_PI / 2 + 2 * M_PI * i / kSpokes;
        double inner = radius * 0.5, outer = radius - width / 2;
        Path spoke;
        spoke.moveTo({centre.x + inner * std::cos(angle), centre.y + inner * std::sin(angle)});
        spoke.lineTo({centre.x + outer * std::cos(angle), centre.y + outer * std::sin(angle)});
        int behind = ((lead - i) % kSpokes + kSpokes) % kSpokes;
        c.setStrokeColor(color.withAlpha(color.alpha * (1.0 - 0.75 * behind / (kSpokes - 1))));
        c.strokePath(spoke);
    }
}

double VisualEffectView::blurRadius() const { return effect_ ? 10 : 0; }

Color VisualEffectView::blurTint() const {
    if (!effect_) return Color::clear();
    switch (effect_->style) {
    case BlurEffectStyle::ExtraLight: return Color::white(0.97, 0.6);
    case BlurEffectStyle::Light: return Color::white(1, 0.3);
    case BlurEffectStyle::Dark: return Color::white(0.11, 0.73);
    }
    return Color::clear();
}

double VisualEffectView::blurSaturation() const { return effect_ ? 1.8 : 1; }

// ------------------------------------------------------------------------------------ table cell

void TableViewCell::drawOverlay(Context& c, const Rect&) const {
    auto table = tableView();
    if (table && table->separatorStyle() == TableViewCellSeparatorStyle::None) return;
    Rect line = separatorFrame();
    if (line.isEmpty()) return;
    c.setFillColor(table && table->separatorColor() ? *table->separatorColor() : kHairline);
    c.fillRect(line);
}

}  // namespace platform::ui
