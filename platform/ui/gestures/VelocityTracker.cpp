#include "platform/ui/gestures/VelocityTracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::ui {

namespace {
// Enough samples to cover the window at any sane input rate; older ones drop out first.
constexpr size_t kMaxSamples = 128;

double clampTo(double v, double limit) { return std::clamp(v, -limit, limit); }
}  // namespace

double leastSquaresSlope(const double* t, const double* y, size_t n) {
    if (n < 2) return 0;
    double tMin = t[0], tMax = t[0];
    for (size_t i = 1; i < n; ++i) tMin = std::min(tMin, t[i]), tMax = std::max(tMax, t[i]);
    double spread = tMax - tMin;
    if (!(spread > 0)) return 0;
    // Times scaled to about [-1, 0] keep the normal equations well conditioned.
    double s[5] = {0, 0, 0, 0, 0}, r[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        double u = t[i] / spread, p = 1;
        for (double& si : s) si += p, p *= u;
        r[0] += y[i], r[1] += y[i] * u, r[2] += y[i] * u * u;
    }
    // Quadratic: [s0 s1 s2; s1 s2 s3; s2 s3 s4] [a b c] = r, by Cramer's rule.
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    double det = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
    if (n >= 3 && std::fabs(det) > 1e-12 * std::max(1.0, s[0] * s[2] * s[4])) {
        double detB = det3(s[0], r[0], s[2], s[1], r[1], s[3], s[2], r[2], s[4]);
        return detB / det / spread;
    }
    double det2 = s[0] * s[2] - s[1] * s[1];
    if (std::fabs(det2) <= 1e-12 * std::max(1.0, s[0] * s[2])) return 0;
    return (s[0] * r[1] - s[1] * r[0]) / det2 / spread;
}

void VelocityTracker::addSample(double time, Point position) {
    if (!std::isfinite(time) || !std::isfinite(position.x) || !std::isfinite(position.y)) return;
    samples_.push_back({time, position});
    while (samples_.size() > kMaxSamples) samples_.pop_front();
}

Point VelocityTracker::velocity(double endTime) const {
    if (samples_.empty()) return {};
    const Sample& newest = samples_.back();
    if (std::llround((endTime - newest.time) * 1e9) > std::llround(settings_.velocityPause * 1e9)) return {};
    // Ages and gaps in whole nanoseconds: the same motion gives the same estimate at any clock
    // reading, also for a sample that lies exactly on the window's edge.
    auto ns = [](double seconds) { return std::llround(seconds * 1e9); };
    const long long window = ns(settings_.velocityWindow), pause = ns(settings_.velocityPause);
    std::vector<double> t, x, y;
    long long previous = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        long long age = ns(newest.time - it->time);
        if (age > window || age - previous > pause) break;
        t.push_back(static_cast<double>(-age) / 1e9);
        x.push_back(it->position.x);
        y.push_back(it->position.y);
        previous = age;
    }
    if (static_cast<int>(t.size()) < std::max(2, settings_.velocityMinimumSamples)) return {};
    return {clampTo(leastSquaresSlope(t.data(), x.data(), t.size()), limit_),
            clampTo(leastSquaresSlope(t.data(), y.data(), t.size()), limit_)};
}

}  // namespace platform::ui
