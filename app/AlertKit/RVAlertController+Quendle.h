// RVAlertController(Quendle): the product's three standard looks, a dark alert card with an
// indicator image, a dark action sheet and a black prompt banner, each with its way of adding
// buttons. The skin only sets colours, fonts, images and insets on what the kit has made.
#pragma once

#include "app/AlertKit/RVAlertController.h"
#include "platform/graphics/Image.h"

namespace quendle {

enum RVAlertIndicatorType : int64_t {
    RVAlertIndicatorTypeWarning = 0,
    RVAlertIndicatorTypeConfirmation = 1,
    RVAlertIndicatorTypeSuccess = 2,
    RVAlertIndicatorTypeFailure = 3,
    RVAlertIndicatorTypeSecurity = 4,
    RVAlertIndicatorTypeMultiplayer = 5,
};

// 1: the secondary (grey) button; any other value: the primary (blue) one.
enum RVAlertActionStyle : int64_t { RVAlertActionStylePrimary = 0, RVAlertActionStyleSecondary = 1 };

// The image name of an indicator type ("" for a type without an image).
std::string indicatorImageName(int64_t type);
// The indicator image from the main bundle (none for a type without an image).
platform::graphics::Image indicatorImage(int64_t type);

// The skin's colours.
platform::graphics::Color standardAlertColor();            // RGB 35, 33, 34
platform::graphics::Color standardPrimaryButtonColor();    // RGB 69, 166, 204
platform::graphics::Color standardSecondaryButtonColor();  // 0x575558
platform::graphics::Color standardSecondaryHighlightedColor();  // 0x423F43

std::shared_ptr<RVAlertController> standardAlertStyledAlertControllerWithIndicatorType(int64_t type,
                                                                                      std::string title,
                                                                                      std::string message);
void addStandardAlertStyledActionWithTitle(RVAlertController& controller, std::string title, int64_t style,
                                           RVAlertActionHandler handler = nullptr);

std::shared_ptr<RVAlertController> standardActionSheetStyledAlertController();
void addStandardActionSheetStyledActionWithTitle(RVAlertController& controller, std::string title,
                                                 RVAlertActionHandler handler = nullptr);

std::shared_ptr<RVAlertController> standardPromptStyledAlertControllerWithTitle(std::string title,
                                                                               std::string message);
void addStandardPromptStyledActionWithTitle(RVAlertController& controller, std::string title,
                                            RVAlertActionHandler handler = nullptr);

}  // namespace quendle
