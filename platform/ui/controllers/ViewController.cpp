/*
 * Builds a controller's view on first use, passes appearance calls down the tree of child
 * controllers, and presents and dismisses controllers over a window. Each visible change is a
 * begin and an end of an appearance transition; animated ones have a shared coordinator whose
 * completion makes the end calls and clears `transition_`. Parents hold children, and presenters
 * hold what they present, strongly, while the links back are weak. Presentation links sit on the
 * topmost parent, so lookups from a child climb the parents. Much of this uses the controller's
 * own shared pointer, so a controller must be owned by one before use.
 */
#include "platform/ui/controllers/ViewController.h"

#include "platform/ui/AfterHooks.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/console/Console.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controllers/TabBarController.h"

namespace platform::ui {

std::shared_ptr<ViewController> ViewController::make() { return std::make_shared<ViewController>(); }

ViewController::ViewController() = default;

ViewController::~ViewController() {
    for (auto& c : children_) c->parent_.reset();
}

std::string ViewController::description() const {
    int status = 0;
    // The demangled name is allocated with malloc, so it must be freed; on failure it is null,
    // which `free` accepts, and the raw name is used. `platform::ui::TabBarController` comes out
    // as `<TabBarController>`.
    char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
    std::free(demangled);
    auto colon = name.rfind("::");
    return "<" + (colon == std::string::npos ? name : name.substr(colon + 2)) + ">";
}

// ------------------------------------------------------------------------------------ view

std::shared_ptr<View> ViewController::view() {
    // `view_` is set before `viewDidLoad` runs, so that method can call `view()` without loading
    // again.
    if (!view_) {
        loadView();
        // Covers a `loadView` override that sets no view; otherwise `view_` would stay null and
        // the next call would load once more.
        if (!view_) setView(View::make(Screen::mainScreen()->bounds()));
        // The hook runs where the base class's viewDidLoad would end, before the controller's own.
        AfterHooks::run(AfterHook::ViewDidLoad, *this);
        viewDidLoad();
    }
    return view_;
}

// Starts from the superview of the controller's view and does not load a view just to answer.
std::shared_ptr<Responder> ViewController::nextResponder() const {
    return view_ ? std::static_pointer_cast<Responder>(view_->superview()) : nullptr;
}

// The old view must lose its owner before it is replaced, or it would go on naming this controller
// as its responder. Setting null makes the next `view()` load afresh, with another `viewDidLoad`.
void ViewController::setView(std::shared_ptr<View> view) {
    if (view_) view_->setOwningResponder({});
    view_ = std::move(view);
    if (view_) view_->setOwningResponder(std::static_pointer_cast<Responder>(shared_from_this()));
}

// Tries the scene, then the nib, then a blank view that resizes with its parent. A scene's view
// builder is optional, so `view_` is checked after the loader has run.
void ViewController::loadView() {
    if (sceneLoader_) {
        sceneLoader_(*this);
        if (view_) return;
    }
    if (!nibName_.empty() && Nib::load(nibName_, *this)) return;
    auto v = View::make(Screen::mainScreen()->bounds());
    v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    setView(v);
}

// Outlets are held weakly: the view tree owns the views, and `outlet` answers null for a released
// view just as for an unknown name.
void ViewController::setOutlet(const std::string& name, const std::shared_ptr<View>& view) { outlets_[name] = view; }

std::shared_ptr<View> ViewController::outlet(const std::string& name) const {
    auto it = outlets_.find(name);
    return it == outlets_.end() ? nullptr : it->second.lock();
}

// ------------------------------------------------------------------------------------ appearance

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // A repeated begin in the same direction is ignored. The opposite direction is accepted
        // midway, so a controller can go from Appearing to Disappearing without `viewDidAppear`.
        if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared) return;
        // Loads the view first, so that `viewDidLoad` comes before `viewWillAppear`.
        view();
        appearance_ = AppearanceState::Appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == AppearanceState::Disappearing || appearance_ == AppearanceState::Disappeared) return;
        appearance_ = AppearanceState::Disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // Remembers who was told of the begin, so that the matching end reaches the same children even
    // if the view tree changes meanwhile. The list is taken after the controller's own call, so
    // children added in `viewWillAppear` are included.
    forwarded_.clear();
    for (auto& c : appearanceChildren()) {
        forwarded_.push_back(c);
        c->beginAppearanceTransition(appearing, animated);
    }
}

