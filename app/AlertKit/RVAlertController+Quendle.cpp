/*
 * Creates controllers in the three styles and recolours the card and labels the kit made for them.
 * The add functions build an action and hand the controller a configuration callback that restyles
 * its button. The container runs that callback after its own setup, so these colours, fonts and
 * insets replace the kit's defaults. Pair an add function with a controller from the matching
 * create function, since nothing here checks the style.
 */
#include "app/AlertKit/RVAlertController+Quendle.h"

#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Button;
using platform::ui::ControlState;

// Components run from 0 to 1. The .0 matters: 35 / 255 in integers would be 0, while 35 / 255.0 is
// about 0.137.
Color standardAlertColor() { return Color::rgba(35 / 255.0, 33 / 255.0, 34 / 255.0, 1); }
Color standardPrimaryButtonColor() { return Color::rgba(69 / 255.0, 166 / 255.0, 204 / 255.0, 1); }
Color standardSecondaryButtonColor() { return colorWithHex(0x575558); }
Color standardSecondaryHighlightedColor() { return colorWithHex(0x423F43); }

std::string indicatorImageName(int64_t type) {
    switch (type) {
        case RVAlertIndicatorTypeWarning: return "AlertIndicatorWarning.png";
        case RVAlertIndicatorTypeConfirmation: return "AlertIndicatorConfirmation.png";
        case RVAlertIndicatorTypeSuccess: return "AlertIndicatorSuccess.png";
        case RVAlertIndicatorTypeFailure: return "AlertIndicatorFailure.png";
        case RVAlertIndicatorTypeSecurity: return "AlertIndicatorSecurity.png";
        case RVAlertIndicatorTypeMultiplayer: return "MultiplayerIcon";
        // The type is a plain integer, so values outside the enum can reach this branch and yield
        // an empty name.
        default: return {};
    }
}

platform::graphics::Image indicatorImage(int64_t type) {
    auto name = indicatorImageName(type);
    // Keeps an empty name from reaching the image lookup.
    if (name.empty()) return {};
    return platform::ui::imageNamed(name);
}

std::shared_ptr<RVAlertController> standardAlertStyledAlertControllerWithIndicatorType(int64_t type,
                                                                                      std::string title,
                                                                                      std::string message) {
    auto controller =
        RVAlertController::alertControllerWithTitle(std::move(title), std::move(message), RVAlertControllerStyleAlert);
    controller->contentView()->setBackgroundColor(standardAlertColor());
    controller->titleLabel()->setTextColor(Color::whiteColor());
    controller->messageLabel()->setTextColor(Color::whiteColor());
    auto image = indicatorImage(type);
    // The image is captured by value, so the callback does not depend on this function's locals.
    // For a type without an image, the callback sets an empty one.
    controller->updateImageViewWithConfigurationHandler(
        [image](const std::shared_ptr<platform::ui::ImageView>& view) { view->setImage(image); });
    return controller;
}

void addStandardAlertStyledActionWithTitle(RVAlertController& controller, std::string title, int64_t style,
                                           RVAlertActionHandler handler) {
    auto action = RVAlertAction::actionWithTitle(std::move(title), style, std::move(handler));
    // The style is captured by value, so a later setStyle on the action does not change the
    // button's look.
    controller.addAction(action, [style](const std::shared_ptr<Button>& button) {
        button->setTitleColor(Color::whiteColor());
        if (style == RVAlertActionStyleSecondary) {
            button->setBackgroundImage(imageFromColor(standardSecondaryButtonColor()));
            // Only the secondary look gets its own highlighted image; the primary branch sets a
            // single image.
            button->setBackgroundImage(imageFromColor(standardSecondaryHighlightedColor()), ControlState::Highlighted);
        } else {
            button->setBackgroundImage(imageFromColor(standardPrimaryButtonColor()));
        }
    });
}

std::shared_ptr<RVAlertController> standardActionSheetStyledAlertController() {
    // While both texts are empty, stackContent keeps the labels off the card and the first button
    // sits flush with the card's top.
    auto controller = RVAlertController::alertControllerWithTitle({}, {}, RVAlertControllerStyleActionSheet);
    controller->contentView()->setBackgroundColor(colorWithHex(0x1F1D20));
    return controller;
}

void addStandardActionSheetStyledActionWithTitle(RVAlertController& controller, std::string title,
                                                 RVAlertActionHandler handler) {
    auto action = RVAlertAction::actionWithTitle(std::move(title), RVAlertActionStylePrimary, std::move(handler));
    controller.addAction(action, [](const std::shared_ptr<Button>& button) {
        button->setBackgroundImage(imageFromColor(viewControllerBackgroundColor()));
        // Replaces the 18-point font from addAction. The insets below equal the sheet container's
        // own default of 16.
        button->titleLabel()->setFont(Font::systemFont(17));
        button->setContentEdgeInsets({16, 16, 16, 16});
        button->setTitleColor(Color::whiteColor());
    });
}

std::shared_ptr<RVAlertController> standardPromptStyledAlertControllerWithTitle(std::string title,
                                                                               std::string message) {
    auto controller =
        RVAlertController::alertControllerWithTitle(std::move(title), std::move(message), RVAlertControllerStylePrompt);
    controller->contentView()->setBackgroundColor(colorWithHex(0x000000));
    controller->titleLabel()->setTextColor(colorWithHex(0xFFFFFF));
    // Replaces the font the container's makeTitleLabel chose; the label must therefore exist
    // before this call, and titleLabel() makes it on first use.
    controller->titleLabel()->setFont(Font::systemFont(17));
    return controller;
}

void addStandardPromptStyledActionWithTitle(RVAlertController& controller, std::string title,
                                            RVAlertActionHandler handler) {
    auto action = RVAlertAction::actionWithTitle(std::move(title), RVAlertActionStylePrimary, std::move(handler));
    controller.addAction(action, [](const std::shared_ptr<Button>& button) {
        button->setBackgroundColor(colorWithHex(0x232223));
        // Takes the place of the 18-point font that addAction gave the button before this
        // callback.
        button->titleLabel()->setFont(Font::systemFont(16));
        button->setTitleColor(colorWithHex(0xFFFFFF));
    });
}

}  // namespace quendle
