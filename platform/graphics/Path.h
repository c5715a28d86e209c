// A path value in points: sub-paths of lines, cubic curves and arcs, closed or open.
#pragma once

#include <vector>

#include "platform/graphics/Geometry.h"

namespace platform::graphics {

class Path {
public:
    enum class Op { Move, Line, Curve, Close };
    struct Element {
        Op op;
        Point points[3];
    };

    Path& moveTo(Point p);
    Path& lineTo(Point p);
    Path& curveTo(Point c1, Point c2, Point end);
    Path& quadTo(Point c, Point end);
    // An arc around a centre from one angle to another (radians, y down so positive turns clockwise
    // on screen); joined to the current point by a line.
    Path& arc(Point center, double radius, double startAngle, double endAngle, bool clockwise = true);
    Path& close();

    Path& addRect(const Rect& r);
    Path& addRoundedRect(const Rect& r, double cornerRadius);
    Path& addEllipse(const Rect& r);

    static Path rect(const Rect& r) { return Path().addRect(r); }
    static Path roundedRect(const Rect& r, double radius) { return Path().addRoundedRect(r, radius); }
    static Path ellipse(const Rect& r) { return Path().addEllipse(r); }

    const std::vector<Element>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    Point currentPoint() const { return current_; }
    Path transformed(const AffineTransform& t) const;

private:
    std::vector<Element> elements_;
    Point current_, start_;
};

}  // namespace platform::graphics