void ViewController::endAppearanceTransition() {
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        // No transition is under way, so an end without a begin does nothing.
        return;
    }
    // The list is emptied before the calls, so a new begin made from a child's callback can fill
    // it without disturbing this loop.
    for (auto& w : std::exchange(forwarded_, {}))
        if (auto c = w.lock()) c->endAppearanceTransition();
}

// Counts only children whose loaded view is inside this one's. It reads `view_` directly, so
// asking does not load anything.
std::vector<std::shared_ptr<ViewController>> ViewController::appearanceChildren() const {
    std::vector<std::shared_ptr<ViewController>> out;
    if (!view_) return out;
    for (auto& c : children_)
        if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c);
    return out;
}

// The root of a window changes without animation, so begin and end follow each other at once.
void ViewController::rootInstalled(Window& /*window*/, bool installed) {
    beginAppearanceTransition(installed, false);
    endAppearanceTransition();
}

void ViewController::viewWillTransitionToSize(Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    for (auto& c : appearanceChildren()) c->viewWillTransitionToSize(size, coordinator);
    if (presented_) presented_->viewWillTransitionToSize(size, coordinator);
}

// ------------------------------------------------------------------------------------ items

void ViewController::setTitle(std::string title) {
    // Stored first, since `navigationItem()` may create the item from `title_`, and the argument
    // is moved on the next line. A tab bar item made earlier is not touched.
    title_ = title;
    navigationItem()->setTitle(std::move(title));
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = NavigationItem::make(title_);
    return navigationItem_;
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = TabBarItem::make(title_);
    return tabBarItem_;
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    toolbarItems_ = std::move(items);
    if (auto nav = navigationController()) nav->refreshBars();
}

// ------------------------------------------------------------------------------------ children

void ViewController::setParent(ViewController& child, const std::shared_ptr<ViewController>& parent) {
    child.parent_ = parent;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    // Ignores null, itself and a controller that is already a child, so none is listed twice.
    if (!child || child.get() == this || child->parentViewController().get() == this) return;
    // A child has one parent: it leaves the old one, hearing
    // `didMoveToParentViewController(nullptr)`, before it hears of the new. The closing
    // `didMoveToParentViewController` for the new parent is left to the caller.
    if (child->parentViewController()) child->removeFromParentViewController();
    child->willMoveToParentViewController(self());
    children_.push_back(child);
    child->parent_ = self();
}

