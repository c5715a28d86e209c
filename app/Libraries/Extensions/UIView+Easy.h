// UIView(Easy) and UIView(Quendle): operations on every view. Main thread only.
//
// `snapshotImage` lives in the foundation helpers' library (app_extensions); everything else here
// (subviews, frame edits, layer borders, border lines, separators and the constraint shortcuts)
// in app_extensions_ui, as it builds on the layout library. The tap helpers are in UIView+Tap.h.
#pragma once

#include <any>
#include <cstdint>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

// The view's whole hierarchy drawn into a transparent bitmap of its bounds size at the main screen's
// scale, as it shows now (presentation values of running animations); pending layout is not waited for.
platform::graphics::Image snapshotImage(const platform::ui::View& view);

// ---------------------------------------------------------------- subviews and background
void removeAllSubviews(platform::ui::View& view);
// When `object` holds a platform::graphics::Image that is not none, the view's layer shows it as
// its contents; anything else (a colour, a text, nothing) changes nothing.
void configureBackgroundWithImage(platform::ui::View& view, const std::any& object);

// ---------------------------------------------------------------- frame edits
// Each reads the frame, changes one part and writes it back.
void configureFrameBySettingX(platform::ui::View& view, double x);
void configureFrameBySettingY(platform::ui::View& view, double y);
void configureFrameBySettingWidth(platform::ui::View& view, double width);
void configureFrameBySettingHeight(platform::ui::View& view, double height);
void configureFrameBySettingSize(platform::ui::View& view, platform::graphics::Size size);
void configureFrameByAppendingX(platform::ui::View& view, double dx);
void configureFrameByAppendingY(platform::ui::View& view, double dy);
void configureFrameByAppendingWidth(platform::ui::View& view, double dw);
void configureFrameByAppendingHeight(platform::ui::View& view, double dh);

// ---------------------------------------------------------------- layer borders
// Border colour, width and corner radius in points; clipping is left as it is.
void configureWithBorderColor(platform::ui::View& view, platform::graphics::Color color, double borderWidth,
                              double cornerRadius);
// A border `borderWidth` physical pixels wide (width / main screen scale points).
void addOneRetinaPixelBorderWithBorderColor(platform::ui::View& view, platform::graphics::Color color,
                                            double borderWidth = 1.0);
// Border width 0, colour clear.
void removeOneRetinaPixelBorder(platform::ui::View& view);

// ---------------------------------------------------------------- border lines at an edge
// A border line is a plain subview tagged tagForPosition(position), kept in place by constraints.
enum BorderPosition : uint64_t { BorderTop = 1, BorderBottom = 2, BorderLeft = 3, BorderRight = 4 };
// 1000 + position for positions 1-4, else 1000.
int64_t tagForPosition(uint64_t position);
// Finds the line of the position (in the view or its descendants) or adds one, colours it, switches
// off its autoresizing translation and adds its four constraints to the view (again on each call;
// earlier ones stay). The thickness is `borderWidth`, raised to one physical pixel when thinner.
// Insets are top, left, bottom, right. Another position gets a line tagged 1000 and no constraint.
// Returns the line.
std::shared_ptr<platform::ui::View> addBorderWithBorderPosition(platform::ui::View& view, uint64_t position,
                                                                platform::graphics::Color color, double borderWidth,
                                                                platform::graphics::EdgeInsets insets);
// One physical pixel thick.
std::shared_ptr<platform::ui::View> addBorderWithBorderPosition(platform::ui::View& view, uint64_t position,
                                                                platform::graphics::Color color,
                                                                platform::graphics::EdgeInsets insets = {});
// Removes the line found by the position's tag; nothing when there is none.
void removeBorderAtPosition(platform::ui::View& view, uint64_t position);
// Positions 1, 2, 3, 4 in that order.
void removeAllBorders(platform::ui::View& view);
// Kept for callers of the old interface: does nothing.
void updateAllBorders(platform::ui::View& view);

