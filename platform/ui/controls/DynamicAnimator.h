// Dynamic animators and their behaviours, as records: no physics runs here. A behaviour keeps its
// items (views, weakly) and its parameters exactly as set; the animator keeps its reference view
// (weakly) and its behaviours in the order added. Code that builds springy lists or falling views
// can be run and its set-up read back; the views do not move.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/View.h"

namespace platform::ui {

// Declared early because a behaviour points back to its animator, while the animator's own
// declaration needs the behaviour type.
class DynamicAnimator;

// Base of the behaviours: it holds the items, children and back pointer they share, while
// subclasses add parameters and a kind. It can't be created directly from outside, since its
// constructor is protected.
class DynamicBehavior : public Object {
public:
    // The kind, for records and dumps: "gravity", "collision", "snap", "push", "attachment", "behavior".
    virtual std::string kind() const { return "behavior"; }
    std::vector<std::shared_ptr<View>> items() const;
    void addItem(const std::shared_ptr<View>& item);
    void removeItem(const View* item);
    bool containsItem(const View* item) const;

    const std::vector<std::shared_ptr<DynamicBehavior>>& childBehaviors() const { return children_; }
    // Appends without checking for null or duplicates. The child's own animator pointer is not
    // set, here or when the parent is added to an animator.
    void addChildBehavior(std::shared_ptr<DynamicBehavior> child) { children_.push_back(std::move(child)); }
    // The function is stored for the life of the behaviour, so one that captures a shared_ptr to
    // this same behaviour would keep it alive for good.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // Null before the behaviour is added, after it is removed, and once the animator has been
    // destroyed.
    std::shared_ptr<DynamicAnimator> dynamicAnimator() const { return animator_.lock(); }

protected:
    explicit DynamicBehavior(const std::vector<std::shared_ptr<View>>& items = {});

private:
    // Lets the animator alone set and clear animator_, which keeps it in step with the behaviours_
    // list.
    friend class DynamicAnimator;
    // Weak, so being an item doesn't keep a view alive; entries can expire at any time and have to
    // be locked before use.
    std::vector<std::weak_ptr<View>> items_;
    std::vector<std::shared_ptr<DynamicBehavior>> children_;
    std::function<void()> action_;
    // Weak because the animator holds its behaviours strongly; a strong pointer back would form a
    // cycle and neither would be freed.
    std::weak_ptr<DynamicAnimator> animator_;
};

// The direction vector is the only state: magnitude and angle are two views of it, so setting
// either one rewrites both coordinates.
class GravityBehavior : public DynamicBehavior {
public:
    static std::shared_ptr<GravityBehavior> make(const std::vector<std::shared_ptr<View>>& items);
    std::string kind() const override { return "gravity"; }
    Point gravityDirection() const { return direction_; }
    void setGravityDirection(Point d) { direction_ = d; }
    // The length of the direction (1.0: 1000 points per second squared).
    double magnitude() const;
    void setMagnitude(double m);
    double angle() const;
    void setAngle(double radians);
    explicit GravityBehavior(const std::vector<std::shared_ptr<View>>& items) : DynamicBehavior(items) {}

private:
    // Starts with magnitude 1 and angle pi/2, which is straight down where y grows downwards.
    Point direction_{0, 1};
};

// The values combine as bits: Everything (3) is Items (1) together with Boundaries (2).
enum class CollisionMode { Items = 1, Boundaries = 2, Everything = 3 };

class CollisionBehavior : public DynamicBehavior {
public:
    static std::shared_ptr<CollisionBehavior> make(const std::vector<std::shared_ptr<View>>& items);
    std::string kind() const override { return "collision"; }
    bool translatesReferenceBoundsIntoBoundary() const { return translatesBounds_; }
    void setTranslatesReferenceBoundsIntoBoundary(bool on) { translatesBounds_ = on; }
    CollisionMode collisionMode() const { return mode_; }
    void setCollisionMode(CollisionMode m) { mode_ = m; }
    struct Boundary {
        std::string identifier;
        Point from, to;
    };
    void addBoundaryWithIdentifier(std::string identifier, Point from, Point to);
    void removeBoundaryWithIdentifier(const std::string& identifier);
    // Refers to the live list, so adding or removing a boundary can invalidate references and
    // iterators taken from it.
    const std::vector<Boundary>& boundaries() const { return boundaries_; }
    explicit CollisionBehavior(const std::vector<std::shared_ptr<View>>& items) : DynamicBehavior(items) {}

private:
    bool translatesBounds_ = false;
    CollisionMode mode_ = CollisionMode::Everything;
    std::vector<Boundary> boundaries_;
};

class SnapBehavior : public DynamicBehavior {
public:
    static std::shared_ptr<SnapBehavior> make(const std::shared_ptr<View>& item, Point snapPoint);
    std::string kind() const override { return "snap"; }
    Point snapPoint() const { return point_; }
    void setSnapPoint(Point p) { point_ = p; }
    double damping() const { return damping_; }
    void setDamping(double d) { damping_ = d; }
    // A null item is dropped by the base constructor, which leaves a snap with a point but no
    // items.
    SnapBehavior(const std::shared_ptr<View>& item, Point p) : DynamicBehavior({item}), point_(p) {}

private:
    Point point_;
    double damping_ = 0.5;
};

enum class PushBehaviorMode { Continuous = 0, Instantaneous = 1 };

// Like gravity, it derives magnitude and angle from one vector, but the mode is fixed at
// construction and the vector starts at zero.
class PushBehavior : public DynamicBehavior {
public:
    static std::shared_ptr<PushBehavior> make(const std::vector<std::shared_ptr<View>>& items,
                                              PushBehaviorMode mode);
    std::string kind() const override { return "push"; }
    PushBehaviorMode mode() const { return mode_; }
    bool isActive() const { return active_; }
    void setActive(bool on) { active_ = on; }
    Point pushDirection() const { return direction_; }
    void setPushDirection(Point d) { direction_ = d; }
    double magnitude() const;
    void setMagnitude(double m);
    double angle() const;
    void setAngle(double radians);
    PushBehavior(const std::vector<std::shared_ptr<View>>& items, PushBehaviorMode mode)
        : DynamicBehavior(items), mode_(mode) {}

private:
    PushBehaviorMode mode_;
    bool active_ = true;
    // No push until a direction or magnitude is set. The angle of this zero vector reads as 0, so
    // setMagnitude(2) on a new push gives (2, 0).
    Point direction_{0, 0};
};

// Covers both forms of attachment with one set of fields; the number of items tells them apart
// when no view was null or has died.
class AttachmentBehavior : public DynamicBehavior {
public:
    // An item held to a point in the reference view.
    static std::shared_ptr<AttachmentBehavior> make(const std::shared_ptr<View>& item, Point anchorPoint);
    // Two items held to each other.
    static std::shared_ptr<AttachmentBehavior> make(const std::shared_ptr<View>& item1,
                                                    const std::shared_ptr<View>& item2);
    std::string kind() const override { return "attachment"; }
    Point anchorPoint() const { return anchor_; }
    // Leaves length_ as it was: the distance is measured only in make, so call setLength as well
    // if it should match the new anchor.
    void setAnchorPoint(Point p) { anchor_ = p; }
    double length() const { return length_; }
    void setLength(double l) { length_ = l; }
    double damping() const { return damping_; }
    void setDamping(double d) { damping_ = d; }
    double frequency() const { return frequency_; }
    void setFrequency(double f) { frequency_ = f; }
    // Prefer make: constructing directly records the items but leaves the length at 0 and the
    // anchor unset.
    explicit AttachmentBehavior(const std::vector<std::shared_ptr<View>>& items) : DynamicBehavior(items) {}

private:
    // Set by the form of make that takes a point; the two-item form leaves it at its default.
    Point anchor_;
    double length_ = 0;
    double damping_ = 0;
    double frequency_ = 0;
};

// Owns its behaviours but not the reference view. On destruction the behaviours' weak pointers
// expire by themselves, so no clean-up is needed.
class DynamicAnimator : public Object {
public:
    static std::shared_ptr<DynamicAnimator> make(const std::shared_ptr<View>& referenceView);
    // Null once the reference view has been destroyed, so check the result before using it.
    std::shared_ptr<View> referenceView() const { return reference_.lock(); }
    void addBehavior(const std::shared_ptr<DynamicBehavior>& behavior);
    void removeBehavior(const std::shared_ptr<DynamicBehavior>& behavior);
    void removeAllBehaviors();
    // Refers to the live list: copy it before a loop that adds or removes behaviours.
    const std::vector<std::shared_ptr<DynamicBehavior>>& behaviors() const { return behaviors_; }
    // No physics runs, so the animator never moves anything.
    bool isRunning() const { return false; }
    double elapsedTime() const { return 0; }

    explicit DynamicAnimator(const std::shared_ptr<View>& referenceView) : reference_(referenceView) {}

private:
    std::weak_ptr<View> reference_;
    std::vector<std::shared_ptr<DynamicBehavior>> behaviors_;
};

}  // namespace platform::ui
