/*
 * Keeps a row of equal buttons in step with a list of child controllers and shows the selected
 * child's view above it. A new list and a new index both set `selected_` first and then go through
 * `show`, which rebuilds the buttons and swaps the views. Until the view is loaded only the
 * children and the index change; `loadView` then builds the bar and installs the selected view
 * itself.
 */
#include "platform/ui/controllers/TabBarController.h"

#include <algorithm>

#include "platform/console/Console.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"

namespace platform::ui {

// Splits the width evenly: four buttons in a 320-point bar are 80 points wide, at x 0, 80, 160 and
// 240. An empty bar skips the division by zero.
void TabBar::layoutSubviews() {
    auto& items = subviews();
    if (!items.empty()) {
        double w = bounds().size.width / static_cast<double>(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->setFrame({w * static_cast<double>(i), 0, w, bounds().size.height});
    }
    View::layoutSubviews();
}

std::shared_ptr<TabBarController> TabBarController::make(std::vector<std::shared_ptr<ViewController>> controllers) {
    auto tab = std::make_shared<TabBarController>();
    // Uses `shared_from_this`, so a shared pointer must own the object first; a constructor could
    // not do this.
    tab->setViewControllers(std::move(controllers));
    return tab;
}

void TabBarController::loadView() {
    auto v = View::make(Screen::mainScreen()->bounds());
    v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    Rect b = v->bounds();
    content_ = View::make({0, 0, b.size.width, b.size.height - kTabBarHeight});
    content_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    bar_ = View::create<TabBar>(Rect{0, b.size.height - kTabBarHeight, b.size.width, kTabBarHeight});
    bar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    v->addSubview(content_);
    v->addSubview(bar_);
    // From here `view()` answers at once, so a child that asks for this controller's view while
    // its own loads does not start `loadView` again.
    setView(v);
    rebuildBar();
    if (auto now = selectedViewController()) {
        auto cv = now->view();
        cv->setFrame(content_->bounds());
        cv->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        content_->addSubview(cv);
    }
}

std::shared_ptr<TabBar> TabBarController::tabBar() {
    view();
    return bar_;
}

void TabBarController::rebuildBar() {
    if (!bar_) return;
    for (auto& v : std::vector<std::shared_ptr<View>>(bar_->subviews())) v->removeFromSuperview();
    // The controller holds the bar and its buttons, so the action takes a weak pointer to avoid
    // keeping the controller alive through them.
    std::weak_ptr<TabBarController> weak = std::static_pointer_cast<TabBarController>(shared_from_this());
    auto list = viewControllers();
    for (size_t i = 0; i < list.size(); ++i) {
        auto item = list[i]->tabBarItem();
        auto button = BarButton::make(BarButtonItem::make(item->title(), [weak, i](BarButtonItem&) {
            if (auto tab = weak.lock()) tab->setSelectedIndex(i);
        }), item->title());
        button->setSelected(i == selected_);
        bar_->addSubview(button);
    }
    bar_->setNeedsLayout();
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    // Read before the children change, because `selected_` is only an index into them.
    auto old = selectedViewController();
    for (auto& c : std::vector<std::shared_ptr<ViewController>>(childViewControllers())) {
        if (std::find(controllers.begin(), controllers.end(), c) != controllers.end()) continue;
        c->willMoveToParentViewController(nullptr);
        c->removeFromParentViewController();
    }
    auto self = std::static_pointer_cast<TabBarController>(shared_from_this());
    for (auto& c : controllers)
        if (c->parentViewController() != self) addChildViewController(c);
    // `addChildViewController` appends, so kept children would stay ahead of new ones. Indices and
    // buttons rely on the order given here.
    mutableChildren() = controllers;
    for (auto& c : controllers) c->didMoveToParentViewController(self);
    auto keep = std::find(controllers.begin(), controllers.end(), old);
    // The selected controller stays selected wherever it lands: with B chosen in A, B, C, the new
    // list B, C gives index 0. If it is gone the first is chosen.
    selected_ = controllers.empty() ? SIZE_MAX
                                    : keep != controllers.end() ? static_cast<size_t>(keep - controllers.begin()) : 0;
    show(old, selectedViewController());
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    auto& c = childViewControllers();
    return selected_ < c.size() ? c[selected_] : nullptr;
}

void TabBarController::setSelectedIndex(size_t index) {
    if (index >= childViewControllers().size()) {
        Console::log("TabBarController: refused to select tab " + std::to_string(index) + " of " +
                     std::to_string(childViewControllers().size()));
        return;
    }
    if (index == selected_) return;
    auto old = selectedViewController();
    selected_ = index;
    show(old, selectedViewController());
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    auto& c = childViewControllers();
    auto it = std::find(c.begin(), c.end(), controller);
    // A controller that is not a child becomes SIZE_MAX, which `setSelectedIndex` refuses and
    // logs.
    setSelectedIndex(it == c.end() ? SIZE_MAX : static_cast<size_t>(it - c.begin()));
}

void TabBarController::show(const std::shared_ptr<ViewController>& old, const std::shared_ptr<ViewController>& now) {
    // Comes before the early return, since a new list needs new buttons even when the same
    // controller stays selected.
    rebuildBar();
    if (old == now || !isViewLoaded()) return;
    bool visible = appearanceState() == AppearanceState::Appeared;
    if (visible && old) old->beginAppearanceTransition(false, false);
    if (visible && now) now->beginAppearanceTransition(true, false);
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    if (now) {
        auto v = now->view();
        v->setFrame(content_->bounds());
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        content_->addSubview(v);
    }
    if (visible && old) old->endAppearanceTransition();
    if (visible && now) now->endAppearanceTransition();
}

std::vector<std::shared_ptr<ViewController>> TabBarController::appearanceChildren() const {
    if (auto s = selectedViewController()) return {s};
    return {};
}

}  // namespace platform::ui
