// The items a controller shows in its container's bars: the navigation item (title, left and right
// buttons, the back button's title), bar button items (a title, an image or a custom view, and an
// action) and the tab bar item. The bars read them whenever they lay out; changing an item tells
// its observers (the bar showing it) through the "changed" key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

using graphics::Image;

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

// Items tell whoever shows them about any change through this key.
inline constexpr const char* kBarItemChangedKey = "changed";

class BarButtonItem : public Object {
public:
    using Action = std::function<void(BarButtonItem& item)>;
    static std::shared_ptr<BarButtonItem> make(std::string title, Action action = nullptr,
                                               BarButtonItemStyle style = BarButtonItemStyle::Plain);
    static std::shared_ptr<BarButtonItem> make(Image image, Action action = nullptr);
    // Shows `view` as it is (its own size); taps go to the view itself.
    static std::shared_ptr<BarButtonItem> makeWithCustomView(std::shared_ptr<View> view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const Image& image() const { return image_; }
    void setImage(Image image);
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> view);
    BarButtonItemStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    void setAction(Action action) { action_ = std::move(action); }
    // Runs the action (what a tap on the item's button does).
    void trigger();

private:
    std::string title_;
    Image image_;
    std::shared_ptr<View> customView_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    bool enabled_ = true;
    Action action_;
    void changed();
};

class NavigationItem : public Object {
public:
    static std::shared_ptr<NavigationItem> make(std::string title = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);
    // The left item replaces the back button.
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    // Shown on the NEXT controller's back button (its title; the action is the pop).
    const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool on);

private:
    void changed();
    std::string title_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<BarButtonItem> left_, right_, back_;
    bool hidesBack_ = false;
};

class TabBarItem : public Object {
public:
    static std::shared_ptr<TabBarItem> make(std::string title = {}, Image image = {}, int64_t tag = 0);
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { setAndNotify(kBarItemChangedKey, title_, std::move(title)); }
    const Image& image() const { return image_; }
    void setImage(Image image) { setAndNotify(kBarItemChangedKey, image_, std::move(image)); }
    int64_t tag() const { return tag_; }
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge) { setAndNotify(kBarItemChangedKey, badge_, std::move(badge)); }

private:
    std::string title_;
    Image image_;
    int64_t tag_ = 0;
    std::optional<std::string> badge_;
};

}  // namespace platform::ui
