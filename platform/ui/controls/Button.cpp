/*
 * Keeps a title, title colour, image and background for each control state and shows those that
 * apply to the current one. Setters and state changes end in refresh, which resolves the values
 * through lookup, fills the label, image view and layer, and asks for a new layout. The label and
 * image view are created on first need. placeContent computes where both go, for layoutSubviews as
 * well as for titleRect and imageRect.
 */
#include "platform/ui/controls/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/DumpText.h"

namespace platform::ui {

std::shared_ptr<Button> Button::make(ButtonType type, const Rect& frame) {
    return create<Button>(type, frame);
}

Button::Button(ButtonType type, const Rect& frame) : Control(frame), type_(type) { setOpaque(false); }

// Tries the exact combination of states, then Selected if it is part of it, then Normal. A button
// both selected and highlighted, with entries for Normal and Selected, gets the Selected one; no
// other partial match is tried. The pointer leads into the map and holds only until that entry is
// erased, so callers copy the value.
template <class T>
const T* Button::lookup(const std::map<ControlState, T>& table, ControlState state) {
    if (auto it = table.find(state); it != table.end()) return &it->second;
    if (any(state & ControlState::Selected)) {
        if (auto it = table.find(ControlState::Selected); it != table.end()) return &it->second;
    }
    if (auto it = table.find(ControlState::Normal); it != table.end()) return &it->second;
    return nullptr;
}

// No title removes the entry, and the state falls back as in lookup. An empty string is an entry
// of its own: it stops the fallback and hides the label in that state.
void Button::setTitle(std::optional<std::string> title, ControlState state) {
    if (title)
        titles_[state] = std::move(*title);
    else
        titles_.erase(state);
    // A button that has only images never gets a label from here.
    if (!titleLabel_ && !titles_.empty()) titleLabel();
    refresh();
}

std::optional<std::string> Button::titleForState(ControlState state) const {
    auto* t = lookup(titles_, state);
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
    refresh();
}

std::optional<Color> Button::titleColorForState(ControlState state) const {
    auto* c = lookup(titleColors_, state);
    return c ? std::optional<Color>(*c) : std::nullopt;
}

void Button::setImage(Image image, ControlState state) {
    // A null image removes the entry instead of storing it, so the state falls back again.
    if (image)
        images_[state] = std::move(image);
    else
        images_.erase(state);
    if (!imageView_ && !images_.empty()) imageView();
    refresh();
}

Image Button::imageForState(ControlState state) const {
    auto* i = lookup(images_, state);
    return i ? *i : Image{};
}

void Button::setBackgroundImage(Image image, ControlState state) {
    if (image)
        backgrounds_[state] = std::move(image);
    else
        backgrounds_.erase(state);
    refresh();
}

Image Button::backgroundImageForState(ControlState state) const {
    auto* i = lookup(backgrounds_, state);
    return i ? *i : Image{};
}

std::string Button::currentTitle() const { return titleForState(state()).value_or(std::string{}); }

// A colour set through setTitleColor wins in every state it resolves for, disabled included.
// Without one, a Custom button stays white and does not dim, while other types turn grey when
// disabled and drop to a fifth of the tint's alpha when highlighted, for example from 0.5 to 0.1.
Color Button::currentTitleColor() const {
    if (auto c = titleColorForState(state())) return *c;
    if (type_ == ButtonType::Custom) return Color::whiteColor();
    if (!isEnabled()) return Color::white(0.5, 0.5);
    Color tint = tintColor();
    return isHighlighted() ? tint.withAlpha(tint.alpha * 0.2) : tint;
}

Image Button::currentImage() const { return imageForState(state()); }
Image Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

void Button::setContentEdgeInsets(EdgeInsets i) {
    contentInsets_ = i;
    // Content insets count in sizeThatFits, so the intrinsic size changes with them. The title and
    // image insets below only move or shrink their part and need just a layout.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}
void Button::setTitleEdgeInsets(EdgeInsets i) {
    titleInsets_ = i;
    setNeedsLayout();
}
void Button::setImageEdgeInsets(EdgeInsets i) {
    imageInsets_ = i;
    setNeedsLayout();
}

// Text, colour and hidden state set directly on the label last until the next refresh, which
// overwrites them; the font is left alone.
std::shared_ptr<Label> Button::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = Label::make();
        titleLabel_->setReadByContainer(true);
        titleLabel_->setFont(Font::systemFont(type_ == ButtonType::System ? 15 : 18));
        addSubview(titleLabel_);
        // refresh works on the member and not through this accessor, so the two do not call each
        // other endlessly.
        refresh();
    }
    return titleLabel_;
}

std::shared_ptr<ImageView> Button::imageView() {
    if (!imageView_) {
        imageView_ = ImageView::make(Rect{});
        // Index 0 puts the image ahead of the label in the subview order, whichever was created
        // first.
        insertSubview(imageView_, 0);
        refresh();
    }
    return imageView_;
}

