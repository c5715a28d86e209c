// The SDK's window shifts: the application's windows step aside while the SDK's own window shows.
#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::Window;

// The platform's own overlay windows (alerts) never move.
bool platformOverlay(const Window& window) { return window.windowLevel() >= platform::ui::kWindowLevelAlert; }

// Keeps the application's order and skips null entries; without an application the list is empty.
// Windows in the leave list are matched by object identity, not by frame or level.
std::vector<std::shared_ptr<Window>> movableWindows(const std::vector<std::shared_ptr<Window>>& leave) {
    std::vector<std::shared_ptr<Window>> out;
    auto app = platform::ui::Application::shared();
    if (!app) return out;
    for (const auto& window : app->windows()) {
        if (!window || platformOverlay(*window)) continue;
        if (std::find(leave.begin(), leave.end(), window) != leave.end()) continue;
        out.push_back(window);
    }
    return out;
}

// Each call shifts from the current frame and remembers nothing. Two calls outward therefore move
// a window two widths, and coming back takes one inward call for each outward one, with the same
// leave list and unchanged widths.
void moveAll(const std::vector<std::shared_ptr<Window>>& leave, bool animated, int32_t direction) {
    for (const auto& window : movableWindows(leave)) {
        const Rect frame = VqApiTool::calcFrameByOrientation(direction, *window);
        if (animated)
            platform::ui::View::animate(0.3, [&] { window->setFrame(frame); });
        else
            window->setFrame(frame);
    }
}

// Left and top edges belong to the bounds, right and bottom edges do not: on a screen 320 wide
// starting at 0, x = 319 is inside and x = 320 is outside.
bool inside(const Rect& bounds, Point p) {
    return bounds.origin.x <= p.x && p.x < bounds.origin.x + bounds.size.width && bounds.origin.y <= p.y &&
           p.y < bounds.origin.y + bounds.size.height;
}
}  // namespace

// Only the returned copy changes; the window itself is not moved. A frame at x = 0 with width 320
// goes to 320 for direction 1, and from there back to 0 for direction 0.
Rect VqApiTool::calcFrameByOrientation(int32_t direction, const Window& window) {
    Rect frame = window.frame();
    frame.origin.x += (direction != 0 ? 1 : -1) * frame.size.width;
    return frame;
}

void VqApiTool::MoveAllWindowOutOfScreen(const std::vector<std::shared_ptr<Window>>& leave, bool animated) {
    moveAll(leave, animated, 1);
}

void VqApiTool::MoveAllWindowIntoScreen(const std::vector<std::shared_ptr<Window>>& leave, bool animated) {
    moveAll(leave, animated, 0);
}

std::vector<std::shared_ptr<Window>> VqApiTool::windowsOffScreen() {
    std::vector<std::shared_ptr<Window>> out;
    const Rect screen = platform::ui::Screen::mainScreen()->bounds();
    // An empty leave list, so every window below alert level is tested. After an outward shift on
    // a screen 320 wide, a full-width window has its corners at x = 320 and x = 640, all outside,
    // and is listed.
    for (const auto& window : movableWindows({})) {
        const Rect f = window->frame();
        const Point corners[] = {{f.origin.x, f.origin.y},
                                 {f.origin.x + f.size.width, f.origin.y},
                                 {f.origin.x, f.origin.y + f.size.height},
                                 {f.origin.x + f.size.width, f.origin.y + f.size.height}};
        if (std::none_of(std::begin(corners), std::end(corners), [&](Point p) { return inside(screen, p); }))
            out.push_back(window);
    }
    return out;
}

}  // namespace lumo
