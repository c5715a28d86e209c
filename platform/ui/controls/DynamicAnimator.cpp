/*
 * Keeps the item lists, direction vectors, boundaries and attachment lengths of behaviours, and
 * the links between behaviours and their animator. Views are held weakly, so each walk over the
 * items locks them first and allows for ones that have died. Magnitude and angle are worked out
 * from a stored vector and written back to it through the polar helpers. The animator owns its
 * behaviours, and each gets a weak pointer back that is set on adding and cleared on removal.
 */
#include "platform/ui/controls/DynamicAnimator.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
double lengthOf(Point p) { return std::hypot(p.x, p.y); }
// atan2 gives radians in -pi to pi, and 0 for the zero vector, so a direction of no length reads
// as pointing along x.
double angleOf(Point p) { return std::atan2(p.y, p.x); }
Point polar(double magnitude, double angle) {
    return {magnitude * std::cos(angle), magnitude * std::sin(angle)};
}
}  // namespace

// Null views are skipped, but duplicates are kept here, unlike in addItem.
DynamicBehavior::DynamicBehavior(const std::vector<std::shared_ptr<View>>& items) {
    for (auto& i : items)
        if (i) items_.push_back(i);
}

// Returns strong references in the order added. Dead views are left out of the result but stay in
// items_ until removeItem runs.
std::vector<std::shared_ptr<View>> DynamicBehavior::items() const {
    std::vector<std::shared_ptr<View>> out;
    for (auto& w : items_)
        if (auto v = w.lock()) out.push_back(v);
    return out;
}

void DynamicBehavior::addItem(const std::shared_ptr<View>& item) {
    if (item && !containsItem(item.get())) items_.push_back(item);
}

// Also drops entries whose view has died, whichever item was asked for.
void DynamicBehavior::removeItem(const View* item) {
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [item](const std::weak_ptr<View>& w) {
                                    auto v = w.lock();
                                    return !v || v.get() == item;
                                }),
                 items_.end());
}

bool DynamicBehavior::containsItem(const View* item) const {
    return std::any_of(items_.begin(), items_.end(),
                       [item](const std::weak_ptr<View>& w) { return w.lock().get() == item; });
}

std::shared_ptr<GravityBehavior> GravityBehavior::make(const std::vector<std::shared_ptr<View>>& items) {
    return std::make_shared<GravityBehavior>(items);
}
double GravityBehavior::magnitude() const { return lengthOf(direction_); }
// Reads the old angle before the vector is replaced, so only the length changes: (0, 1) with m = 2
// becomes (0, 2), give or take rounding.
void GravityBehavior::setMagnitude(double m) { direction_ = polar(m, angle()); }
double GravityBehavior::angle() const { return angleOf(direction_); }
void GravityBehavior::setAngle(double a) { direction_ = polar(magnitude(), a); }

std::shared_ptr<CollisionBehavior> CollisionBehavior::make(const std::vector<std::shared_ptr<View>>& items) {
    return std::make_shared<CollisionBehavior>(items);
}

// An identifier names at most one boundary: a repeat replaces the old one and moves to the end of
// the list. The identifier is taken by value, so it stays valid while the removal shifts the
// entries.
void CollisionBehavior::addBoundaryWithIdentifier(std::string identifier, Point from, Point to) {
    removeBoundaryWithIdentifier(identifier);
    boundaries_.push_back({std::move(identifier), from, to});
}

void CollisionBehavior::removeBoundaryWithIdentifier(const std::string& identifier) {
    boundaries_.erase(std::remove_if(boundaries_.begin(), boundaries_.end(),
                                     [&](const Boundary& b) { return b.identifier == identifier; }),
                      boundaries_.end());
}

std::shared_ptr<SnapBehavior> SnapBehavior::make(const std::shared_ptr<View>& item, Point snapPoint) {
    return std::make_shared<SnapBehavior>(item, snapPoint);
}

std::shared_ptr<PushBehavior> PushBehavior::make(const std::vector<std::shared_ptr<View>>& items,
                                                 PushBehaviorMode mode) {
    return std::make_shared<PushBehavior>(items, mode);
}
double PushBehavior::magnitude() const { return lengthOf(direction_); }
void PushBehavior::setMagnitude(double m) { direction_ = polar(m, angle()); }
double PushBehavior::angle() const { return angleOf(direction_); }
// With a magnitude of 0 the result is the zero vector and the angle is lost, so set the magnitude
// before the angle on a new push.
void PushBehavior::setAngle(double a) { direction_ = polar(magnitude(), a); }

std::shared_ptr<AttachmentBehavior> AttachmentBehavior::make(const std::shared_ptr<View>& item,
                                                             Point anchorPoint) {
    auto b = std::make_shared<AttachmentBehavior>(std::vector<std::shared_ptr<View>>{item});
    b->anchor_ = anchorPoint;
    // The length is the distance at this moment: a centre at (3, 4) and an anchor at (0, 0) give
    // 5. It stays 0 when there is no item.
    if (item) b->length_ = std::hypot(item->center().x - anchorPoint.x, item->center().y - anchorPoint.y);
    return b;
}

std::shared_ptr<AttachmentBehavior> AttachmentBehavior::make(const std::shared_ptr<View>& item1,
                                                             const std::shared_ptr<View>& item2) {
    auto b = std::make_shared<AttachmentBehavior>(std::vector<std::shared_ptr<View>>{item1, item2});
    // Both views are needed to measure a distance; with one missing, the length stays 0 and the
    // other view is still kept as an item.
    if (item1 && item2)
        b->length_ = std::hypot(item1->center().x - item2->center().x, item1->center().y - item2->center().y);
    return b;
}

std::shared_ptr<DynamicAnimator> DynamicAnimator::make(const std::shared_ptr<View>& referenceView) {
    return std::make_shared<DynamicAnimator>(referenceView);
}

void DynamicAnimator::addBehavior(const std::shared_ptr<DynamicBehavior>& behavior) {
    if (!behavior || std::find(behaviors_.begin(), behaviors_.end(), behavior) != behaviors_.end()) return;
    // shared_from_this needs the animator to be owned by a shared_ptr already, as make arranges,
    // so this can't be called from the constructor.
    behavior->animator_ = std::static_pointer_cast<DynamicAnimator>(shared_from_this());
    behaviors_.push_back(behavior);
}

void DynamicAnimator::removeBehavior(const std::shared_ptr<DynamicBehavior>& behavior) {
    auto it = std::find(behaviors_.begin(), behaviors_.end(), behavior);
    if (it == behaviors_.end()) return;
    (*it)->animator_.reset();
    // Erasing comes last because it may release the final reference to the behaviour, whose back
    // pointer has to be cleared while it is still alive.
    behaviors_.erase(it);
}

void DynamicAnimator::removeAllBehaviors() {
    for (auto& b : behaviors_) b->animator_.reset();
    behaviors_.clear();
}

}  // namespace platform::ui
