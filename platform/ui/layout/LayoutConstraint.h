// Layout constraints between layout items, as views use them:
//
//     firstItem.firstAttribute  relation  secondItem.secondAttribute * multiplier + constant  @ priority
//
// A layout item (LayoutItem) is anything with a frame in its parent's coordinates, a parent, ordered
// children, an intrinsic content size and per-axis content hugging / compression resistance
// priorities. Views become layout items through the adapter in ViewLayout.h; tests use plain items.
//
// Constraints are installed on an item (`addConstraint`) or activated (`setActive(true)`), which
// installs them on the nearest common ancestor of their items. A LayoutEngine (LayoutEngine.h)
// solves every active constraint under its root item.
//
// Values are refused, never thrown: a non-finite constant, multiplier or priority is logged and
// left out (the constraint keeps its previous value); activating a constraint whose items share no
// ancestor is logged and leaves it inactive.
//
// Main thread only, as all of the UI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/graphics/Geometry.h"

namespace platform::ui {

using graphics::EdgeInsets;
using graphics::Rect;
using graphics::Size;

// The platform's numbering.
enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
    LeftMargin = 13,
    RightMargin = 14,
    TopMargin = 15,
    BottomMargin = 16,
    LeadingMargin = 17,
    TrailingMargin = 18,
    CenterXWithinMargins = 19,
    CenterYWithinMargins = 20,
};
const char* toString(LayoutAttribute a);

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

enum class LayoutAxis { Horizontal = 0, Vertical = 1 };

using LayoutPriority = float;
namespace layout_priority {
inline constexpr LayoutPriority required = 1000;
inline constexpr LayoutPriority defaultHigh = 750;
inline constexpr LayoutPriority dragThatCanResizeScene = 510;
inline constexpr LayoutPriority sceneSizeStayPut = 500;
inline constexpr LayoutPriority defaultLow = 250;
inline constexpr LayoutPriority fittingSizeLevel = 50;
}  // namespace layout_priority

// An axis of intrinsic content size without a value.
inline constexpr double kLayoutNoIntrinsicMetric = -1;

class LayoutConstraint;

// Items are held by std::shared_ptr (constraints refer to them weakly).
class LayoutItem : public std::enable_shared_from_this<LayoutItem> {
public:
    LayoutItem();
    virtual ~LayoutItem();
    LayoutItem(const LayoutItem&) = delete;
    LayoutItem& operator=(const LayoutItem&) = delete;

    // A number unique to this item for the life of the process (ordering and lookups).
    uint64_t layoutItemId() const { return id_; }

    // ---------------------------------------------------------------- what an item must answer
    virtual LayoutItem* layoutParent() const = 0;
    virtual size_t layoutChildCount() const = 0;
    virtual LayoutItem* layoutChild(size_t index) const = 0;
    // The frame in the parent's coordinates.
    virtual Rect layoutFrame() const = 0;
    virtual void setLayoutFrame(const Rect& frame) = 0;
    // True: the item keeps the frame it was given and constraints may only refer to it.
    virtual bool translatesAutoresizingMaskIntoConstraints() const = 0;
    // kLayoutNoIntrinsicMetric on an axis without an intrinsic size.
    virtual Size intrinsicContentSize() const { return {kLayoutNoIntrinsicMetric, kLayoutNoIntrinsicMetric}; }
    virtual EdgeInsets layoutMargins() const { return {8, 8, 8, 8}; }
    // The name in constraint descriptions and logs.
    virtual std::string layoutName() const;

    // ---------------------------------------------------------------- priorities (250 and 750)
    LayoutPriority contentHuggingPriority(LayoutAxis axis) const { return hugging_[int(axis)]; }
    void setContentHuggingPriority(LayoutPriority p, LayoutAxis axis);
    LayoutPriority contentCompressionResistancePriority(LayoutAxis axis) const { return compression_[int(axis)]; }
    void setContentCompressionResistancePriority(LayoutPriority p, LayoutAxis axis);