void ViewController::removeFromParentViewController() {
    // The parent's list may hold the last reference; this one keeps the controller alive through
    // the final call. The view is not removed here, and `willMoveToParentViewController(nullptr)`
    // is the caller's part.
    auto keep = self();
    auto parent = parent_.lock();
    if (!parent) return;
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

void ViewController::transitionFromViewController(const std::shared_ptr<ViewController>& from,
                                                  const std::shared_ptr<ViewController>& to, double duration,
                                                  const std::function<void()>& animations,
                                                  std::function<void(bool finished)> completion) {
    auto isChild = [&](const std::shared_ptr<ViewController>& c) {
        return c && std::find(children_.begin(), children_.end(), c) != children_.end();
    };
    auto container = isChild(from) && from->view_ ? from->view_->superview() : nullptr;
    // A refused transition only logs; `completion` is not called.
    if (!isChild(from) || !isChild(to) || from == to || !container) {
        Console::log("ViewController: transitionFromViewController refused: both controllers must be children of " +
                     description() + " and the first must be shown");
        return;
    }
    auto toView = to->view();
    toView->setFrame(from->view_->frame());
    container->insertSubviewAbove(toView, from->view_);
    // While this controller is not fully on screen the views are still swapped, but the children
    // get no appearance calls.
    bool visible = appearance_ == AppearanceState::Appeared;
    bool animated = duration > 0;
    auto coordinator = TransitionCoordinator::make(duration, animated);
    from->transition_ = to->transition_ = coordinator;
    if (visible) {
        from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    // Registered before `run`, with no animation of its own, so that the old view leaves and the
    // appearance calls finish when the transition ends. The captured pointers keep both
    // controllers alive until then.
    coordinator->animateAlongsideTransition(nullptr, [from, to, visible, completion](TransitionCoordinator& c) {
        if (from->view_) from->view_->removeFromSuperview();
        from->transition_.reset();
        to->transition_.reset();
        if (visible) {
            from->endAppearanceTransition();
            to->endAppearanceTransition();
        }
        if (completion) completion(!c.isCancelled());
    });
    coordinator->run(animations);
}

// Finds the nearest navigation controller among the parents; the controller itself is not
// considered.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
    return nullptr;
}

// ------------------------------------------------------------------------------------ presentation

bool ViewController::coversPresenter(ModalPresentationStyle style) {
    // Decides whether the presenter gets disappear and appear calls. The style is read at
    // presentation and again at dismissal, so it must not change in between, or the two sets of
    // calls would not match.
    return style != ModalPresentationStyle::OverFullScreen && style != ModalPresentationStyle::OverCurrentContext;
}

// `presentViewController` records the link on the topmost parent, so a child has to climb to find
// it.
std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    if (presented_) return presented_;
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (p->presented_) return p->presented_;
    return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    if (auto p = presenting_.lock()) return p;
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto q = p->presenting_.lock()) return q;
    return nullptr;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    // Climbs to the topmost parent, because the presented view covers the whole window and not
    // just one child's area.
    auto presenter = self();
    while (auto p = presenter->parentViewController()) presenter = p;
    auto window = presenter->view_ ? presenter->view_->window() : nullptr;
    const char* refusal = nullptr;
    if (!controller || controller == presenter) refusal = "nothing to present";
    else if (presenter->presented_) refusal = "it is already presenting a controller";
    else if (!window) refusal = "its view is not in a window";
    else if (controller->presenting_.lock() || controller->parentViewController()) refusal = "the controller is shown already";
    // Refusals leave both controllers unchanged and do not call `completion`.
    if (refusal) {
        Console::log("ViewController: refused to present " + (controller ? controller->description() : "nothing") +
                     " on " + presenter->description() + ": " + refusal);
        return;
    }
    // Linked before the interface is turned: `interfaceAnswerer` follows `presented_`, so from
    // here the new controller is the one that answers.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    bool covers = coversPresenter(controller->presentationStyle_);
    auto v = controller->view();
    // A page that does not take the interface's orientation turns it first, so that it slides in
    // already the right way round.
    turnInterfaceIfNeeded(*window, animated);
    // Read after the turn, which may change the window's bounds.
    Rect final = window->bounds();
    // An animated page starts one window height down: in a 320 by 480 window at y 480, sliding to
    // y 0.
    v->setFrame(animated ? final.offsetBy(0, final.size.height) : final);
    v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    window->addSubview(v);

    auto coordinator = TransitionCoordinator::make(kControllerTransitionDuration, animated);
    presenter->transition_ = controller->transition_ = coordinator;
    controller->beingPresented_ = true;
    // A covered presenter hears its will-disappear before the new page's will-appear; at the end
    // the page's did-appear comes first.
    if (covers) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    coordinator->animateAlongsideTransition(
        nullptr, [presenter, controller, covers, completion = std::move(completion)](TransitionCoordinator&) {
            controller->beingPresented_ = false;
            // Cleared before the end calls, so `viewDidAppear` and `completion` no longer see this
            // transition and can start another.
            presenter->transition_.reset();
            controller->transition_.reset();
            controller->endAppearanceTransition();
            if (covers) presenter->endAppearanceTransition();
            if (completion) completion();
        });
    coordinator->run([v, final] { v->setFrame(final); });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // Stops at the nearest controller that presents something, or else at the topmost parent.
    auto me = self();
    while (!me->presented_ && me->parentViewController()) me = me->parentViewController();
    if (!me->presented_) {
        // The page is asking to be dismissed itself, so its presenter does the work. That one has
        // `presented_` set, so the call goes no further than one step.
        if (auto presenter = me->presenting_.lock()) {
            presenter->dismissViewController(animated, std::move(completion));
            return;
        }
        Console::log("ViewController: " + description() + " has nothing to dismiss");
        return;
    }
    auto top = me->presented_;
    // What the presented controller presents in turn goes at once, deepest first.
    while (top->presented_) {
        auto deepest = top;
        while (deepest->presented_->presented_) deepest = deepest->presented_;
        // If A, the page to dismiss, presents B and B presents C, the first pass stops at B and
        // removes C, the second stops at A and removes B. A is left for the animated dismissal.
        auto gone = std::exchange(deepest->presented_, nullptr);
        gone->presenting_.reset();
        // Only the removed controller gets these calls; the one beneath is about to go too, so it
        // is not told to appear.
        gone->beginAppearanceTransition(false, false);
        if (gone->view_) gone->view_->removeFromSuperview();
        gone->endAppearanceTransition();
    }
    me->finishDismissal(top, animated, coversPresenter(top->presentationStyle_), std::move(completion));
}

