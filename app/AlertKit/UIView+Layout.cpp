/*
 * Turns short calls into layout constraints for the kit's containers. The four public pinning
 * functions all end in pin(), which builds its constraints with equal() and adds them to the
 * superview. The builders only create a constraint and return it, so the caller must still add it
 * to a view.
 */
#include "app/AlertKit/UIView+Layout.h"

namespace quendle::kitlayout {

using platform::ui::LayoutAxis;
using platform::ui::LayoutRelation;

namespace {
// The view must already be owned by a shared_ptr; otherwise shared_from_this() throws
// std::bad_weak_ptr.
std::shared_ptr<View> selfOf(View& view) { return std::static_pointer_cast<View>(view.shared_from_this()); }

void pin(View& view, const std::shared_ptr<View>& other, const platform::graphics::EdgeInsets& insets) {
    auto superview = view.superview();
    // A view not yet in a hierarchy gets no constraints and no error, so add it as a subview
    // before pinning.
    if (!superview || !other) return;
    auto me = selfOf(view);
    // Trailing and bottom name the other view first, so positive insets point inward on all sides.
    // With the other view's trailing edge at 300 and insets.right at 18, this view's edge lands at
    // 282.
    platform::ui::addConstraints(*superview, {
        equal(me, LayoutAttribute::Leading, other, LayoutAttribute::Leading, insets.left),
        equal(other, LayoutAttribute::Trailing, me, LayoutAttribute::Trailing, insets.right),
        equal(me, LayoutAttribute::Top, other, LayoutAttribute::Top, insets.top),
        equal(other, LayoutAttribute::Bottom, me, LayoutAttribute::Bottom, insets.bottom),
    });
}
}  // namespace

void constrainToSuperviewWithInsets(View& view, const platform::graphics::EdgeInsets& insets) {
    // The superview is both the target and the owner of the constraints here; without one, pin()
    // returns early.
    pin(view, view.superview(), insets);
}

void constrainEquallyToSuperview(View& view) { constrainToSuperviewWithInsets(view, {}); }

void constrainToView(View& view, const std::shared_ptr<View>& other, const platform::graphics::EdgeInsets& insets) {
    pin(view, other, insets);
}

void constrainEquallyToView(View& view, const std::shared_ptr<View>& other) { constrainToView(view, other, {}); }

std::shared_ptr<LayoutConstraint> equal(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                        const std::shared_ptr<View>& b, LayoutAttribute ba, double constant) {
    return platform::ui::makeConstraint(a, aa, LayoutRelation::Equal, b, ba, 1, constant);
}

// The constant belongs to b's side: with b's edge at 100 and a constant of 20, a's edge may be at
// 120 or beyond.
std::shared_ptr<LayoutConstraint> atLeast(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                          const std::shared_ptr<View>& b, LayoutAttribute ba, double constant) {
    return platform::ui::makeConstraint(a, aa, LayoutRelation::GreaterThanOrEqual, b, ba, 1, constant);
}

std::shared_ptr<LayoutConstraint> equalToConstant(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                                  double constant) {
    // With no second view the constant alone is the size, and the multiplier of 1 has nothing to
    // scale.
    return platform::ui::makeConstraint(a, aa, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 1,
                                        constant);
}

// Hugging resists growing past the content's size and compression resistance resists shrinking
// below it, so one number governs both directions.
void setVerticalPriorities(View& view, float priority) {
    platform::ui::setContentHuggingPriority(view, priority, LayoutAxis::Vertical);
    platform::ui::setContentCompressionResistancePriority(view, priority, LayoutAxis::Vertical);
}

void setHorizontalPriorities(View& view, float priority) {
    platform::ui::setContentHuggingPriority(view, priority, LayoutAxis::Horizontal);
    platform::ui::setContentCompressionResistancePriority(view, priority, LayoutAxis::Horizontal);
}

}  // namespace quendle::kitlayout
