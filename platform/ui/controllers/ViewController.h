// ViewController: a screen's controller — it loads its view on first use, hears the appearance
// calls when its view comes on and goes off the screen, holds child controllers and presents other
// controllers modally.
//
// View loading: `view()` loads the view the first time it is asked (`loadView`, then `viewDidLoad`).
// The default `loadView` builds the view from the controller's nib (a registered view builder, see
// Storyboard.h) when it has one, else makes a plain view of the screen's bounds.
//
// Appearance calls come in the platform's order:
//   push (navigation):      from.willDisappear, to.willAppear, ... from.didDisappear, to.didAppear
//   pop (navigation):       the same, the popped controller being "from"
//   present (full screen):  from.willDisappear, to.willAppear, ... to.didAppear, from.didDisappear
//   dismiss:                presented.willDisappear, presenting.willAppear, ...
//                           presented.didDisappear, presenting.didAppear
//   child swap (transitionFromViewController): as push
//   window root change:     old.willDisappear, old.didDisappear, new.willAppear, new.didAppear
// "..." is the transition (0.35 s on the clock when animated, the next main-queue turn when not).
// A container passes its own appearance calls on to the children it shows (a navigation controller
// to its top controller, a tab bar controller to the selected one, others to the children whose
// views lie in its view), after its own call. Presentations over the current content
// (OverFullScreen, OverCurrentContext) leave the presenting controller on screen: it hears nothing.
// No controller hears "will" twice in a row: a call that would repeat the current state is dropped.
//
// Presentation: `presentViewController` presents from the outermost controller of the receiver
// (its top parent), which becomes the `presentingViewController`. It is refused (logged, no
// completion) when that controller already presents one or its view is in no window. The presented
// view fills the window, in front.
//
// Transitions: while one runs, `transitionCoordinator()` of the controllers involved (and their
// parents) answers its coordinator; otherwise none. Completions run when the transition ends.
//
// Lifetime: a controller that leaves (popped, dismissed, removed from its parent) is held by the
// transition until it ends and let go then: with no other owner it is destroyed at that moment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TransitionCoordinator.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewControllerBase.h"
#include "platform/ui/controllers/BarItems.h"

namespace platform::ui {

class NavigationController;
class TabBarController;
class Storyboard;
class StoryboardSegue;

enum class ModalPresentationStyle {
    FullScreen = 0, PageSheet = 1, FormSheet = 2, CurrentContext = 3, Custom = 4, OverFullScreen = 5,
    OverCurrentContext = 6, Popover = 7,
};
enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

// How long an animated push, pop, presentation or dismissal takes.
inline constexpr double kControllerTransitionDuration = 0.35;

enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

class ViewController : public ViewControllerBase {
public:
    static std::shared_ptr<ViewController> make();
    ViewController();
    ~ViewController() override;

    // ---------------------------------------------------------------- view
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view (null: unloaded; the next `view()` loads again).
    void setView(std::shared_ptr<View> view);
    std::shared_ptr<View> rootView() override { return view(); }
    virtual void loadView();
    virtual void viewDidLoad() {}
    // The nib the default loadView builds from (a name registered with Nib::registerNib).
    const std::string& nibName() const { return nibName_; }
    void setNibName(std::string name) { nibName_ = std::move(name); }
    // Set when made from a storyboard.
    std::shared_ptr<Storyboard> storyboard() const { return storyboard_; }
    // Called once the controller is made from a storyboard or nib and its outlets are set.
    virtual void awakeFromNib() {}
    // Outlets connected by a nib or storyboard scene: name -> view (held weakly, as the view tree
    // owns them).
    virtual void setOutlet(const std::string& name, const std::shared_ptr<View>& view);
    std::shared_ptr<View> outlet(const std::string& name) const;

    // ---------------------------------------------------------------- appearance
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // Drive appearance calls by hand (custom containers): begin sends will*, end sends did*.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    AppearanceState appearanceState() const { return appearance_; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }
    // Set by containers around a child's arrival or departure.
    void setMovingToParent(bool on) { movingToParent_ = on; }
    void setMovingFromParent(bool on) { movingFromParent_ = on; }

