/*
 * Connects views to the constraint engine by giving a view a ViewLayoutItem, stored in the view's
 * own attachment slot on first use. The free functions fetch that item and forward to it, while
 * engine work climbs to the topmost view, whose item owns the engine. After installViewLayout, the
 * layout hook asks that engine to place a view's children, and the detach hook removes constraints
 * that name views leaving a tree. Lookups create a missing item, except during detaching, which
 * only looks at existing ones.
 */
#include "platform/ui/layout/ViewLayout.h"

#include <unordered_set>
#include <vector>

namespace platform::ui {

namespace {

constexpr std::string_view kItemSlot = "platform.ui.layout.item";

// The layout item a view already has (none when it never took part in layout).
ViewLayoutItem* existingItem(const View& view) {
    auto item = view.attached<std::shared_ptr<ViewLayoutItem>>(kItemSlot);
    return item ? item->get() : nullptr;
}

// As the platform does when a view leaves its superview: every view above it gives up the
// constraints that name the view or one of its descendants (a screen shown and taken away again
// leaves nothing behind in the views that stay).
void dropConstraintsNaming(View& parent, View& subview) {
    // Holds the items of the whole departing subtree. A view without an item cannot be named by a
    // constraint, so none is created for it here.
    std::unordered_set<const LayoutItem*> leaving;
    std::vector<View*> stack{&subview};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        if (auto* item = existingItem(*v)) leaving.insert(item);
        for (const auto& child : v->subviews()) stack.push_back(child.get());
    }
    if (leaving.empty()) return;
    // Starts at `parent` itself and climbs to the top. Constraints installed inside the departing
    // subtree are not visited, so they leave with it intact.
    for (View* above = &parent; above; above = above->superview().get()) {
        auto* item = existingItem(*above);
        if (!item) continue;
        // Matches are gathered first and removed in one call, so the item's list is not changed
        // while it is being walked. A constraint without a second item is matched by its first
        // alone, as `leaving` holds no null.
        LayoutConstraints naming;
        for (const auto& c : item->constraints())
            if (leaving.count(c->firstItem().get()) || leaving.count(c->secondItem().get())) naming.push_back(c);
        if (!naming.empty()) item->removeConstraints(naming);
    }
}

View& topOf(View& view) {
    View* top = &view;
    while (auto s = top->superview()) top = s.get();
    return *top;
}

}  // namespace

// Returns the same item for a view on each call, which matters because constraints are matched to
// views by item address. A null view gives a null item, the form a constraint without a second
// view needs.
std::shared_ptr<ViewLayoutItem> layoutItemPtr(const std::shared_ptr<View>& view) {
    if (!view) return nullptr;
    if (auto item = view->attached<std::shared_ptr<ViewLayoutItem>>(kItemSlot)) return *item;
    auto item = std::make_shared<ViewLayoutItem>(*view);
    view->setAttached(kItemSlot, item);
    return item;
}

// The view must already be owned by a shared_ptr, or shared_from_this throws. The returned
// reference outlives the temporary pointer because the view's slot also holds the item.
ViewLayoutItem& layoutItem(View& view) {
    return *layoutItemPtr(std::static_pointer_cast<View>(view.shared_from_this()));
}

LayoutItem* ViewLayoutItem::layoutParent() const {
    auto s = view_->superview();
    return s ? &layoutItem(*s) : nullptr;
}

// `index` is not checked and must be below layoutChildCount().
LayoutItem* ViewLayoutItem::layoutChild(size_t index) const { return &layoutItem(*view_->subviews()[index]); }

// Without an accessibility identifier the name is the class and item id, such as "Label#12", which
// tells apart views of one class.
std::string ViewLayoutItem::layoutName() const {
    const std::string& id = view_->accessibilityIdentifier();
    return id.empty() ? view_->className() + "#" + std::to_string(layoutItemId()) : id;
}

// layoutEngineFor asks only the topmost view's item for an engine. If that view is later placed
// under another, lookups move on to the new top's engine.
LayoutEngine& ViewLayoutItem::engine() {
    if (!engine_) engine_ = std::make_unique<LayoutEngine>(*this);
    return *engine_;
}

void installViewLayout() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    View::setConstraintLayoutHook([](View& view) {
        LayoutEngine& engine = layoutEngineFor(view);
        engine.layoutChildren(layoutItem(view));
    });
    View::setSubviewDetachHook(dropConstraintsNaming);
}

std::shared_ptr<LayoutConstraint> makeConstraint(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                 LayoutRelation relation, const std::shared_ptr<View>& second,
                                                 LayoutAttribute secondAttribute, double multiplier, double constant) {
    return LayoutConstraint::make(layoutItemPtr(first), firstAttribute, relation, layoutItemPtr(second),
                                  secondAttribute, multiplier, constant);
}

// A null item, or one that is not a view's, fails the cast and gives null.
std::shared_ptr<View> viewOf(const std::shared_ptr<LayoutItem>& item) {
    auto* v = dynamic_cast<ViewLayoutItem*>(item.get());
    return v ? std::static_pointer_cast<View>(v->view().shared_from_this()) : nullptr;
}

void addConstraint(View& view, const std::shared_ptr<LayoutConstraint>& c) { layoutItem(view).addConstraint(c); }
void addConstraints(View& view, const LayoutConstraints& list) { layoutItem(view).addConstraints(list); }
void removeConstraint(View& view, const std::shared_ptr<LayoutConstraint>& c) {
    layoutItem(view).removeConstraint(c);
}
void removeConstraints(View& view, const LayoutConstraints& list) { layoutItem(view).removeConstraints(list); }
const LayoutConstraints& constraints(View& view) { return layoutItem(view).constraints(); }

LayoutPriority contentHuggingPriority(View& view, LayoutAxis axis) {
    return layoutItem(view).contentHuggingPriority(axis);
}
void setContentHuggingPriority(View& view, LayoutPriority p, LayoutAxis axis) {
    layoutItem(view).setContentHuggingPriority(p, axis);
}
LayoutPriority contentCompressionResistancePriority(View& view, LayoutAxis axis) {
    return layoutItem(view).contentCompressionResistancePriority(axis);
}
void setContentCompressionResistancePriority(View& view, LayoutPriority p, LayoutAxis axis) {
    layoutItem(view).setContentCompressionResistancePriority(p, axis);
}

LayoutConstraints constraintsWithVisualFormat(std::string_view format, LayoutFormatOptions options,
                                              const LayoutMetrics& metrics, const ViewDictionary& views) {
    LayoutViews items;
    // A null view becomes a null item, which the parser then reports as an unknown view.
    for (const auto& [name, view] : views) items[name] = layoutItemPtr(view);
    return constraintsWithVisualFormat(format, options, metrics, items);
}

void setNeedsUpdateConstraints(View& view) {
    layoutItem(view).setNeedsUpdateConstraints();
    view.setNeedsLayout();
}

void updateConstraintsIfNeeded(View& view) { layoutEngineFor(view).update(); }

LayoutEngine& layoutEngineFor(View& view) { return layoutItem(topOf(view)).engine(); }

}  // namespace platform::ui
