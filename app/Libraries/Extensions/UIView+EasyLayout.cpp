// UIView(Easy): subviews, frame edits, layer borders, border lines, separators and the constraint
// shortcuts (snapshotImage is in UIView+Easy.cpp).
#include <string>

#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "platform/console/Console.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/render/Renderer.h"

namespace quendle {

using platform::graphics::Color;
using platform::graphics::EdgeInsets;
using platform::graphics::Image;
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::graphics::Size;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutRelation;
using platform::ui::View;

namespace {

// The constraint builders take shared pointers while the public functions take references. The
// view must already be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<View> selfOf(View& view) { return std::static_pointer_cast<View>(view.shared_from_this()); }

double screenScale() { return platform::ui::Screen::mainScreen()->scale(); }

// `edit` is a plain function pointer, so the lambdas passed in cannot capture; the new value
// travels as the separate argument. The frame is written back in one setFrame call.
void editFrame(View& view, void (*edit)(Rect&, double), double value) {
    Rect f = view.frame();
    edit(f, value);
    view.setFrame(f);
}

// The shortcuts' common part: the superview (none: logged), the formats built in order with the
// metrics, all added to the superview at once.
LayoutConstraints addFormats(View& view, const char* caller, std::initializer_list<const char*> formats,
                             const platform::ui::LayoutMetrics& metrics) {
    // Checked before anything is built, since the "|" in a format stands for the superview and the
    // constraints are added to it.
    auto superview = view.superview();
    if (!superview) {
        platform::Console::log(std::string("UIView: ") + caller + " needs a superview; no constraint added");
        return {};
    }
    LayoutConstraints out;
    // The key must match the "[view]" written in the formats.
    platform::ui::ViewDictionary views{{"view", selfOf(view)}};
    for (const char* format : formats) {
        auto list = platform::ui::constraintsWithVisualFormat(format, platform::ui::LayoutFormatOptions::None,
                                                              metrics, views);
        // One format can yield several constraints, as "|-left-[view]-right-|" does for its two
        // edges, so whole lists are appended and the order of the formats is kept.
        out.insert(out.end(), list.begin(), list.end());
    }
    platform::ui::addConstraints(*superview, out);
    // The list holds the same constraint objects that were just added, so a caller can keep them
    // to change or remove them later.
    return out;
}

// Both sides use the same attribute with multiplier 1, so the offset is the plain distance between
// the two centres: 10 on CenterX puts the view 10 points to the right of the superview's centre.
std::shared_ptr<platform::ui::LayoutConstraint> centring(View& view, const std::shared_ptr<View>& superview,
                                                          LayoutAttribute attribute, double offset) {
    return platform::ui::makeConstraint(selfOf(view), attribute, LayoutRelation::Equal, superview, attribute, 1.0,
                                        offset);
}

// Centre x (with offset.x) and/or centre y (with offset.y).
LayoutConstraints addCentring(View& view, const char* caller, bool x, bool y, Point offset) {
    auto superview = view.superview();
    if (!superview) {
        platform::Console::log(std::string("UIView: ") + caller + " needs a superview; no constraint added");
        return {};
    }
    LayoutConstraints out;
    // The offset of an axis that was not asked for is ignored.
    if (x) out.push_back(centring(view, superview, LayoutAttribute::CenterX, offset.x));
    if (y) out.push_back(centring(view, superview, LayoutAttribute::CenterY, offset.y));
    platform::ui::addConstraints(*superview, out);
    return out;
}

// `edgeMetric` must be the name that `edgeFormat` uses, for example "top" with "V:|-top-[view]",
// or the format refers to a metric that is not in the table. The size comes first in the result
// and the edge last.
LayoutConstraints sizeAndEdge(View& view, const char* caller, const char* edgeFormat, const char* edgeMetric,
                              double width, double height, double offset) {
    return addFormats(view, caller, {"[view(width)]", "V:[view(height)]", edgeFormat},
                      {{"width", width}, {"height", height}, {edgeMetric, offset}});
}

}  // namespace

// ---------------------------------------------------------------- subviews and background

void removeAllSubviews(View& view) {
    auto subviews = view.subviews();  // a copy: removing changes the list
    for (auto& s : subviews) s->removeFromSuperview();
}

void configureBackgroundWithImage(View& view, const std::any& object) {
    // The pointer form of any_cast gives null instead of throwing when the object is empty or
    // holds another type. The type must match exactly: a pointer to an image does not count as an
    // image.
    const Image* image = std::any_cast<Image>(&object);
    if (!image || image->isNull()) return;
    // Sets just the layer's contents; the view's background colour is not touched.
    platform::ui::setLayerContents(*view.layer(), *image);
}

// ---------------------------------------------------------------- frame edits

void configureFrameBySettingX(View& v, double x) { editFrame(v, [](Rect& f, double d) { f.origin.x = d; }, x); }
void configureFrameBySettingY(View& v, double y) { editFrame(v, [](Rect& f, double d) { f.origin.y = d; }, y); }
void configureFrameBySettingWidth(View& v, double w) { editFrame(v, [](Rect& f, double d) { f.size.width = d; }, w); }
void configureFrameBySettingHeight(View& v, double h) {
    editFrame(v, [](Rect& f, double d) { f.size.height = d; }, h);
}
void configureFrameBySettingSize(View& v, Size size) {
    // Does not go through editFrame, which passes a single number.
    Rect f = v.frame();
    f.size = size;
    v.setFrame(f);
}
void configureFrameByAppendingX(View& v, double d) { editFrame(v, [](Rect& f, double x) { f.origin.x += x; }, d); }
void configureFrameByAppendingY(View& v, double d) { editFrame(v, [](Rect& f, double y) { f.origin.y += y; }, d); }
// The origin stays, so the view grows on its right side; a negative amount shrinks it.
void configureFrameByAppendingWidth(View& v, double d) {
    editFrame(v, [](Rect& f, double w) { f.size.width += w; }, d);
}
void configureFrameByAppendingHeight(View& v, double d) {
    editFrame(v, [](Rect& f, double h) { f.size.height += h; }, d);
}

// ---------------------------------------------------------------- layer borders

void configureWithBorderColor(View& view, Color color, double borderWidth, double cornerRadius) {
    auto& layer = *view.layer();
    layer.setBorderColor(color);
    layer.setBorderWidth(borderWidth);
    layer.setCornerRadius(cornerRadius);
}

void addOneRetinaPixelBorderWithBorderColor(View& view, Color color, double borderWidth) {
    view.layer()->setBorderColor(color);
    // The width is given in pixels and stored in points: 1 becomes 0.5 at scale 2. The corner
    // radius keeps its value, unlike in configureWithBorderColor.
    view.layer()->setBorderWidth(borderWidth / screenScale());
}

void removeOneRetinaPixelBorder(View& view) {
    // The corner radius stays as it is, so a view rounded by configureWithBorderColor remains
    // rounded.
    view.layer()->setBorderWidth(0);
    view.layer()->setBorderColor(Color::clear());
}

// ---------------------------------------------------------------- border lines

int64_t tagForPosition(uint64_t position) {
    // Position 3 gives 1003; 0 and 9 both give 1000. The lines are found again by these tags
    // alone, so other views inside a bordered view must not use 1000 to 1004.
    return position >= BorderTop && position <= BorderRight ? 1000 + int64_t(position) : 1000;
}

std::shared_ptr<View> addBorderWithBorderPosition(View& view, uint64_t position, Color color, double borderWidth,
                                                  EdgeInsets insets) {
    // The scale converts points to pixels. At scale 2 a width of 0.2 covers 0.4 of a pixel and is
    // raised to 0.5 points, while a width of 1 stays 1 point, two pixels.
    double scale = screenScale();
    // Never thinner than one physical pixel.
    double t = borderWidth * scale < 1.0 ? 1.0 / scale : borderWidth;
    int64_t tag = tagForPosition(position);
    // Looking the line up first means that a second call for the same position recolours the line
    // it finds instead of stacking another on top.
    auto line = view.viewWithTag(tag);
    if (!line) {
        line = View::make();
        line->setTag(tag);
        view.addSubview(line);
    }
    line->setBackgroundColor(color);
    // Left on, the line's autoresizing mask would be turned into constraints of its own, which
    // would clash with the ones built below.
    line->setTranslatesAutoresizingMaskIntoConstraints(false);

    auto self = selfOf(view);
    // Builds a.aa = b.ba + constant; the order of the two items therefore decides which way a
    // positive constant pushes.
    auto c = [](const std::shared_ptr<View>& a, LayoutAttribute aa, const std::shared_ptr<View>& b,
                LayoutAttribute ba, double constant) {
        return platform::ui::makeConstraint(a, aa, LayoutRelation::Equal, b, ba, 1.0, constant);
    };
    // Without a second item the constraint fixes the line's own width or height at t.
    auto thickness = [&](LayoutAttribute a) { return c(line, a, nullptr, LayoutAttribute::NotAnAttribute, t); };
    auto leading = c(line, LayoutAttribute::Leading, self, LayoutAttribute::Leading, insets.left);
    // Here the view comes first and the line second, the reverse of leading and top, so that
    // positive insets point inwards on all sides: with right = 15, the view's trailing edge is the
    // line's plus 15, and the line ends 15 points short.
    auto trailing = c(self, LayoutAttribute::Trailing, line, LayoutAttribute::Trailing, insets.right);
    auto top = c(line, LayoutAttribute::Top, self, LayoutAttribute::Top, insets.top);
    auto bottom = c(self, LayoutAttribute::Bottom, line, LayoutAttribute::Bottom, insets.bottom);
    LayoutConstraints list;
    // Each line is pinned to three sides and its thickness settles the fourth, so the inset of the
    // opposite side has no effect: a top line ignores insets.bottom. Pinning that side too would
    // fight with the thickness.
    switch (position) {
        case BorderTop: list = {leading, trailing, top, thickness(LayoutAttribute::Height)}; break;
        case BorderBottom: list = {leading, trailing, bottom, thickness(LayoutAttribute::Height)}; break;
        case BorderLeft: list = {leading, top, bottom, thickness(LayoutAttribute::Width)}; break;
        case BorderRight: list = {trailing, top, bottom, thickness(LayoutAttribute::Width)}; break;
        default: return line;  // coloured, never placed
    }
    platform::ui::addConstraints(view, list);
    return line;
}

std::shared_ptr<View> addBorderWithBorderPosition(View& view, uint64_t position, Color color, EdgeInsets insets) {
    // Whichever way the one-pixel test rounds in the overload, the thickness comes out as 1 /
    // scale.
    return addBorderWithBorderPosition(view, position, color, 1.0 / screenScale(), insets);
}

void removeBorderAtPosition(View& view, uint64_t position) {
    // A position outside 1 to 4 looks for tag 1000 and so removes a line that was added for any
    // other such position.
    if (auto line = view.viewWithTag(tagForPosition(position))) line->removeFromSuperview();
}

void removeAllBorders(View& view) {
    for (uint64_t p : {BorderTop, BorderBottom, BorderLeft, BorderRight}) removeBorderAtPosition(view, p);
}

void updateAllBorders(View&) {}

// ---------------------------------------------------------------- separators

namespace {

// A row's separator belongs to the whole row: one asked for on a cell's content view (which stops
// short of the cell's accessory) goes on the cell, so that the rows of a list, with a disclosure
// mark or without, end their lines in one place.
View& separatorHolder(View& view) {
    // A view without a superview, or whose superview is not a cell, gives null here and holds its
    // own separator.
    auto cell = std::dynamic_pointer_cast<platform::ui::TableViewCell>(view.superview());
    // Compares identity, so another view placed directly in the cell keeps its line to itself.
    if (cell && cell->contentView().get() == &view) return *cell;
    return view;
}

}  // namespace

std::shared_ptr<View> makesDefaultIndentedSeparatorWithColor(View& view, Color color) {
    // The separator is the bottom border line, tagged 1002. For a cell's content view it becomes a
    // subview of the cell, so removeBorderAtPosition has to be called on the cell: a search from
    // the content view does not reach upwards.
    return addBorderWithBorderPosition(separatorHolder(view), BorderBottom, color,
                                       {0, defaultIndentation(), 0, defaultIndentation()});
}

std::shared_ptr<View> makesZeroIndentedSeparatorWithColor(View& view, Color color) {
    return addBorderWithBorderPosition(separatorHolder(view), BorderBottom, color, EdgeInsets{});
}

std::shared_ptr<View> makesDefaultIndentedSeparator(View& view) {
    return makesDefaultIndentedSeparatorWithColor(view, separatorColor());
}

std::shared_ptr<View> makesZeroIndentedSeparator(View& view) {
    return makesZeroIndentedSeparatorWithColor(view, separatorColor());
}

// ---------------------------------------------------------------- constraint shortcuts

LayoutConstraints constrainToSuperviewWithEdgeInsets(View& view, EdgeInsets insets) {
    // With opposite edges pinned, the view's size follows from the superview's size less the
    // insets: 320 wide with 15 left and right leaves 290. Adding a width or height shortcut as
    // well would overdetermine it.
    return addFormats(view, "constrainToSuperviewWithEdgeInsets", {"|-left-[view]-right-|", "V:|-top-[view]-bottom-|"},
                      {{"top", insets.top}, {"left", insets.left}, {"bottom", insets.bottom}, {"right", insets.right}});
}

LayoutConstraints constrainEquallyToSuperview(View& view) { return constrainToSuperviewWithEdgeInsets(view, {}); }

LayoutConstraints constrainToSuperviewWithWidth(View& view, double width, double height) {
    // Neither format contains "|", so this fixes the size and leaves the position open; the
    // superview merely holds the constraints.
    return addFormats(view, "constrainToSuperviewWithWidth", {"[view(width)]", "V:[view(height)]"},
                      {{"width", width}, {"height", height}});
}

LayoutConstraints constrainToSuperviewWithWidthOffset(View& view, double width, double) {
    return addFormats(view, "constrainToSuperviewWithWidth", {"[view(width)]"}, {{"width", width}});
}

LayoutConstraints constrainToSuperviewWithHeight(View& view, double height, double) {
    return addFormats(view, "constrainToSuperviewWithHeight", {"V:[view(height)]"}, {{"height", height}});
}

LayoutConstraints constrainTopToSuperview(View& view, double offset) {
    return addFormats(view, "constrainTopToSuperview", {"V:|-top-[view]"}, {{"top", offset}});
}
LayoutConstraints constrainBottomToSuperview(View& view, double offset) {
    // The gap is measured inwards from the superview's edge, so a positive offset of 10 lifts the
    // view 10 points above the bottom. The right edge works the same way.
    return addFormats(view, "constrainBottomToSuperview", {"V:[view]-bottom-|"}, {{"bottom", offset}});
}
LayoutConstraints constrainLeftToSuperview(View& view, double offset) {
    return addFormats(view, "constrainLeftToSuperview", {"|-left-[view]"}, {{"left", offset}});
}
LayoutConstraints constrainRightToSuperview(View& view, double offset) {
    return addFormats(view, "constrainRightToSuperview", {"[view]-right-|"}, {{"right", offset}});
}

// This and its three siblings fix the size and one edge. The position along the other axis stays
// open and needs a further constraint, such as constrainCenterXToSuperview for a view held at the
// top.
LayoutConstraints constrainTopToSuperviewWithWidth(View& view, double width, double height, double offset) {
    return sizeAndEdge(view, "constrainTopToSuperviewWithWidth", "V:|-top-[view]", "top", width, height, offset);
}
LayoutConstraints constrainBottomToSuperviewWithWidth(View& view, double width, double height, double offset) {
    return sizeAndEdge(view, "constrainBottomToSuperviewWithWidth", "V:[view]-bottom-|", "bottom", width, height,
                       offset);
}
LayoutConstraints constrainLeftToSuperviewWithWidth(View& view, double width, double height, double offset) {
    return sizeAndEdge(view, "constrainLeftToSuperviewWithWidth", "|-left-[view]", "left", width, height, offset);
}
LayoutConstraints constrainRightToSuperviewWithWidth(View& view, double width, double height, double offset) {
    return sizeAndEdge(view, "constrainRightToSuperviewWithWidth", "[view]-right-|", "right", width, height, offset);
}

LayoutConstraints constrainCenterXToSuperview(View& view, double offset) {
    // The flags pick the axis; the zero fills the slot of the axis that is not read.
    return addCentring(view, "constrainCenterXToSuperview", true, false, {offset, 0});
}
LayoutConstraints constrainCenterYToSuperview(View& view, double offset) {
    return addCentring(view, "constrainCenterYToSuperview", false, true, {0, offset});
}
LayoutConstraints constrainCentrallyToSuperview(View& view, Point offset) {
    return addCentring(view, "constrainCentrallyToSuperview", true, true, offset);
}

LayoutConstraints constrainCentrallyToSuperviewWithWidth(View& view, double width, double height, Point offset) {
    // Without a superview both helpers below would log the same message, so one of them is called
    // alone to log it once and return the empty list.
    if (!view.superview()) return addCentring(view, "constrainCentrallyToSuperviewWithWidth", true, true, offset);
    auto size = addFormats(view, "constrainCentrallyToSuperviewWithWidth", {"[view(width)]", "V:[view(height)]"},
                           {{"width", width}, {"height", height}});
    auto centre = addCentring(view, "constrainCentrallyToSuperviewWithWidth", true, true, offset);
    // Gives one list in the order width, height, centre x, centre y.
    size.insert(size.end(), centre.begin(), centre.end());
    return size;
}

}  // namespace quendle
