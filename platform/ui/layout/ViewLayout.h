// Auto layout for views: the adapter that makes a View a layout item, the view-side constraint
// operations, and the layout pass a window runs.
//
// Every view gets its layout item on first use (kept with the view, gone with it). The topmost
// view of a tree (normally the window) owns the LayoutEngine of that tree. `installViewLayout()`
// registers the pass with View (View::setConstraintLayoutHook): from then on a view's
// layoutSubviews brings the engine up to date and gives its subviews their solved frames; when the
// solution changed, every constrained view gets its frame at once.
//
// What marks a view for layout: adding, removing or changing a constraint marks the view it is
// installed on; a changed hugging or compression priority marks the view; the view layer itself
// marks a superview when subviews are added or removed and when a view's intrinsic size is
// invalidated, and the window when it is resized (a rotation: two edit suggestions).
//
// A view that leaves its superview (removed, or moved elsewhere) takes the constraints naming it
// or a view below it out of every view above it (View::setSubviewDetachHook), as the platform
// does: a sheet or a row that comes and goes leaves nothing behind in the views that stay.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/VisualFormat.h"

namespace platform::ui {

class ViewLayoutItem : public LayoutItem {
public:
    explicit ViewLayoutItem(View& view) : view_(&view) {}
    // The view (valid while the item is reachable through it).
    View& view() const { return *view_; }

    LayoutItem* layoutParent() const override;
    size_t layoutChildCount() const override { return view_->subviews().size(); }
    LayoutItem* layoutChild(size_t index) const override;
    Rect layoutFrame() const override { return view_->frame(); }
    void setLayoutFrame(const Rect& frame) override { view_->setFrame(frame); }
    bool translatesAutoresizingMaskIntoConstraints() const override {
        return view_->translatesAutoresizingMaskIntoConstraints();
    }
    Size intrinsicContentSize() const override { return view_->intrinsicContentSize(); }
    std::string layoutName() const override;
    void layoutConstraintsDidChange() override { view_->setNeedsLayout(); }

    // The engine of the tree whose top this view is (made on first use).
    LayoutEngine& engine();

private:
    View* view_;
    std::unique_ptr<LayoutEngine> engine_;
};

// The layout item of a view (made on first use).
ViewLayoutItem& layoutItem(View& view);
std::shared_ptr<ViewLayoutItem> layoutItemPtr(const std::shared_ptr<View>& view);

// Registers the constraint pass with View. Idempotent.
void installViewLayout();

// ---------------------------------------------------------------- constraints on views
std::shared_ptr<LayoutConstraint> makeConstraint(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                 LayoutRelation relation, const std::shared_ptr<View>& second,
                                                 LayoutAttribute secondAttribute, double multiplier = 1,
                                                 double constant = 0);
inline LayoutAnchor anchor(const std::shared_ptr<View>& view, LayoutAttribute attribute) {
    return LayoutAnchor{layoutItemPtr(view), attribute};
}
// The view a constraint item stands for (null for other items).
std::shared_ptr<View> viewOf(const std::shared_ptr<LayoutItem>& item);

void addConstraint(View& view, const std::shared_ptr<LayoutConstraint>& c);
void addConstraints(View& view, const LayoutConstraints& list);
void removeConstraint(View& view, const std::shared_ptr<LayoutConstraint>& c);
void removeConstraints(View& view, const LayoutConstraints& list);
const LayoutConstraints& constraints(View& view);

LayoutPriority contentHuggingPriority(View& view, LayoutAxis axis);
void setContentHuggingPriority(View& view, LayoutPriority p, LayoutAxis axis);
LayoutPriority contentCompressionResistancePriority(View& view, LayoutAxis axis);
void setContentCompressionResistancePriority(View& view, LayoutPriority p, LayoutAxis axis);

using ViewDictionary = std::map<std::string, std::shared_ptr<View>, std::less<>>;
LayoutConstraints constraintsWithVisualFormat(std::string_view format, LayoutFormatOptions options,
                                              const LayoutMetrics& metrics, const ViewDictionary& views);

// ---------------------------------------------------------------- passes
// Marks the view's tree for a constraint update and the view for layout.
void setNeedsUpdateConstraints(View& view);
// Brings the engine of the view's tree up to date now (no frames are set).
void updateConstraintsIfNeeded(View& view);
// The engine of the view's tree (its topmost view's).
LayoutEngine& layoutEngineFor(View& view);

}  // namespace platform::ui
