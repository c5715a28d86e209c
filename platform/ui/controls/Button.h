// Button: a control with a title, an image and a background image per state.
//
// Per-state values (title, title colour, image, background image) are looked up for the current
// state: the exact state first, then selected without highlighted, then normal. While a finger
// tracks inside the button it is highlighted (Control), which switches the values shown.
//
// Layout: image and title sit side by side, centred in the bounds inset by contentEdgeInsets;
// imageEdgeInsets and titleEdgeInsets shrink (or grow) the box of each part, which then sits in
// the middle of its box: an image inset on the right by the room it does not need sits at the
// left. sizeToFit takes the image, the title and the content insets. The title label and image view are real subviews (created on
// first use), so dumps and finders see what a user reads.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace platform::ui {

enum class ButtonType {
    Custom = 0,
    System = 1,
    DetailDisclosure = 2,
    InfoLight = 3,
    InfoDark = 4,
    ContactAdd = 5
};

class Button : public Control, public DrawsContent {
public:
    static std::shared_ptr<Button> make(ButtonType type = ButtonType::Custom, const Rect& frame = {});
    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, ControlState state = ControlState::Normal);
    std::optional<std::string> titleForState(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state = ControlState::Normal);
    std::optional<Color> titleColorForState(ControlState state) const;
    void setImage(Image image, ControlState state = ControlState::Normal);
    Image imageForState(ControlState state) const;
    void setBackgroundImage(Image image, ControlState state = ControlState::Normal);
    Image backgroundImageForState(ControlState state) const;

    std::string currentTitle() const;
    Color currentTitleColor() const;
    Image currentImage() const;
    Image currentBackgroundImage() const;

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets i);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets i);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets i);
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool on) { adjustsImageWhenHighlighted_ = on; }

    // Made on first use and kept; the label shows currentTitle, the image view currentImage.
    std::shared_ptr<Label> titleLabel();
    std::shared_ptr<ImageView> imageView();
    // The frames the title and image take in the bounds.
    Rect titleRect() const;
    Rect imageRect() const;

    void setEnabled(bool on) override;
    void setHighlighted(bool on) override;
    void setSelected(bool on) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    std::string accessibilityLabel() const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    void drawOverlay(graphics::Context& context, const Rect& bounds) const override;
    bool replacesContents() const override { return true; }
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = {});  // use make()

private:
    template <class T>
    static const T* lookup(const std::map<ControlState, T>& table, ControlState state);
    void refresh();
    Size titleSize() const;
    void placeContent(Rect* image, Rect* title) const;

    ButtonType type_;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> titleColors_;
    std::map<ControlState, Image> images_, backgrounds_;
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
    bool adjustsImageWhenHighlighted_ = true;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
};

}  // namespace platform::ui
