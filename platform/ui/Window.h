// Window: the root of a view tree on the screen.
//
// Windows stack by level (normal 0, status bar 1000, alert 2000; equal levels: the one made
// visible last is in front). `makeKeyAndVisible` shows the window and makes it the key window
// (the one that takes typed text). Each window has its own first responder.
//
// Root controller: `setRootViewController` takes any ViewControllerBase (the controllers library
// derives ViewController from it); the window adds the controller's view filling its bounds and
// forwards size transitions and orientation questions to it.
//
// Touch delivery (`sendEvent`): for each touch of the frame that begins, the window hit-tests its
// location and fixes the touch's view; a view that takes one finger at a time (neither it nor a
// view around it enables multipleTouchEnabled) gets the first: a finger that lands on it while
// another is down there never reaches its touch methods (gesture recognisers still see it). Then, when a touch-frame hook is installed (the gesture
// library installs one: `setTouchFrameHook`), the hook sees the frame first: it hands the touches to
// the recognisers of each touch's view and its ancestors and answers which touches the views still
// get (a recogniser that claims a touch may withhold it or cancel it). The remaining touches go to
// their views' touchesBegan/Moved/Ended/Cancelled, grouped per view and phase, in the frame's order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

using WindowLevel = double;
inline constexpr WindowLevel kWindowLevelNormal = 0;
inline constexpr WindowLevel kWindowLevelStatusBar = 1000;
inline constexpr WindowLevel kWindowLevelAlert = 2000;

class TouchFrameHook {
public:
    virtual ~TouchFrameHook() = default;
    // Called with every touch frame before the views. Returns the touches the views receive.
    virtual TouchSet filterTouches(Window& window, const Event& event, const TouchSet& touches) = 0;
};

class Window : public View {
public:
    static std::shared_ptr<Window> make(const Rect& frame);
    // A window filling the main screen.
    static std::shared_ptr<Window> make();
    ~Window() override;

    WindowLevel windowLevel() const { return level_; }
    void setWindowLevel(WindowLevel level);
    bool isKeyWindow() const;
    void makeKeyWindow();
    void makeKeyAndVisible();
    // Visible windows are those added to the application's list and not hidden. Showing a window
    // (setHidden(false)) adds it in front of the windows of its level; hiding keeps its place.
    bool isVisible() const;
    void setHidden(bool hidden) override;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    std::shared_ptr<Window> window() const override;
    std::shared_ptr<Responder> nextResponder() const override;

    // ---------------------------------------------------------------- root controller
    const std::shared_ptr<ViewControllerBase>& rootViewController() const { return root_; }
    void setRootViewController(const std::shared_ptr<ViewControllerBase>& controller);

    // ---------------------------------------------------------------- first responder
    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }

    // ---------------------------------------------------------------- touches
    // Delivers one frame of touches (see the header comment).
    virtual void sendEvent(const Event& event);
    // Sends touchesCancelled for `touches` to their views (used by the gesture library).
    void cancelTouchesInViews(const TouchSet& touches, const Event& event);
    static std::shared_ptr<TouchFrameHook> setTouchFrameHook(std::shared_ptr<TouchFrameHook> hook);
    static std::shared_ptr<TouchFrameHook> touchFrameHook();

    // Runs layoutIfNeeded over the whole tree (the frame driver's layout flush).
    void layoutTree();

    // Order stamp for equal levels (set when made visible).
    uint64_t orderStamp() const { return order_; }

    explicit Window(const Rect& frame);  // use make()

private:
    friend class Responder;
    friend class Application;
    void deliver(const TouchSet& touches, const Event& event);
    WindowLevel level_ = kWindowLevelNormal;
    uint64_t order_ = 0;
    std::shared_ptr<ViewControllerBase> root_;
    std::weak_ptr<Responder> firstResponder_;
    std::vector<std::weak_ptr<Touch>> held_;      // touches down on a view
    std::vector<std::weak_ptr<Touch>> silenced_;  // later fingers on a one-finger view
};

}  // namespace platform::ui