    // ---------------------------------------------------------------- installed constraints
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
    // Installs (and activates) a constraint here; one installed elsewhere moves here.
    void addConstraint(const std::shared_ptr<LayoutConstraint>& c);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);
    // Uninstalls (and deactivates) a constraint installed here; others are ignored.
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& c);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);

    // Tells the engines that constraints, intrinsic sizes, margins or the tree changed.
    void setNeedsUpdateConstraints();
    // Called on the item a constraint is installed on whenever its constraints change (added,
    // removed, constant or priority moved), and on an item whose priorities change. Views mark
    // themselves for layout here. Default: nothing.
    virtual void layoutConstraintsDidChange() {}
    void invalidateIntrinsicContentSize() { setNeedsUpdateConstraints(); }
    // Bumped by every such change anywhere; engines compare it with the one they last solved.
    static uint64_t layoutGeneration();
    static void bumpLayoutGeneration();

    // The nearest item that is `a` or `b` or an ancestor of both (null when none).
    static LayoutItem* commonAncestor(LayoutItem* a, LayoutItem* b);
    bool isLayoutDescendantOf(const LayoutItem* ancestor) const;

private:
    friend class LayoutConstraint;
    void uninstall(LayoutConstraint* c);
    uint64_t id_;
    LayoutPriority hugging_[2] = {layout_priority::defaultLow, layout_priority::defaultLow};
    LayoutPriority compression_[2] = {layout_priority::defaultHigh, layout_priority::defaultHigh};
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
};

class LayoutConstraint : public Object {
public:
    // secondItem may be null with secondAttribute NotAnAttribute (a constant size).
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<LayoutItem>& firstItem,
                                                  LayoutAttribute firstAttribute, LayoutRelation relation,
                                                  const std::shared_ptr<LayoutItem>& secondItem,
                                                  LayoutAttribute secondAttribute, double multiplier = 1,
                                                  double constant = 0);
    ~LayoutConstraint() override;

    // Items are held weakly: a constraint whose item is gone takes no part in layout.
    std::shared_ptr<LayoutItem> firstItem() const { return first_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutRelation relation() const { return relation_; }
    std::shared_ptr<LayoutItem> secondItem() const { return second_.lock(); }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    // A non-finite constant is refused with a log line; the constant stays.
    void setConstant(double constant);
    LayoutPriority priority() const { return priority_; }
    // Clipped to 1..1000; a non-finite priority is refused with a log line.
    void setPriority(LayoutPriority priority);

    bool isActive() const { return installedOn_ != nullptr; }
    // Installs on the nearest common ancestor of the items, or uninstalls.
    void setActive(bool active);
    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list);
    // The item the constraint is installed on (null when inactive).
    LayoutItem* installedOn() const { return installedOn_; }

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }

    // "<LayoutConstraint id a.width == b.width * 0.5 + 8 @750>" style.
    std::string description() const override;

    // Process-unique serial number (ordering and engine records).
    uint64_t serial() const { return serial_; }
    // Bumped on every change of constant or priority.
    uint64_t revision() const { return revision_; }

private:
    LayoutConstraint() = default;
    friend class LayoutItem;
    std::weak_ptr<LayoutItem> first_, second_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    LayoutPriority priority_ = layout_priority::required;
    LayoutItem* installedOn_ = nullptr;
    std::string identifier_;
    uint64_t serial_ = 0;
    uint64_t revision_ = 0;
};

using LayoutConstraints = std::vector<std::shared_ptr<LayoutConstraint>>;

// One attribute of one item, to build constraints from: anchor(a, Leading).equalTo(anchor(b,
// Trailing), 8), anchor(a, Width).equalToConstant(44). The constraints come back inactive.
struct LayoutAnchor {
    std::shared_ptr<LayoutItem> item;
    LayoutAttribute attribute = LayoutAttribute::NotAnAttribute;

    std::shared_ptr<LayoutConstraint> equalTo(const LayoutAnchor& other, double constant = 0,
                                              double multiplier = 1) const;
    std::shared_ptr<LayoutConstraint> greaterThanOrEqualTo(const LayoutAnchor& other, double constant = 0,
                                                           double multiplier = 1) const;
    std::shared_ptr<LayoutConstraint> lessThanOrEqualTo(const LayoutAnchor& other, double constant = 0,
                                                        double multiplier = 1) const;
    std::shared_ptr<LayoutConstraint> equalToConstant(double constant) const;
    std::shared_ptr<LayoutConstraint> greaterThanOrEqualToConstant(double constant) const;
    std::shared_ptr<LayoutConstraint> lessThanOrEqualToConstant(double constant) const;
};
inline LayoutAnchor anchor(const std::shared_ptr<LayoutItem>& item, LayoutAttribute attribute) {
    return LayoutAnchor{item, attribute};
}

}  // namespace platform::ui
