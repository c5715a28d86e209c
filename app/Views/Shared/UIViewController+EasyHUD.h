// The progress indicator of UIViewController(Easy) and UIApplication(Easy): presentHUD and
// dismissHUD.
//
// A screen whose view is not a scroll view keeps one ProgressHUDViewController as a child over its
// view (made on the first presentHUD, started on every one; dismissHUD stops it and leaves it
// attached). A list screen (its view a scroll view) hands the indicator to the root controller of
// the application's window instead. The application's forms always put the indicator on that root
// controller itself, so the two never call each other, whatever the root's view is.
#pragma once

#include <memory>

#include "app/Views/Shared/ProgressHUDViewController.h"
#include "platform/ui/controllers/ViewController.h"

namespace quendle {

void presentHUD(platform::ui::ViewController& controller);
void dismissHUD(platform::ui::ViewController& controller);
// The indicator controller a screen keeps (none before its first presentHUD).
std::shared_ptr<ProgressHUDViewController> progressHUDViewController(const platform::ui::ViewController& controller);

// UIApplication(Easy): the same on the root controller of the application delegate's window.
void applicationPresentHUD();
void applicationDismissHUD();

}  // namespace quendle
