// UIViewController(Easy): presentation and dismissal that do not collide with a rotation in
// progress, image buttons in the navigation bar, dialling a number and geometry shortcuts.
//
// The four transition flags are attached to each controller (absent: false); each setter tells
// observers of the flag's name before and after. They may be read from any thread.
//
// Safe presentation (animated): `presenting` is true until the presentation's transition ends,
// then the completion runs. Safe dismissal (animated): a background worker waits until the
// presented controller's `transitingSize` is false — it sleeps on the clock between reads (10 ms)
// and wakes at once when the flag changes — then, on the main queue, `dismissing` is set and the
// presented controller's `transitingAnimation`, and the dismissal runs; when its transition ends
// the flags are cleared and the completion runs. When no transition takes place (the presentation
// is refused, nothing is presented) the flags are cleared and the completion runs at once.
// Not animated: the platform's present/dismiss with the completion; the flags are not touched.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/Value.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controllers/ViewController.h"

namespace quendle {

using platform::ui::ViewController;

bool transitingSize(const ViewController& controller);
void setTransitingSize(ViewController& controller, bool on);
bool transitingAnimation(const ViewController& controller);
void setTransitingAnimation(ViewController& controller, bool on);
bool presenting(const ViewController& controller);
void setPresenting(ViewController& controller, bool on);
bool dismissing(const ViewController& controller);
void setDismissing(ViewController& controller, bool on);

// How often the safe dismissal's worker reads `transitingSize` when no change wakes it.
inline constexpr double kTransitingSizePollInterval = 0.010;

void safePresentViewController(const std::shared_ptr<ViewController>& receiver,
                               const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = nullptr);
void safeDismissViewControllerAnimated(const std::shared_ptr<ViewController>& receiver, bool animated,
                                       std::function<void()> completion = nullptr);

// Navigation-bar image buttons; the handlers are attached as "leftButtonActionHandler" and
// "rightButtonActionHandler". The left form also empties the navigation item's title.
void configureLeftButtonWithNormalImage(const std::shared_ptr<ViewController>& controller,
                                        const platform::graphics::Image& normal,
                                        const platform::graphics::Image& highlighted, std::function<void()> handler);
void configureRightButtonWithNormalImage(const std::shared_ptr<ViewController>& controller,
                                         const platform::graphics::Image& normal,
                                         const platform::graphics::Image& highlighted, std::function<void()> handler);
void leftButtonAction(const ViewController& controller);
void rightButtonAction(const ViewController& controller);

// A non-empty text: spaces removed, every character but the phone characters (digits, + * # , ;
// ( ) - . p w) percent-escaped, "tel:" in front; when the application can open that link, a
// zero-sized web view loads it inside the controller's view. Anything else does nothing.
void dialPhoneNumber(const std::shared_ptr<ViewController>& controller, const platform::Value& number);
// The link dialPhoneNumber forms (empty for anything but a non-empty text).
std::string phoneLink(const platform::Value& number);

double width(ViewController& controller);
double height(ViewController& controller);
// Status bar height plus the navigation bar's when the controller's navigation controller shows it.
double perferedY(ViewController& controller);
double perferedHeight(ViewController& controller);

}  // namespace quendle
