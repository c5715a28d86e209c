// PageLinkGate: how often pages may open links into other applications. A phone switches to another
// application when a page's link asks it to; a page whose timers keep asking would switch away as
// fast as they run. So one such link goes per user action (a finger coming down since the last one
// went), and without one, one each kPageLinkInterval seconds; the others are refused, told on the
// console a line now and then with how many went untold. The application holds one gate for every
// page (Application::openPageLink). Safe from any thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/core/RateGate.h"

namespace platform::ui {

inline constexpr double kPageLinkInterval = 2.0;

class PageLinkGate {
public:
    PageLinkGate();
    // Whether a page's link into another application may go now (it then counts as gone).
    bool mayOpen(const std::string& url);
    // The user acted: the next link may go at once.
    void userActed();

private:
    std::mutex mutex_;
    RateGate gate_;
};

}  // namespace platform::ui
