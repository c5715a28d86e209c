/*
 * Parents own their children through shared pointers and children point back with a raw pointer,
 * so both sides are changed together; edits of the tree or of the intrinsic size bump the layout
 * generation that engines compare.
 */
#include "platform/ui/layout/BasicLayoutItem.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<BasicLayoutItem> BasicLayoutItem::make(std::string name, const Rect& frame, bool translates) {
    auto item = std::make_shared<BasicLayoutItem>();
    item->name_ = std::move(name);
    item->frame_ = frame;
    item->translates_ = translates;
    return item;
}

BasicLayoutItem::~BasicLayoutItem() {
    // Children may outlive this item in other hands and must not keep a pointer to it.
    for (const auto& c : children_) c->parent_ = nullptr;
}

void BasicLayoutItem::addChild(const std::shared_ptr<BasicLayoutItem>& child) {
    child->removeFromParent();
    child->parent_ = this;
    children_.push_back(child);
    bumpLayoutGeneration();
}

void BasicLayoutItem::removeFromParent() {
    if (!parent_) return;
    auto& siblings = parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
    parent_ = nullptr;
    bumpLayoutGeneration();
    if (it != siblings.end()) siblings.erase(it);  // may release this item: nothing after it
}

void BasicLayoutItem::setLayoutFrame(const Rect& frame) {
    // No generation bump: the engine writes its results here, and a bump would make a solved
    // layout look stale.
    frame_ = frame;
    ++frameSets_;
}

void BasicLayoutItem::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    translates_ = on;
    bumpLayoutGeneration();
}

void BasicLayoutItem::setIntrinsicContentSize(Size size) {
    intrinsic_ = size;
    invalidateIntrinsicContentSize();
}

}  // namespace platform::ui
