/*
 * Builds a path as a flat list of move, line, curve and close elements, with arcs, rounded corners
 * and ellipses reduced to cubic curves. The shape methods are written in terms of the basic ones
 * and append to whatever is already there. Two points travel with the list: current_, where the
 * next segment begins, and start_, where close returns to. Code that changes elements_ directly
 * must keep both in step.
 */
#include "platform/graphics/Path.h"

#include <algorithm>
#include <cmath>

namespace platform::graphics {

Path& Path::moveTo(Point p) {
    elements_.push_back({Op::Move, {p}});
    current_ = start_ = p;
    return *this;
}

Path& Path::lineTo(Point p) {
    // A path has to open with a Move, so the first line on an empty path only sets the starting
    // point.
    if (elements_.empty()) return moveTo(p);
    elements_.push_back({Op::Line, {p}});
    current_ = p;
    return *this;
}

Path& Path::curveTo(Point c1, Point c2, Point end) {
    if (elements_.empty()) moveTo(c1);
    elements_.push_back({Op::Curve, {c1, c2, end}});
    current_ = end;
    return *this;
}

Path& Path::quadTo(Point c, Point end) {
    Point p0 = current_;
    // The same curve as a cubic, each control point two thirds of the way from an end to c: from
    // (0,0) by (3,3) to (6,0) gives controls (2,2) and (4,2).
    return curveTo({p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y)},
                   {end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)}, end);
}

Path& Path::arc(Point c, double r, double a0, double a1, bool clockwise) {
    // Whole turns are added or taken until the end lies in the asked direction: clockwise from 0
    // to -π/2 becomes 0 to 3π/2, three segments.
    if (clockwise) {
        while (a1 < a0) a1 += 2 * M_PI;
    } else {
        while (a1 > a0) a1 -= 2 * M_PI;
    }
    Point first{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
    if (elements_.empty()) moveTo(first);
    else lineTo(first);
    // Cubic segments of at most a quarter turn each.
    int segments = std::max(1, int(std::ceil(std::fabs(a1 - a0) / (M_PI / 2) - 1e-9)));
    double step = (a1 - a0) / segments;
    // Control distance as a fraction of the radius, about 0.552 for a quarter turn. It is negative
    // when the step is, which turns the tangents round for the other direction.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        double s = a0 + i * step, e = s + step;
        Point p0{c.x + r * std::cos(s), c.y + r * std::sin(s)}, p3{c.x + r * std::cos(e), c.y + r * std::sin(e)};
        curveTo({p0.x - k * r * std::sin(s), p0.y + k * r * std::cos(s)},
                {p3.x + k * r * std::sin(e), p3.y - k * r * std::cos(e)}, p3);
    }
    return *this;
}

Path& Path::close() {
    if (!elements_.empty()) elements_.push_back({Op::Close, {}});
    current_ = start_;
    return *this;
}

Path& Path::addRect(const Rect& r0) {
    Rect r = r0.standardized();
    return moveTo({r.minX(), r.minY()}).lineTo({r.maxX(), r.minY()}).lineTo({r.maxX(), r.maxY()}).lineTo({r.minX(), r.maxY()}).close();
}

Path& Path::addRoundedRect(const Rect& r0, double radius) {
    Rect r = r0.standardized();
    // At most half the shorter side, so corners never overlap: 30 on a 100 by 40 rectangle becomes
    // 20.
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) return addRect(r);
    moveTo({r.minX() + radius, r.minY()});
    // The straight edges come from the line with which each arc joins the previous point.
    arc({r.maxX() - radius, r.minY() + radius}, radius, -M_PI / 2, 0);
    arc({r.maxX() - radius, r.maxY() - radius}, radius, 0, M_PI / 2);
    arc({r.minX() + radius, r.maxY() - radius}, radius, M_PI / 2, M_PI);
    arc({r.minX() + radius, r.minY() + radius}, radius, M_PI, 3 * M_PI / 2);
    return close();
}

Path& Path::addEllipse(const Rect& r0) {
    Rect r = r0.standardized();
    if (r.isEmpty()) return *this;
    // A unit circle arc scaled into the rectangle.
    Path unit;
    unit.moveTo({1, 0}).arc({0, 0}, 1, 0, 2 * M_PI - 1e-12).close();
    Path scaled = unit.transformed({r.width() / 2, 0, 0, r.height() / 2, r.midX(), r.midY()});
    elements_.insert(elements_.end(), scaled.elements_.begin(), scaled.elements_.end());
    // The elements were spliced in without moveTo or close, so both points are set here.
    current_ = start_ = scaled.start_;
    return *this;
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    for (auto& e : out.elements_)
        for (auto& p : e.points) p = t.apply(p);
    // quadTo reads current_ and close reads start_, so both must move with the elements for the
    // result to be extended correctly.
    out.current_ = t.apply(current_);
    out.start_ = t.apply(start_);
    return out;
}

}  // namespace platform::graphics