void Button::refresh() {
    if (titleLabel_) {
        titleLabel_->setText(currentTitle());
        titleLabel_->setTextColor(currentTitleColor());
        titleLabel_->setHidden(titleLabel_->text().empty());
    }
    if (imageView_) {
        imageView_->setImage(currentImage());
        imageView_->setHidden(!imageView_->image());
    }
    Image bg = currentBackgroundImage();
    // The background lives in the button's own layer, not in a subview. Passing null clears the
    // one from the previous state.
    layer()->setContents(bg.isNull() ? nullptr : std::make_shared<const Image>(bg), bg.name());
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

void Button::setEnabled(bool on) {
    // The base is updated first, because refresh reads the new state from it.
    Control::setEnabled(on);
    refresh();
}
void Button::setHighlighted(bool on) {
    // An unchanged value returns early and saves a refresh and a layout.
    if (on == isHighlighted()) return;
    Control::setHighlighted(on);
    refresh();
}
void Button::setSelected(bool on) {
    Control::setSelected(on);
    refresh();
}

Size Button::titleSize() const {
    if (!titleLabel_ || titleLabel_->text().empty()) return {0, 0};
    return titleLabel_->sizeThatFits({0, 0});
}

void Button::placeContent(Rect* imageOut, Rect* titleOut) const {
    Rect content = contentInsets_.inset(bounds());
    // Each edge inset shrinks the box of its part (a negative one grows it); the part keeps its
    // size when it fits its box, else it shrinks to fit, keeping its proportions. The pair is centred
    // in the content area, each part moved by half the difference of its opposite insets: alone,
    // it sits in the middle of its box.
    Rect imageBox = imageInsets_.inset(content), titleBox = titleInsets_.inset(content);
    Size image = currentImage() ? currentImage().size() : Size{};
    // Guards the divisions below against an image without size.
    if (image.width > 0 && image.height > 0) {
        // The leading 1.0 means an image is never enlarged. One of 40 by 20 in a box 20 wide and
        // 44 high gets the factor 0.5 and becomes 20 by 10. Insets larger than the area count as a
        // box of zero.
        double fit = std::min({1.0, std::max(0.0, imageBox.width()) / image.width,
                               std::max(0.0, imageBox.height()) / image.height});
        image = {image.width * fit, image.height * fit};
    }
    Size title = titleSize();
    // The left edge of the centred pair. In 200 by 44 without insets, an image of 20 by 20 and a
    // title of 60 by 18 give x = 60: the image sits at (60, 12) and the title at (80, 13). A left
    // title inset of 10 moves the title to 85 and leaves the image where it is.
    double x = content.minX() + (content.width() - image.width - title.width) / 2;
    *imageOut = {x + (imageInsets_.left - imageInsets_.right) / 2,
                 content.minY() + (content.height() - image.height + imageInsets_.top - imageInsets_.bottom) / 2,
                 image.width, image.height};
    // The title takes what is left of its box when both do not fit.
    double titleX = x + image.width + (titleInsets_.left - titleInsets_.right) / 2;
    *titleOut = {titleX,
                 content.minY() + (content.height() - title.height + titleInsets_.top - titleInsets_.bottom) / 2,
                 std::max(0.0, std::min(title.width, titleBox.maxX() - titleX)), title.height};
}

// Computed anew at each call, so it does not wait for a pending layout.
Rect Button::titleRect() const {
    Rect i, t;
    placeContent(&i, &t);
    return t;
}

Rect Button::imageRect() const {
    Rect i, t;
    placeContent(&i, &t);
    return i;
}

void Button::layoutSubviews() {
    Control::layoutSubviews();
    Rect i, t;
    placeContent(&i, &t);
    if (imageView_) imageView_->setFrame(i);
    if (titleLabel_) titleLabel_->setFrame(t);
}

// Ignores the proposed size. An image of 20 by 20, a title of 50.3 by 18 and content insets of 2
// all round make 74.3 by 24, rounded up to 75 by 24; a System button is at least 30 high. A larger
// background raises either side.
Size Button::sizeThatFits(Size) const {
    Size image = currentImage() ? currentImage().size() : Size{};
    Size title = titleSize();
    Size bg = currentBackgroundImage() ? currentBackgroundImage().size() : Size{};
    double w = image.width + title.width + contentInsets_.left + contentInsets_.right;
    double h = std::max(image.height, title.height) + contentInsets_.top + contentInsets_.bottom;
    w = std::max(w, bg.width);
    h = std::max(h, bg.height);
    if (type_ == ButtonType::System) h = std::max(h, 30.0);
    return {std::ceil(w), std::ceil(h)};
}

Size Button::intrinsicContentSize() const { return sizeThatFits({}); }

// A label set explicitly comes first, then the title for the current state, then the name of the
// current image.
std::string Button::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    if (!own.empty()) return own;
    auto title = currentTitle();
    return title.empty() ? currentImage().name() : title;
}

std::vector<std::string> Button::dumpAttributes() const {
    auto out = Control::dumpAttributes();
    // The background's name under its own word; the base printed it as the layer's image.
    auto bg = currentBackgroundImage();
    if (!bg.name().empty()) {
        detail::eraseAttribute(out, "image=" + bg.name());
        out.push_back("background=" + bg.name());
    }
    return out;
}

}  // namespace platform::ui
