// TabBarController: several controllers side by side, one shown at a time, chosen in a tab bar
// (49 points at the bottom: one button per controller's tab bar item). Only the selection is
// modelled: selecting swaps the shown controller at once, with appearance calls when on screen
// (the old one's will/did disappear around the new one's will/did appear, as a push).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/controllers/ViewController.h"

namespace platform::ui {

inline constexpr double kTabBarHeight = 49.0;

class TabBar : public View {
public:
    void layoutSubviews() override;
    explicit TabBar(const Rect& frame) : View(frame) {}
};

class TabBarController : public ViewController {
public:
    static std::shared_ptr<TabBarController> make(std::vector<std::shared_ptr<ViewController>> controllers = {});

    std::vector<std::shared_ptr<ViewController>> viewControllers() const { return childViewControllers(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    // SIZE_MAX when there are none.
    size_t selectedIndex() const { return selected_; }
    // An index out of range is refused (logged).
    void setSelectedIndex(size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);
    std::shared_ptr<TabBar> tabBar();

    void loadView() override;
    std::shared_ptr<ViewController> childForInterfaceQuestions() const override { return selectedViewController(); }

protected:
    std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

private:
    void show(const std::shared_ptr<ViewController>& old, const std::shared_ptr<ViewController>& now);
    void rebuildBar();
    std::shared_ptr<View> content_;
    std::shared_ptr<TabBar> bar_;
    size_t selected_ = SIZE_MAX;
};

}  // namespace platform::ui
