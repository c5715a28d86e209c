/*
 * Keeps the constraints installed on layout items and tells engines when to solve again. An item
 * owns its installed constraints through shared pointers, while a constraint holds its two items
 * weakly and its owner as a raw pointer; that pointer alone says whether it is active, so it must
 * change together with the owner's list. Adding, removing or altering an installed constraint
 * raises one global generation counter and then calls layoutConstraintsDidChange on the owner.
 * Anchors are a shorthand that ends in LayoutConstraint::make.
 */
#include "platform/ui/layout/LayoutConstraint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

#include "platform/console/Console.h"

namespace platform::ui {

namespace {
std::atomic<uint64_t> gNextItemId{0};
std::atomic<uint64_t> gNextConstraintSerial{0};
std::atomic<uint64_t> gGeneration{1};

// Default stream formatting keeps six significant digits and drops trailing zeros: 8 gives "8", a
// third gives "0.333333". Meant for reading, not for exact values.
std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace

const char* toString(LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::NotAnAttribute: return "notAnAttribute";
        case LayoutAttribute::Left: return "left";
        case LayoutAttribute::Right: return "right";
        case LayoutAttribute::Top: return "top";
        case LayoutAttribute::Bottom: return "bottom";
        case LayoutAttribute::Leading: return "leading";
        case LayoutAttribute::Trailing: return "trailing";
        case LayoutAttribute::Width: return "width";
        case LayoutAttribute::Height: return "height";
        case LayoutAttribute::CenterX: return "centerX";
        case LayoutAttribute::CenterY: return "centerY";
        case LayoutAttribute::LastBaseline: return "lastBaseline";
        case LayoutAttribute::FirstBaseline: return "firstBaseline";
        case LayoutAttribute::LeftMargin: return "leftMargin";
        case LayoutAttribute::RightMargin: return "rightMargin";
        case LayoutAttribute::TopMargin: return "topMargin";
        case LayoutAttribute::BottomMargin: return "bottomMargin";
        case LayoutAttribute::LeadingMargin: return "leadingMargin";
        case LayoutAttribute::TrailingMargin: return "trailingMargin";
        case LayoutAttribute::CenterXWithinMargins: return "centerXWithinMargins";
        case LayoutAttribute::CenterYWithinMargins: return "centerYWithinMargins";
    }
    return "?";
}

// ------------------------------------------------------------------ items

LayoutItem::LayoutItem() : id_(++gNextItemId) {}

LayoutItem::~LayoutItem() {
    // Others may still hold these constraints; clearing the owner makes them inactive instead of
    // leaving a pointer to a dead item.
    for (const auto& c : constraints_) c->installedOn_ = nullptr;
    // Engines may still hold this item in their records: the next pass must walk the tree again
    // before it touches any item.
    bumpLayoutGeneration();
}

std::string LayoutItem::layoutName() const { return "item" + std::to_string(id_); }

// Relaxed order is enough, since the counter is only compared and no other data is published
// through it.
uint64_t LayoutItem::layoutGeneration() { return gGeneration.load(std::memory_order_relaxed); }
void LayoutItem::bumpLayoutGeneration() { gGeneration.fetch_add(1, std::memory_order_relaxed); }
void LayoutItem::setNeedsUpdateConstraints() { bumpLayoutGeneration(); }

static bool validPriority(LayoutPriority p, const char* what) {
    // The check must come before the callers' clamp: NaN compares false with both bounds and would
    // pass through std::clamp unchanged.
    if (std::isfinite(p)) return true;
    Console::log(std::string("Layout priority refused, not finite: ") + what);
    return false;
}

void LayoutItem::setContentHuggingPriority(LayoutPriority p, LayoutAxis axis) {
    if (!validPriority(p, "content hugging")) return;
    // 0 becomes 1 and 1200 becomes 1000. Unlike a constraint's setPriority, setting the present
    // value again still counts as a change.
    hugging_[int(axis)] = std::clamp(p, 1.0f, 1000.0f);
    bumpLayoutGeneration();
    layoutConstraintsDidChange();
}

void LayoutItem::setContentCompressionResistancePriority(LayoutPriority p, LayoutAxis axis) {
    if (!validPriority(p, "compression resistance")) return;
    compression_[int(axis)] = std::clamp(p, 1.0f, 1000.0f);
    bumpLayoutGeneration();
    layoutConstraintsDidChange();
}

void LayoutItem::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
    if (!c) return;
    if (c->installedOn_ == this) return;
    // Leaving the old owner first keeps a constraint in one list at a time, and lets that item
    // know that it lost one.
    if (c->installedOn_) c->installedOn_->uninstall(c.get());
    c->installedOn_ = this;
    constraints_.push_back(c);
    bumpLayoutGeneration();
    layoutConstraintsDidChange();
}

