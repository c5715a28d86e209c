// LayoutEngine: solves the active constraints of a tree of layout items and gives the items their
// frames. One engine serves one root (a window, or any item in tests); it keeps its solver between
// passes, so a pass after a small change costs little:
//
//   - the root's size and the frames of items that keep their own frames (translating items) are
//     edit variables: a rotation or a moved frame is a suggestion and a dual-simplex re-solve;
//   - a changed constant of a non-required constraint moves that constraint in place;
//   - added, removed or otherwise changed constraints and items are added to or removed from the
//     solver one by one; nothing is rebuilt.
//
// Which items take part: every item named by an active constraint under the root, their ancestors
// and the root. Each has four variables (left, top, width, height, in the root's coordinates).
// Items that translate their autoresizing mask keep their frames (edit variables in
// strength::editTier, above every priority below required); the others get the solved frames.
// Priorities are strict tiers: one constraint at 751 outweighs any number at 750. An item with an intrinsic content size gets,
// per axis, size >= intrinsic at its compression resistance priority and size <= intrinsic at its
// hugging priority.
//
// Broken constraints: an active constraint that is required and conflicts with the required ones
// added before it is left out, logged ("Unable to simultaneously satisfy constraints; breaking
// <description>") and listed in brokenConstraints(); the rest is laid out. Broken constraints are
// tried again after any constraint is removed.
//
// Determinism: items are visited depth first in child order, constraints in the order they were
// installed on each item; nothing is ordered by address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/layout/Solver.h"

namespace platform::ui {

class LayoutEngine {
public:
    explicit LayoutEngine(LayoutItem& root);
    ~LayoutEngine();
    LayoutEngine(const LayoutEngine&) = delete;
    LayoutEngine& operator=(const LayoutEngine&) = delete;

    LayoutItem& root() const { return *root_; }

    // Brings the solver up to date with the tree when anything changed since the last call (the
    // layout generation, the root's size, a translating item's frame). Returns whether it solved.
    bool update();
    // update(), then gives every participating item that does not translate its solved frame,
    // parents before children.
    void layout();
    // The solved frame of `item` in its parent's coordinates (nullopt when it takes no part).
    std::optional<Rect> solvedFrame(const LayoutItem& item) const;
    // Gives the children of `parent` their solved frames (for a per-view layout pass).
    void applyFramesToChildren(LayoutItem& parent);
    // The per-item layout pass: notices what changed under `parent` without telling anyone (a
    // child added or removed, a child's intrinsic size), brings the solver up to date and gives
    // frames: all of them when anything was solved, else those of `parent`'s children.
    void layoutChildren(LayoutItem& parent);

    struct Broken {
        std::weak_ptr<LayoutConstraint> constraint;
        std::string description;
    };
    // Constraints broken in the last update (each once, in the order they were met).
    const std::vector<Broken>& brokenConstraints() const { return broken_; }

    // Statistics for tests and benchmarks.
    struct Stats {
        uint64_t updates = 0;      // update() calls that changed the solver
        uint64_t fullSyncs = 0;    // of those, the ones that walked the tree
        uint64_t suggestions = 0;  // edit suggestions made
    };
    const Stats& stats() const { return stats_; }
    layout::Solver& solver() { return solver_; }
    size_t participatingItemCount() const { return order_.size(); }

private:
    struct ItemRecord;
    struct ConstraintRecord;
    void sync();
    bool suggestFrames();
    ItemRecord* record(const LayoutItem* item) const;
    void updateFixedFrame(ItemRecord& r);
    void removeFixedFrame(ItemRecord& r);
    void updateIntrinsic(ItemRecord& r);
    void removeIntrinsic(ItemRecord& r);
    std::optional<layout::Constraint> buildConstraint(const LayoutConstraint& c) const;
    void applyFrame(ItemRecord& r);

    LayoutItem* root_;
    layout::Solver solver_;
    std::unordered_map<uint64_t, std::unique_ptr<ItemRecord>> records_;  // by item id
    std::vector<ItemRecord*> order_;                                     // depth first, parents first
    std::vector<ItemRecord*> fixed_;  // the root and translating items: frames given, not solved
    std::unordered_map<uint64_t, std::unique_ptr<ConstraintRecord>> constraints_;  // by serial
    std::vector<Broken> broken_;
    uint64_t generation_ = 0;
    Stats stats_;
    // Scratch of a sync, kept to avoid allocation.
    std::vector<LayoutItem*> walk_;
    std::vector<std::shared_ptr<LayoutConstraint>> active_;
};

}  // namespace platform::ui
