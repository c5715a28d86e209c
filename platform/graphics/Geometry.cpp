/*
 * Works out rectangle set operations, builds and combines 2-D and 3-D transforms, and formats
 * values as text. Rectangle code goes through minX to maxY, so negative sizes behave as their
 * standardised form, and an infinite origin marks the null rectangle, which is tested before
 * arithmetic that it would spoil. Both transform types multiply a row vector from the left, so
 * concat applies the receiver first and its argument second.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::graphics {

Rect Rect::null() {
    const double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
}

// Far edges are inclusive here, unlike the point test, so a rectangle contains itself.
bool Rect::contains(const Rect& r) const {
    if (isNull() || r.isNull()) return false;
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

Rect Rect::intersection(const Rect& r) const {
    if (isNull() || r.isNull()) return null();
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    // The strict comparison lets touching rectangles through: spans 0 to 10 and 10 to 20 meet in a
    // zero-width rectangle at 10, which is not null, so intersects() is true for them.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& r) const {
    // Null is the neutral element; its infinite origin would otherwise make the far edge infinite.
    if (isNull()) return r.standardized();
    if (r.isNull()) return standardized();
    double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

// Negative insets grow the rectangle. A width of 10 inset by 5 leaves an empty rectangle, while 6
// would leave -2 and gives null.
Rect Rect::insetBy(double dx, double dy) const {
    Rect s = standardized();
    Rect out{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
    if (out.size.width < 0 || out.size.height < 0) return null();
    return out;
}

Rect Rect::integral() const {
    // For a null rectangle the width below would be infinity minus infinity, which is NaN.
    if (isNull()) return *this;
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

AffineTransform AffineTransform::rotation(double radians) {
    double s = std::sin(radians), c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

// The receiver's translation passes through t's linear part before t's own is added, so the order
// of the operands matters.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c,       a * t.b + b * t.d,       c * t.a + d * t.c,
            c * t.b + d * t.d,       tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    // Only an exact zero counts as singular; a tiny determinant still gives a very large inverse.
    if (det == 0) return *this;
    // A scale of 2 with tx 10 has determinant 4, so the new tx is (0 - 2 * 10) / 4 = -5, which
    // takes x' = 2x + 10 back to x.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    Rect s = r.standardized();
    // A rotation can make any corner the extreme one, so all four are mapped before the minimum
    // and maximum are taken.
    Point p[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                  apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Transform3D Transform3D::translation(double x, double y, double z) {
    Transform3D t;
    t.m41 = x, t.m42 = y, t.m43 = z;
    return t;
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
    Transform3D t;
    t.m11 = sx, t.m22 = sy, t.m33 = sz;
    return t;
}

Transform3D Transform3D::rotation(double radians, double x, double y, double z) {
    double len = std::sqrt(x * x + y * y + z * z);
    // An axis of zero length has no direction to normalise; the result is the identity.
    if (len == 0) return {};
    x /= len, y /= len, z /= len;
    double s = std::sin(radians), c = std::cos(radians), k = 1 - c;
    Transform3D t;
    // The axis-angle matrix laid out for row vectors: about z, m12 is s and m21 is -s, matching b
    // and c of the 2-D rotation.
    t.m11 = x * x * k + c, t.m12 = x * y * k + z * s, t.m13 = x * z * k - y * s;
    t.m21 = y * x * k - z * s, t.m22 = y * y * k + c, t.m23 = y * z * k + x * s;
    t.m31 = z * x * k + y * s, t.m32 = z * y * k - x * s, t.m33 = z * z * k + c;
    return t;
}

// The third row and column stay those of the identity, so isAffine() holds for the result and
// affine() returns the same six values.
Transform3D Transform3D::fromAffine(const AffineTransform& a) {
    Transform3D t;
    t.m11 = a.a, t.m12 = a.b, t.m21 = a.c, t.m22 = a.d, t.m41 = a.tx, t.m42 = a.ty;
    return t;
}

// The comparisons are exact, so rounding residue in any of these elements makes the transform
// count as not affine.
bool Transform3D::isAffine() const {
    return m13 == 0 && m14 == 0 && m23 == 0 && m24 == 0 && m31 == 0 && m32 == 0 && m33 == 1 && m34 == 0 &&
           m43 == 0 && m44 == 1;
}

Transform3D Transform3D::concat(const Transform3D& t) const {
    const double A[4][4] = {{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}};
    const double B[4][4] = {{t.m11, t.m12, t.m13, t.m14},
                            {t.m21, t.m22, t.m23, t.m24},
                            {t.m31, t.m32, t.m33, t.m34},
                            {t.m41, t.m42, t.m43, t.m44}};
    double C[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j] + A[i][3] * B[3][j];
    return {C[0][0], C[0][1], C[0][2], C[0][3], C[1][0], C[1][1], C[1][2], C[1][3],
            C[2][0], C[2][1], C[2][2], C[2][3], C[3][0], C[3][1], C[3][2], C[3][3]};
}

static std::string num(double v) {
    char buf[32];
    // %g keeps six significant digits, so the text is not meant to be read back exactly; 1234567
    // prints as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string toString(Point p) { return "{" + num(p.x) + ", " + num(p.y) + "}"; }
std::string toString(Size s) { return "{" + num(s.width) + ", " + num(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

}  // namespace platform::graphics
