// RVActionDelegate: what the alert controller asks of its container view (the alert card, the
// action sheet, the progress panel or the prompt). Every member has an empty default, so a
// container answers only what it has.
//
// RVActionContainerView: the common base of the four containers: the fields they share (the card,
// its constraints, the two labels, the buttons and their actions) and what they do alike: making a
// button for an action and closing the controller when one is pressed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AlertKit/RVAlertAction.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using platform::ui::LayoutConstraint;
using platform::ui::LayoutConstraints;
using platform::ui::View;

class RVAlertController;
class RVAlertTextField;

using RVButtonConfiguration = std::function<void(const std::shared_ptr<platform::ui::Button>&)>;
using RVTextFieldConfiguration = std::function<void(const std::shared_ptr<RVAlertTextField>&)>;
using RVImageViewConfiguration = std::function<void(const std::shared_ptr<platform::ui::ImageView>&)>;

// The platform's standard font sizes, in points.
inline constexpr double kSystemFontSize = 14;
inline constexpr double kSmallSystemFontSize = 12;
inline constexpr double kButtonFontSize = 18;
inline constexpr double kLabelFontSize = 17;

// The dimming colour behind alerts, sheets and panels: RGB 21, 18, 23 at alpha 0.7.
platform::graphics::Color dimmingColor();

class RVActionDelegate {
public:
    virtual ~RVActionDelegate() = default;

    void addAction(const std::shared_ptr<RVAlertAction>& action) { addAction(action, nullptr); }
    virtual void addAction(const std::shared_ptr<RVAlertAction>& /*action*/, RVButtonConfiguration /*configuration*/) {}
    virtual void addTextFieldWithConfigurationHandler(RVTextFieldConfiguration /*configuration*/) {}
    virtual void updateImageViewWithConfigurationHandler(RVImageViewConfiguration /*configuration*/) {}
    virtual void action(platform::ui::Control& /*sender*/) {}

    virtual std::shared_ptr<RVAlertController> alertController() const { return nullptr; }
    virtual void setAlertController(const std::weak_ptr<RVAlertController>& /*controller*/) {}
    virtual std::shared_ptr<platform::ui::View> contentView() { return nullptr; }
    virtual std::shared_ptr<platform::ui::ImageView> indicatorImageView() { return nullptr; }
    virtual std::shared_ptr<platform::ui::Label> titleLabel() { return nullptr; }
    virtual std::shared_ptr<platform::ui::Label> messageLabel() { return nullptr; }
    virtual std::vector<std::shared_ptr<platform::ui::Button>> actionViews() const { return {}; }
    virtual std::vector<std::shared_ptr<RVAlertAction>> actions() const { return {}; }
    virtual std::vector<std::shared_ptr<RVAlertTextField>> textFields() const { return {}; }
};

class RVActionContainerView : public platform::ui::View, public RVActionDelegate {
public:
    using RVActionDelegate::addAction;
    // Appends the action, logs "addAction: <title>", makes its button (custom type, constraint
    // layout, button font, tag = index, title and tint-coloured title, `action` on touch up
    // inside), lets the container place it (`installButton`), then hands it to `configuration`.
    void addAction(const std::shared_ptr<RVAlertAction>& action, RVButtonConfiguration configuration) override;
    // The action at the button's tag: logs "action: <title>" and dismisses the controller animated;
    // once it has closed, the action's handler runs with the controller and the action. A tag
    // outside the list only logs.
    void action(platform::ui::Control& sender) override;

    std::shared_ptr<RVAlertController> alertController() const override { return alertController_.lock(); }
    void setAlertController(const std::weak_ptr<RVAlertController>& controller) override {
        alertController_ = controller;
    }
    std::shared_ptr<platform::ui::View> contentView() override;
    std::shared_ptr<platform::ui::Label> titleLabel() override;
    std::shared_ptr<platform::ui::Label> messageLabel() override;
    std::vector<std::shared_ptr<platform::ui::Button>> actionViews() const override { return actionViews_; }
    std::vector<std::shared_ptr<RVAlertAction>> actions() const override { return actions_; }
    const platform::ui::LayoutConstraints& contentConstraints() const { return contentConstraints_; }

    explicit RVActionContainerView(const platform::graphics::Rect& frame) : View(frame) {}

protected:
    // Puts a new button (index `index`) in place: background, insets, superview, priorities.
    virtual void installButton(const std::shared_ptr<platform::ui::Button>& button, size_t index) = 0;
    // Builds a label of the containers' kinds (made on first use by the two accessors).
    virtual std::shared_ptr<platform::ui::Label> makeTitleLabel() = 0;
    virtual std::shared_ptr<platform::ui::Label> makeMessageLabel() = 0;
    virtual std::shared_ptr<platform::ui::View> makeContentView();
    // A card in the platform's light grey (the panel's and the prompt's default).
    std::shared_ptr<platform::ui::View> makeLightGreyCard();
    // Puts a button on the card with its background and content insets.
    void addButtonToCard(const std::shared_ptr<platform::ui::Button>& button,
                         std::optional<platform::graphics::Color> background, platform::graphics::EdgeInsets insets);
    // The controller's title and message now (empty without a controller).
    std::string controllerTitle() const;
    std::string controllerMessage() const;
    // Takes the card's constraints of the last layout pass off it.
    void removeContentConstraints();
    // Installs `list` on the card and keeps it for the next pass.
    void installContentConstraints(platform::ui::LayoutConstraints list);

    std::weak_ptr<RVAlertController> alertController_;
    std::shared_ptr<platform::ui::View> contentView_;
    platform::ui::LayoutConstraints contentConstraints_;
    std::shared_ptr<platform::ui::Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<platform::ui::Button>> actionViews_;
    std::vector<std::shared_ptr<RVAlertAction>> actions_;
};

// A label of the kit: constraint layout, background, colour, font, alignment and line count.
std::shared_ptr<platform::ui::Label> makeKitLabel(std::optional<platform::graphics::Color> background,
                                                  const platform::graphics::Font& font,
                                                  platform::graphics::TextAlignment alignment, int lines);

}  // namespace quendle
