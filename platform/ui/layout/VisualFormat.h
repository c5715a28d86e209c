// The visual constraint format, the subset screens use:
//
//     [H:|V:] [| connection] [view] (connection [view])* [connection |]
//     view        [name] or [name(predicates)]         "[button(==44)]", "[b(==a)]", "[v(>=10@750,<=100)]"
//     connection  nothing (0), "-" (standard), "-metric-", "-12-", "-(>=8@750)-"
//     predicate   [== | <= | >=] (number | metric | view name) [@ priority]
//
// Spacing: "-" between two views is 8 points, between a view and its superview's edge 20; no dash
// is 0. Horizontal formats use leading and trailing, vertical ones top and bottom. The superview
// ("|") is the first view's parent. Constraints come back inactive, in the order of the text
// (each view's own predicates where the view stands, each connection where it stands); the caller
// adds or activates them.
//
// A format that does not parse (unknown view or metric, missing bracket, "|" without a parent...)
// gives no constraints and an error naming the position; constraintsWithVisualFormat logs it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/layout/LayoutConstraint.h"

namespace platform::ui {

inline constexpr double kLayoutStandardSpacing = 8;
inline constexpr double kLayoutSuperviewSpacing = 20;

// The platform's values: 1 << attribute.
enum class LayoutFormatOptions : unsigned {
    None = 0,
    AlignAllLeft = 1u << 1,
    AlignAllRight = 1u << 2,
    AlignAllTop = 1u << 3,
    AlignAllBottom = 1u << 4,
    AlignAllLeading = 1u << 5,
    AlignAllTrailing = 1u << 6,
    AlignAllCenterX = 1u << 9,
    AlignAllCenterY = 1u << 10,
    AlignAllLastBaseline = 1u << 11,
};
constexpr LayoutFormatOptions operator|(LayoutFormatOptions a, LayoutFormatOptions b) {
    return static_cast<LayoutFormatOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

using LayoutMetrics = std::map<std::string, double, std::less<>>;
using LayoutViews = std::map<std::string, std::shared_ptr<LayoutItem>, std::less<>>;

struct VisualFormatResult {
    LayoutConstraints constraints;
    std::string error;  // empty when the format parsed
    size_t errorPosition = 0;
    bool ok() const { return error.empty(); }
};

VisualFormatResult parseVisualFormat(std::string_view format, LayoutFormatOptions options,
                                     const LayoutMetrics& metrics, const LayoutViews& views);

// As parseVisualFormat; on an error logs "Unable to parse constraint format: <error>" with the
// format and a caret under the position, and returns no constraints.
LayoutConstraints constraintsWithVisualFormat(std::string_view format, LayoutFormatOptions options,
                                              const LayoutMetrics& metrics, const LayoutViews& views);

}  // namespace platform::ui