void LayoutItem::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    for (const auto& c : list) addConstraint(c);
}

void LayoutItem::removeConstraint(const std::shared_ptr<LayoutConstraint>& c) {
    if (c && c->installedOn_ == this) uninstall(c.get());
}

void LayoutItem::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    for (const auto& c : list) removeConstraint(c);
}

void LayoutItem::uninstall(LayoutConstraint* c) {
    auto it = std::find_if(constraints_.begin(), constraints_.end(), [&](const auto& p) { return p.get() == c; });
    // Cleared while c is certain to exist, because the erase may free it; c must not be used after
    // that.
    c->installedOn_ = nullptr;
    if (it != constraints_.end()) constraints_.erase(it);  // may release the last reference to c
    bumpLayoutGeneration();
    layoutConstraintsDidChange();
}

// Climbs from a and stops at the first item that is b or lies above b, which makes it the nearest.
// With a and b in different branches under one parent, a fails and the parent matches. If one side
// is null the other is the answer, so a constant width lands on its own item.
LayoutItem* LayoutItem::commonAncestor(LayoutItem* a, LayoutItem* b) {
    if (!a) return b;
    if (!b) return a;
    for (LayoutItem* x = a; x; x = x->layoutParent())
        if (x == b || b->isLayoutDescendantOf(x)) return x;
    return nullptr;
}

bool LayoutItem::isLayoutDescendantOf(const LayoutItem* ancestor) const {
    for (const LayoutItem* x = this; x; x = x->layoutParent())
        if (x == ancestor) return true;
    return false;
}

// ------------------------------------------------------------------ constraints

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<LayoutItem>& firstItem,
                                                         LayoutAttribute firstAttribute, LayoutRelation relation,
                                                         const std::shared_ptr<LayoutItem>& secondItem,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<LayoutConstraint> c(new LayoutConstraint());
    c->first_ = firstItem;
    c->firstAttribute_ = firstAttribute;
    c->relation_ = relation;
    c->second_ = secondItem;
    // Without a second item its attribute is dropped, so description prints a plain constant.
    c->secondAttribute_ = secondItem ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->serial_ = ++gNextConstraintSerial;
    if (std::isfinite(multiplier)) {
        c->multiplier_ = multiplier;
    } else {
        Console::log("Layout constraint multiplier refused, not finite: " + c->description());
    }
    // Goes through the setter for its check: a refused constant leaves 0. A constant of 8 already
    // makes the revision 1, while the default 0 leaves it at 0.
    c->setConstant(constant);
    return c;
}

LayoutConstraint::~LayoutConstraint() = default;

