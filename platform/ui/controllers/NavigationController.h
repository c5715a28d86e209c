// NavigationController: a stack of controllers, the top one shown below a navigation bar.
//
// Push, pop, pop-to and set change the stack at once (`viewControllers()` answers the new stack
// right away); on screen the change is a transition: the new top's view slides in over
// kControllerTransitionDuration (0.35 s on the clock) when animated, else it takes the place at
// the next main-queue turn. Off screen (the controller has not appeared) the change is complete
// before the call returns. Appearance calls: see ViewController.h. Each transition is recorded
// (`transitions()`). A stack change asked for while a transition runs is refused (logged).
//
// Children: the stack is the controller's children, bottom first; a pushed controller hears
// willMoveToParent(nav) at once and didMoveToParent(nav) when its transition ends; a popped one
// willMoveToParent(null) at once, didMoveToParent(null) at the end, and is let go then.
//
// Bars: the navigation bar (44 points, below the status bar) shows the top controller's navigation
// item: a back button titled with the previous controller's back item title, else its title, else
// "Back" (hidden when the top item hides it or has a left item; tapping it pops, animated), the
// left item, the title and the right item. Items keep the bar's edge margin (kBarEdgeMargin: a
// custom view that far in, a bar button half of it, as it pads its own content by the rest; the
// back button's chevron sits at the half). The bar's background also fills the status bar's band
// above it, as on the phone, so the light status bar text never stands on the window's ground. The toolbar (44 points at the bottom, hidden by default)
// shows the top controller's toolbar items. The content area lies between the bars.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/ui/Control.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

inline constexpr double kNavigationBarHeight = 44.0;
inline constexpr double kToolbarHeight = 44.0;
// How far bar items stay from the screen's edges: 16 points, 20 on the widest phones (414 points).
double barEdgeMargin(double barWidth);

// A button in a bar: shows its item's title (or image name) and triggers the item on a tap.
class BarButton : public Control, public DrawsContent {
public:
    static std::shared_ptr<BarButton> make(std::shared_ptr<BarButtonItem> item, std::string title);
    const std::shared_ptr<BarButtonItem>& item() const { return item_; }
    std::string accessibilityLabel() const override { return title_; }
    // The title, and "cut" when the bar gives it less room than it needs.
    std::vector<std::string> dumpAttributes() const override;
    explicit BarButton(std::shared_ptr<BarButtonItem> item, std::string title);
    // The item's image, else its title, in the tint colour; a back button leads with a chevron.
    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    // The width that shows the whole title or image (and the arrow of a back button), at least 44.
    double fittingWidth() const;
    // Where a back button draws its arrow in `bounds` (the bar's back indicator picture, else a
    // chevron of its own), after the button's own padding; a null rectangle on other buttons.
    Rect backIndicatorRect(const Rect& bounds) const;

private:
    bool isBackButton() const;
    // The bar's back indicator picture (none: the chevron).
    graphics::Image backIndicator() const;
    // The arrow of a back button and the gap after it.
    double backIndicatorWidth() const;
    bool showsImage() const;
    // Where the title goes in `bounds`: inside the margins, after the chevron of a back button.
    Rect textArea(const Rect& bounds) const;

    std::shared_ptr<BarButtonItem> item_;
    std::string title_;
};

// The title in the middle of a bar.
class BarTitle : public View, public DrawsContent {
public:
    std::string accessibilityLabel() const override { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    std::vector<std::string> dumpAttributes() const override;
    // One line, bold, centred; cut at its end when the room is short.
    void drawContent(graphics::Context& context, const Rect& bounds) const override;

private:
    std::string text_;
};

class NavigationBar : public View, public DrawsContent {
public:
    // What the bar shows; rebuilt by the navigation controller.
    void show(const std::shared_ptr<NavigationItem>& item, std::string backTitle, bool showBack,
              std::function<void()> back);
    std::shared_ptr<BarButton> backButton() const { return back_; }
    std::shared_ptr<BarTitle> titleView() const { return title_; }
    void layoutSubviews() override;
    explicit NavigationBar(const Rect& frame) : View(frame) {}

    // The title's font and colour (unset: 17-point semibold, black); bar buttons take the bar's
    // tint colour.
    void setTitleTextAttributes(std::optional<graphics::Font> font, std::optional<Color> color);
    const std::optional<graphics::Font>& titleFont() const { return titleFont_; }
    const std::optional<Color>& titleColor() const { return titleColor_; }

    // The picture a back button leads with, drawn in its own colours (none: a chevron in the tint
    // colour). Whichever it is, the arrow starts at the bar's edge margin, where a custom view at
    // the left starts: the back arrows of a stack keep one place from screen to screen.
    void setBackIndicatorImage(graphics::Image image);
    const graphics::Image& backIndicatorImage() const { return backIndicatorImage_; }

    // The band above the bar that its background fills too (the status bar's height; set by the
    // navigation controller, 0 while the status bar is hidden).
    double statusBarBand() const { return band_; }
    void setStatusBarBand(double height);
    // The background colour in the band (the bar's own bounds are filled as any view's).
    void drawContent(graphics::Context& context, const Rect& bounds) const override;

private:
    double band_ = 0;
    graphics::Image backIndicatorImage_;
    std::optional<graphics::Font> titleFont_;
    std::optional<Color> titleColor_;
    std::shared_ptr<BarButton> back_;
    std::shared_ptr<View> left_, right_, custom_;
    std::shared_ptr<BarTitle> title_;
};

class Toolbar : public View {
public:
    void setItems(const std::vector<std::shared_ptr<BarButtonItem>>& items);
    void layoutSubviews() override;
    explicit Toolbar(const Rect& frame) : View(frame) {}
};

// Hears of each change of the stack's top controller before the change is shown.
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& /*navigation*/,
                                        const std::shared_ptr<ViewController>& /*controller*/, bool /*animated*/) {}
};

class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> make(const std::shared_ptr<ViewController>& root = nullptr);

    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return childViewControllers(); }
    std::shared_ptr<ViewController> topViewController() const;
    // The top controller, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // The popped controller (none at the root, which stays).
    std::shared_ptr<ViewController> popViewController(bool animated);
    // The controllers popped, bottom first (none when `controller` is not in the stack).
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                     bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    // Replaces the stack: an animated push when the new top is new, else a pop.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NavigationControllerDelegate>& d) { delegate_ = d; }

    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    std::shared_ptr<Toolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);
    // The area the top controller's view fills (between the bars).
    Rect contentFrame();
    // Shows the top controller's items again (called when they change).
    void refreshBars();

    struct TransitionRecord {
        std::string kind;  // "push", "pop", "set"
        bool animated = false;
        double start = 0;  // Clock::uptime()
        double duration = 0;
    };
    const std::vector<TransitionRecord>& transitions() const { return transitions_; }
    bool isTransitioning() const { return running_ != nullptr; }

    void loadView() override;
    std::shared_ptr<ViewController> childForInterfaceQuestions() const override { return topViewController(); }

protected:
    std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

private:
    bool changeStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated, const char* kind);
    void layoutAreas();
    std::shared_ptr<View> content_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::shared_ptr<TransitionCoordinator> running_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::vector<TransitionRecord> transitions_;
    // The top controller's navigation item, watched so the bar follows its changes.
    std::weak_ptr<NavigationItem> watchedItem_;
    std::shared_ptr<KeyValueObservation> itemWatch_;
};

}  // namespace platform::ui
