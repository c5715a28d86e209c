// UIView(Layout): pins a view to its superview (or to another view) with four constraints added to
// the superview, in this order: leading, trailing, top, bottom. None of them switches off the
// view's autoresizing translation; callers do that.
//
// Also the one-line constraint builders the kit's containers use.
#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/layout/ViewLayout.h"

// The kit's own namespace: the helper categories (UIView+Easy.h) have a pinning function of the same
// name with another result, and one program may link both.
namespace quendle::kitlayout {

using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutConstraints;
using platform::ui::View;

void constrainToSuperviewWithInsets(View& view, const platform::graphics::EdgeInsets& insets);
void constrainEquallyToSuperview(View& view);
void constrainToView(View& view, const std::shared_ptr<View>& other, const platform::graphics::EdgeInsets& insets);
void constrainEquallyToView(View& view, const std::shared_ptr<View>& other);

// a.attribute (==, >=, <=) b.attribute + constant; b null with NotAnAttribute: a constant size.
std::shared_ptr<LayoutConstraint> equal(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                        const std::shared_ptr<View>& b, LayoutAttribute ba, double constant = 0);
std::shared_ptr<LayoutConstraint> atLeast(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                          const std::shared_ptr<View>& b, LayoutAttribute ba, double constant = 0);
std::shared_ptr<LayoutConstraint> equalToConstant(const std::shared_ptr<View>& a, LayoutAttribute aa,
                                                  double constant);

// Vertical (or horizontal) hugging and compression resistance set to the same priority.
void setVerticalPriorities(View& view, float priority);
void setHorizontalPriorities(View& view, float priority);

}  // namespace quendle::kitlayout

namespace quendle {
using namespace kitlayout;
}  // namespace quendle