void LayoutConstraint::setConstant(double constant) {
    if (!std::isfinite(constant)) {
        Console::log("Layout constraint constant refused, not finite: " + description());
        return;
    }
    // Setting the same constant repeatedly costs no new solve.
    if (constant == constant_) return;
    constant_ = constant;
    ++revision_;
    // The comma puts both calls under the if: an inactive constraint changes only its own
    // revision.
    if (installedOn_) LayoutItem::bumpLayoutGeneration(), installedOn_->layoutConstraintsDidChange();
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
    if (!validPriority(priority, "constraint")) return;
    // Clipped before the comparison, so 1200 on a required constraint equals 1000 and changes
    // nothing.
    priority = std::clamp(priority, 1.0f, 1000.0f);
    if (priority == priority_) return;
    priority_ = priority;
    ++revision_;
    if (installedOn_) LayoutItem::bumpLayoutGeneration(), installedOn_->layoutConstraintsDidChange();
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive()) return;
    if (!active) {
        // May drop the last reference to this constraint, so no member is touched afterwards.
        installedOn_->uninstall(this);
        return;
    }
    auto a = first_.lock();
    auto b = second_.lock();
    LayoutItem* target = LayoutItem::commonAncestor(a.get(), b.get());
    if (!target) {
        Console::log("Unable to activate constraint, its items have no common ancestor: " + description());
        return;
    }
    // The target's list takes a shared pointer, so an active constraint stays alive even when the
    // caller lets go of it.
    target->addConstraint(std::static_pointer_cast<LayoutConstraint>(shared_from_this()));
}

void LayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    // Taken one by one: a constraint that finds no common ancestor is logged and the rest still go
    // on.
    for (const auto& c : list)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& list) {
    for (const auto& c : list)
        if (c) c->setActive(false);
}

std::string LayoutConstraint::description() const {
    auto name = [](const std::weak_ptr<LayoutItem>& w) {
        auto p = w.lock();
        return p ? p->layoutName() : std::string("(gone)");
    };
    std::string out = "<LayoutConstraint ";
    if (!identifier_.empty()) out += "'" + identifier_ + "' ";
    out += name(first_) + "." + toString(firstAttribute_);
    out += relation_ == LayoutRelation::Equal ? " == " : (relation_ == LayoutRelation::LessThanOrEqual ? " <= " : " >= ");
    // Beside a second item the neutral parts, a multiplier of 1 and a constant of 0, are left out,
    // and -8 prints as " - 8". Standing alone, the constant is printed even when it is 0.
    if (secondAttribute_ != LayoutAttribute::NotAnAttribute) {
        out += name(second_) + "." + toString(secondAttribute_);
        if (multiplier_ != 1) out += " * " + number(multiplier_);
        if (constant_ != 0) out += (constant_ < 0 ? " - " : " + ") + number(std::fabs(constant_));
    } else {
        out += number(constant_);
    }
    if (priority_ != layout_priority::required) out += " @" + number(priority_);
    return out + ">";
}

// ------------------------------------------------------------------ anchors

std::shared_ptr<LayoutConstraint> LayoutAnchor::equalTo(const LayoutAnchor& other, double constant,
                                                        double multiplier) const {
    // The anchors take the constant before the multiplier, make takes them the other way round;
    // both are doubles, so a swap would compile silently.
    return LayoutConstraint::make(item, attribute, LayoutRelation::Equal, other.item, other.attribute, multiplier,
                                  constant);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::greaterThanOrEqualTo(const LayoutAnchor& other, double constant,
                                                                     double multiplier) const {
    return LayoutConstraint::make(item, attribute, LayoutRelation::GreaterThanOrEqual, other.item, other.attribute,
                                  multiplier, constant);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::lessThanOrEqualTo(const LayoutAnchor& other, double constant,
                                                                  double multiplier) const {
    return LayoutConstraint::make(item, attribute, LayoutRelation::LessThanOrEqual, other.item, other.attribute,
                                  multiplier, constant);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::equalToConstant(double constant) const {
    // The empty anchor has a null item and NotAnAttribute, which leaves the constant as the whole
    // right side: 44 reads "a.width == 44".
    return equalTo(LayoutAnchor{}, constant);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::greaterThanOrEqualToConstant(double constant) const {
    return greaterThanOrEqualTo(LayoutAnchor{}, constant);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::lessThanOrEqualToConstant(double constant) const {
    return lessThanOrEqualTo(LayoutAnchor{}, constant);
}

}  // namespace platform::ui
