/*
 * Builds the items that bars show and reports edits to them. The factories write the fields
 * directly, so creating an item notifies nobody. The setters here store the new value and then
 * call changed(), which uses one shared key for every field, so an observer learns that something
 * changed and has to reread the item.
 */
#include "platform/ui/controllers/BarItems.h"

namespace platform::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::make(std::string title, Action action, BarButtonItemStyle style) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->action_ = std::move(action);
    item->style_ = style;
    return item;
}

// The title stays empty, which matters later: a BarButton draws the image only while its item's
// title is empty.
std::shared_ptr<BarButtonItem> BarButtonItem::make(Image image, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::makeWithCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

// The setter has already stored the field when this pair runs, so an observer that reads the item
// from its callback gets the new value.
void BarButtonItem::changed() {
    willChangeValueForKey(kBarItemChangedKey);
    didChangeValueForKey(kBarItemChangedKey);
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void BarButtonItem::setImage(Image image) {
    image_ = std::move(image);
    changed();
}

// With a null view the bars fall back to a button made from the title or image.
void BarButtonItem::setCustomView(std::shared_ptr<View> view) {
    customView_ = std::move(view);
    changed();
}

// Notifies even when the value is the same as before, as the other setters built on changed() do.
void BarButtonItem::setEnabled(bool on) {
    enabled_ = on;
    changed();
}

// The check on action_ is needed because calling an empty std::function throws.
void BarButtonItem::trigger() {
    if (enabled_ && action_) action_(*this);
}

std::shared_ptr<NavigationItem> NavigationItem::make(std::string title) {
    auto item = std::make_shared<NavigationItem>();
    item->title_ = std::move(title);
    return item;
}

void NavigationItem::changed() {
    willChangeValueForKey(kBarItemChangedKey);
    didChangeValueForKey(kBarItemChangedKey);
}

void NavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_ = std::move(item);
    changed();
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    back_ = std::move(item);
    changed();
}

void NavigationItem::setHidesBackButton(bool on) {
    hidesBack_ = on;
    changed();
}

std::shared_ptr<TabBarItem> TabBarItem::make(std::string title, Image image, int64_t tag) {
    auto item = std::make_shared<TabBarItem>();
    item->title_ = std::move(title);
    item->image_ = std::move(image);
    item->tag_ = tag;
    return item;
}

}  // namespace platform::ui