void ViewController::finishDismissal(const std::shared_ptr<ViewController>& presented, bool animated,
                                     bool presenterHears, std::function<void()> completion) {
    auto presenter = self();
    auto coordinator = TransitionCoordinator::make(kControllerTransitionDuration, animated);
    presenter->transition_ = presented->transition_ = coordinator;
    presented->beingDismissed_ = true;
    presented->beginAppearanceTransition(false, animated);
    if (presenterHears) presenter->beginAppearanceTransition(true, animated);
    // Registered first, so that completions added by others (the safe dismissal) find nothing
    // presented any more.
    coordinator->animateAlongsideTransition(
        nullptr, [presenter, presented, presenterHears, completion = std::move(completion)](TransitionCoordinator&) {
            // The view and the links go before the end calls, so code run from `viewDidAppear` or
            // `completion` can present again without being refused. The captured pointer keeps the
            // dismissed controller alive after `presented_` is reset.
            if (presented->view_) presented->view_->removeFromSuperview();
            presenter->presented_.reset();
            presented->presenting_.reset();
            presented->beingDismissed_ = false;
            presenter->transition_.reset();
            presented->transition_.reset();
            presented->endAppearanceTransition();
            if (presenterHears) presenter->endAppearanceTransition();
            // The presenter's answers count again: the interface turns back when they differ.
            if (presenter->view_)
                if (auto window = presenter->view_->window()) turnInterfaceIfNeeded(*window, false);
            if (completion) completion();
        });
    auto v = presented->view_;
    coordinator->run([v, animated] {
        // Slides the page down by its own height, from y 0 to y 480 for one 480 points tall.
        // Without animation it stays put until the completion removes it.
        if (v && animated) v->setFrame(v->frame().offsetBy(0, v->frame().size.height));
    });
}

// The coordinator is set on the controllers taking part, so a child inside a presented page finds
// it through its parents.
std::shared_ptr<TransitionCoordinator> ViewController::transitionCoordinator() const {
    if (transition_) return transition_;
    for (auto c = parentViewController(); c; c = c->parentViewController())
        if (c->transition_) return c->transition_;
    return nullptr;
}

void ViewController::attemptRotationToDeviceOrientation() {
    Application::shared()->attemptRotationToDeviceOrientation(true);
}

void ViewController::turnInterfaceIfNeeded(Window& window, bool animated) {
    if (!window.isKeyWindow()) return;
    // Lays the window out at once when the attempt answers true, because `presentViewController`
    // reads the bounds straight after.
    if (Application::shared()->attemptRotationToDeviceOrientation(animated)) window.layoutTree();
}

const ViewControllerBase& ViewController::interfaceAnswerer() const {
    const ViewController* c = this;
    for (;;) {
        // A presented controller takes precedence over a child, and the walk goes on until one has
        // neither. With a tab bar controller it leads to the selected tab, then to whatever that
        // controller names.
        if (c->presented_) {
            c = c->presented_.get();
        } else if (auto child = c->childForInterfaceQuestions()) {
            // `child` is released at the end of this branch, so an override of
            // `childForInterfaceQuestions` must name a controller that something else holds, as a
            // parent holds its children.
            c = child.get();
        } else {
            return *c;
        }
    }
}

}  // namespace platform::ui