// ---------------------------------------------------------------- separators
// The standard left inset of cell content and separators.
constexpr double defaultIndentation() { return 15.0; }
// A one-pixel line at the bottom, inset by defaultIndentation() left and right. Asked for on a
// cell's content view, it goes on the cell: a row's line spans the row, accessory or not.
std::shared_ptr<platform::ui::View> makesDefaultIndentedSeparatorWithColor(platform::ui::View& view,
                                                                           platform::graphics::Color color);
std::shared_ptr<platform::ui::View> makesZeroIndentedSeparatorWithColor(platform::ui::View& view,
                                                                        platform::graphics::Color color);
// The same two in the palette's separator colour.
std::shared_ptr<platform::ui::View> makesDefaultIndentedSeparator(platform::ui::View& view);
std::shared_ptr<platform::ui::View> makesZeroIndentedSeparator(platform::ui::View& view);

// ---------------------------------------------------------------- constraint shortcuts
// Each builds constraints between the view and its superview, adds them to the superview and
// returns them in the order built. The view must have a superview (else nothing is added and the
// list is empty, with a log line). The view's autoresizing translation is left on: callers switch
// it off. Visual formats name the view "view"; numbers are the metrics "top", "left", "bottom",
// "right", "width" and "height".
using platform::ui::LayoutConstraints;
// "|-left-[view]-right-|", then "V:|-top-[view]-bottom-|".
LayoutConstraints constrainToSuperviewWithEdgeInsets(platform::ui::View& view, platform::graphics::EdgeInsets insets);
LayoutConstraints constrainEquallyToSuperview(platform::ui::View& view);
// "[view(width)]", then "V:[view(height)]".
LayoutConstraints constrainToSuperviewWithWidth(platform::ui::View& view, double width, double height);
// "[view(width)]" only: the offset takes no part (kept as the old interface had it).
LayoutConstraints constrainToSuperviewWithWidthOffset(platform::ui::View& view, double width, double offset = 0);
// "V:[view(height)]" only: the offset takes no part.
LayoutConstraints constrainToSuperviewWithHeight(platform::ui::View& view, double height, double offset = 0);
// "V:|-top-[view]", "V:[view]-bottom-|", "|-left-[view]", "[view]-right-|".
LayoutConstraints constrainTopToSuperview(platform::ui::View& view, double offset = 0);
LayoutConstraints constrainBottomToSuperview(platform::ui::View& view, double offset = 0);
LayoutConstraints constrainLeftToSuperview(platform::ui::View& view, double offset = 0);
LayoutConstraints constrainRightToSuperview(platform::ui::View& view, double offset = 0);
// The width and height constraints, then the edge's.
LayoutConstraints constrainTopToSuperviewWithWidth(platform::ui::View& view, double width, double height,
                                                   double offset = 0);
LayoutConstraints constrainBottomToSuperviewWithWidth(platform::ui::View& view, double width, double height,
                                                      double offset = 0);
LayoutConstraints constrainLeftToSuperviewWithWidth(platform::ui::View& view, double width, double height,
                                                    double offset = 0);
LayoutConstraints constrainRightToSuperviewWithWidth(platform::ui::View& view, double width, double height,
                                                     double offset = 0);
// view.centerX = superview.centerX * 1 + offset (centerY alike).
LayoutConstraints constrainCenterXToSuperview(platform::ui::View& view, double offset = 0);
LayoutConstraints constrainCenterYToSuperview(platform::ui::View& view, double offset = 0);
// Centre x with the point's x, then centre y with its y.
LayoutConstraints constrainCentrallyToSuperview(platform::ui::View& view, platform::graphics::Point offset = {});
// The width and height constraints, then both centring constraints.
LayoutConstraints constrainCentrallyToSuperviewWithWidth(platform::ui::View& view, double width, double height,
                                                         platform::graphics::Point offset = {});

}  // namespace quendle
