#include "platform/ui/Window.h"

#include <algorithm>
#include <map>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewControllerBase.h"

namespace platform::ui {

namespace {
std::shared_ptr<TouchFrameHook>& hookSlot() {
    static std::shared_ptr<TouchFrameHook> hook;
    return hook;
}
}  // namespace

std::shared_ptr<Window> Window::make(const Rect& frame) { return create<Window>(frame); }
std::shared_ptr<Window> Window::make() { return make(Screen::mainScreen()->bounds()); }

Window::Window(const Rect& frame) : View(frame) { setHidden(true); }

Window::~Window() = default;

std::shared_ptr<Window> Window::window() const {
    return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(shared_from_this()));
}

std::shared_ptr<Responder> Window::nextResponder() const { return Application::shared(); }

void Window::setWindowLevel(WindowLevel level) { level_ = level; }

bool Window::isKeyWindow() const { return Application::shared()->keyWindow().get() == this; }

void Window::makeKeyWindow() { Application::shared()->setKeyWindow(window()); }

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::setHidden(bool hidden) {
    bool wasHidden = isHidden();
    View::setHidden(hidden);
    // The constructor hides the window before any shared pointer to it exists.
    if (wasHidden && !hidden && !weak_from_this().expired()) Application::shared()->windowBecameVisible(window());
}

bool Window::isVisible() const {
    if (isHidden()) return false;
    for (auto& w : Application::shared()->windows())
        if (w.get() == this) return true;
    return false;
}

void Window::setRootViewController(const std::shared_ptr<ViewControllerBase>& controller) {
    if (controller == root_) return;
    auto old = std::exchange(root_, controller);
    if (old) {
        if (auto v = old->rootView()) v->removeFromSuperview();
        old->rootInstalled(*this, false);
    }
    if (!controller) return;
    if (auto v = controller->rootView()) {
        v->setFrame(bounds());
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        insertSubview(v, 0);
    }
    controller->rootInstalled(*this, true);
}

std::shared_ptr<TouchFrameHook> Window::setTouchFrameHook(std::shared_ptr<TouchFrameHook> hook) {
    return std::exchange(hookSlot(), std::move(hook));
}

std::shared_ptr<TouchFrameHook> Window::touchFrameHook() { return hookSlot(); }

namespace {
// A view takes several fingers when it, or a view around it that handles what its content does
// not (a scroll view pinching over its content), enables multiple touch.
bool takesSeveralFingers(const View& view) {
    for (const View* v = &view; v; v = v->superview().get())
        if (v->isMultipleTouchEnabled()) return true;
    return false;
}
}  // namespace

void Window::sendEvent(const Event& event) {
    auto self = window();
    TouchSet mine;
    for (auto& t : event.allTouches()) {
        if (t->window() != self) continue;
        // The view of a touch is chosen once, when it begins, and never changes.
        if (t->phase() == TouchPhase::Began && !t->view()) {
            auto view = hitTest(t->locationInWindow(), &event);
            t->setView(view);
            // A view that takes one finger at a time gets the first; a finger that lands on it
            // while another is down there never reaches its touch methods (its recognisers still
            // see it, as a pinch on a scroll view needs).
            if (view && !takesSeveralFingers(*view)) {
                const bool busy = std::any_of(held_.begin(), held_.end(), [&](const std::weak_ptr<Touch>& w) {
                    auto other = w.lock();
                    return other && other != t && other->view() == view;
                });
                if (busy) silenced_.push_back(t);
            }
            if (view) held_.push_back(t);
        }
        mine.push_back(t);
    }
    if (auto hook = hookSlot()) mine = hook->filterTouches(*this, event, mine);
    deliver(mine, event);
    // Fingers that lifted in this frame are forgotten once it has been delivered.
    const auto gone = [](const std::weak_ptr<Touch>& w) {
        auto t = w.lock();
        return !t || t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled;
    };
    std::erase_if(held_, gone);
    std::erase_if(silenced_, gone);
}

void Window::deliver(const TouchSet& touches, const Event& event) {
    // Group by (view, phase), keeping the order in which each group first appears.
    struct Group {
        std::shared_ptr<View> view;
        TouchPhase phase;
        TouchSet touches;
    };
    std::vector<Group> groups;
    for (auto& t : touches) {
        auto v = t->view();
        if (!v || t->phase() == TouchPhase::Stationary) continue;
        if (std::any_of(silenced_.begin(), silenced_.end(), [&](const std::weak_ptr<Touch>& w) { return w.lock() == t; }))
            continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.view == v && g.phase == t->phase(); });
        if (it == groups.end()) groups.push_back({v, t->phase(), {t}});
        else it->touches.push_back(t);
    }
    for (auto& g : groups) {
        switch (g.phase) {
            case TouchPhase::Began: g.view->touchesBegan(g.touches, event); break;
            case TouchPhase::Moved: g.view->touchesMoved(g.touches, event); break;
            case TouchPhase::Ended: g.view->touchesEnded(g.touches, event); break;
            case TouchPhase::Cancelled: g.view->touchesCancelled(g.touches, event); break;
            case TouchPhase::Stationary: break;
        }
    }
}

void Window::cancelTouchesInViews(const TouchSet& touches, const Event& event) {
    TouchSet cancelled;
    for (auto& t : touches) {
        t->setPhase(TouchPhase::Cancelled);
        cancelled.push_back(t);
    }
    deliver(cancelled, event);
}

void Window::layoutTree() { layoutIfNeeded(); }

}  // namespace platform::ui