    // ---------------------------------------------------------------- items and title
    const std::string& title() const { return title_; }
    // Also the navigation item's title.
    void setTitle(std::string title);
    std::shared_ptr<NavigationItem> navigationItem();
    std::shared_ptr<TabBarItem> tabBarItem();
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items);

    // ---------------------------------------------------------------- children
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls child->willMoveToParentViewController(this) and adds it; the caller adds the view and
    // calls didMoveToParentViewController when done.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    // Removes from the parent and calls didMoveToParentViewController(null); the caller calls
    // willMoveToParentViewController(null) before.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    // Swaps two children of this controller: `to`'s view takes `from`'s place in its superview,
    // with appearance calls around `animations` (run in an animation of `duration`); `from`'s view
    // leaves at the end. Both must be children of this controller (else refused, logged).
    void transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, double duration,
                                      const std::function<void()>& animations,
                                      std::function<void(bool finished)> completion);
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;

    // ---------------------------------------------------------------- presentation
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = nullptr);
    // On the presenting controller: dismisses what it presents (and what that presents). On a
    // presented controller without a presented one: asks its presenter.
    void dismissViewController(bool animated, std::function<void()> completion = nullptr);
    // What this controller, or the nearest ancestor that presents one, presents.
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }

    // Asks the platform to turn the interface to what the controller on top supports and the
    // device shows (Application::attemptRotationToDeviceOrientation, animated).
    static void attemptRotationToDeviceOrientation();

    // The transition this controller (or a parent) takes part in now; none when none runs.
    std::shared_ptr<TransitionCoordinator> transitionCoordinator() const;

    // ---------------------------------------------------------------- storyboard segues
    // Called before a segue's destination is shown (embed segues: before it is added as a child).
    virtual void prepareForSegue(StoryboardSegue& /*segue*/) {}

    // ---------------------------------------------------------------- interface questions
    // The controller on top answers: the presented one, else the child a container shows.
    const ViewControllerBase& interfaceAnswerer() const override;
    // The child whose answers count for this container (none for plain controllers).
    virtual std::shared_ptr<ViewController> childForInterfaceQuestions() const { return nullptr; }
    void rootInstalled(Window& window, bool installed) override;
    void viewWillTransitionToSize(Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) override;

    std::string description() const override;
    // Touches the controller's view does not handle go on to the view's superview, as on the
    // platform (a page's content inside a paging scroll view).
    std::shared_ptr<Responder> nextResponder() const override;

protected:
    // The children that hear this controller's appearance calls (see the header comment).
    virtual std::vector<std::shared_ptr<ViewController>> appearanceChildren() const;
    // Marks the transition this controller takes part in (null: ended).
    static void setTransition(ViewController& c, std::shared_ptr<TransitionCoordinator> coordinator) {
        c.transition_ = std::move(coordinator);
    }
    // Containers that keep their children in an order of their own (a navigation stack).
    std::vector<std::shared_ptr<ViewController>>& mutableChildren() { return children_; }
    static void setParent(ViewController& child, const std::shared_ptr<ViewController>& parent);
    // After the controller on top changed in `window`: the interface turns when that controller
    // does not take its orientation (key window only), and the window is laid out at once.
    static void turnInterfaceIfNeeded(Window& window, bool animated);
    std::shared_ptr<ViewController> self() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

private:
    friend class Storyboard;
    friend class Nib;
    void finishDismissal(const std::shared_ptr<ViewController>& presented, bool animated, bool presenterHears,
                         std::function<void()> completion);
    static bool coversPresenter(ModalPresentationStyle style);

    std::shared_ptr<View> view_;
    std::string nibName_;
    std::shared_ptr<Storyboard> storyboard_;
    std::function<void(ViewController&)> sceneLoader_;  // a storyboard scene's view part
    std::map<std::string, std::weak_ptr<View>> outlets_;
    std::string title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    std::shared_ptr<TransitionCoordinator> transition_;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    std::vector<std::weak_ptr<ViewController>> forwarded_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;
};

}  // namespace platform::ui
