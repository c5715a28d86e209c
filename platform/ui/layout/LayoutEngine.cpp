/*
 * Keeps a constraint solver in step with a tree of layout items and writes the solved frames back
 * to them. Control enters through update(): a moved layout generation leads to sync(), which
 * compares the tree with the stored records, while an unmoved one leads just to suggestFrames(),
 * which feeds changed given frames to the solver. Both paths end by refreshing the solver
 * variables, which solvedFrame() reads and applyFrame() hands to the items. Records own the
 * variables and constraints given to the solver, so these must be taken out of the solver before a
 * record is erased. order_ and fixed_ point into records_ and are rebuilt by sync().
 */
#include "platform/ui/layout/LayoutEngine.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace platform::ui {

using layout::Constraint;
using layout::Expression;
using layout::RelationalOperator;
using layout::SolverResult;
using layout::Variable;
namespace strength = layout::strength;

namespace {

// Solutions are exact up to rounding noise; frames are snapped to 1e-9 so that 96.25 reads 96.25.
double snap(double v) {
    // Rounding a tiny negative such as -3e-10 gives -0.0, which the comparison below turns into
    // plain 0.0.
    double r = std::round(v * 1e9) / 1e9;
    return r == 0 ? 0.0 : r;
}

double solverStrength(LayoutPriority p) { return strength::fromPriority(p); }
double solverTier(LayoutPriority p) { return strength::tierFromPriority(p); }

}  // namespace

// Per-item state that lives from one sync to the next. The map holds it through unique_ptr, so the
// raw pointers in order_, fixed_ and parent stay valid when the map rehashes, until the record
// itself is erased.
struct LayoutEngine::ItemRecord {
    LayoutItem* item = nullptr;
    uint64_t id = 0;
    ItemRecord* parent = nullptr;
    // The id of the parent that linkX and linkY were built against, 0 for none. updateFixedFrame()
    // compares it with the current parent to notice that an item was moved elsewhere in the tree.
    uint64_t parentId = 0;
    Variable left, top, width, height;
    bool seen = false;

    // Fixed frame (the root, and items that translate their autoresizing mask): the origin is
    // relX/relY from the parent's, edited like the size.
    bool fixed = false;
    Variable relX, relY;
    Constraint linkX, linkY;
    // The frame last passed to the solver, against which suggestFrames() compares the current one.
    Rect suggested;

    // Intrinsic size constraints per axis: [0] width, [1] height.
    Constraint hug[2], compress[2];
    // Also tells whether hug and compress are in use: a value of 0 or more means the pair for that
    // axis was added, a negative one means there is nothing to remove.
    double intrinsic[2] = {kLayoutNoIntrinsicMetric, kLayoutNoIntrinsicMetric};
    LayoutPriority huggingPriority[2] = {0, 0};
    LayoutPriority compressionPriority[2] = {0, 0};

    // The children seen at the last sync (to notice additions and removals in a layout pass).
    std::vector<uint64_t> children;
};

// What the solver was last told about one layout constraint. sync() compares revision, constant
// and priority with the live constraint to choose between leaving it, shifting its constant and
// rebuilding it.
struct LayoutEngine::ConstraintRecord {
    std::weak_ptr<LayoutConstraint> owner;
    uint64_t serial = 0;
    size_t order = 0;  // position among the active constraints of the last sync
    Constraint solverConstraint;
    uint64_t revision = 0;
    double constant = 0;
    LayoutPriority priority = 0;
    bool inSolver = false;
    bool broken = false;
    uint64_t brokenInSync = 0;  // the sync that last broke it (not retried in that same sync)
    bool seen = false;
};

LayoutEngine::LayoutEngine(LayoutItem& root) : root_(&root) {}
// Defined here because the maps hold unique_ptrs to record types that are incomplete in the
// header, and deleting them needs the full definitions.
LayoutEngine::~LayoutEngine() = default;

LayoutEngine::ItemRecord* LayoutEngine::record(const LayoutItem* item) const {
    if (!item) return nullptr;
    auto it = records_.find(item->layoutItemId());
    // The address must match as well as the id, so a record made for another object under the same
    // id counts as not found.
    return it == records_.end() || it->second->item != item ? nullptr : it->second.get();
}

bool LayoutEngine::update() {
    uint64_t generation = LayoutItem::layoutGeneration();
    if (generation != generation_) {
        generation_ = generation;
        // The counters go up after sync() returns, so during a sync its own number is fullSyncs +
        // 1; the bookkeeping of broken constraints relies on this.
        sync();
        ++stats_.updates;
        ++stats_.fullSyncs;
        return true;
    }
    // This path reads items through pointers kept since the last sync, so an item that goes away
    // must have moved the generation before update() is called.
    if (!suggestFrames()) return false;
    solver_.updateVariables();
    ++stats_.updates;
    return true;
}

void LayoutEngine::layout() {
    update();
    // Parents come before children in order_. Translating items are skipped by applyFrame(), as
    // their frames are input to the solver.
    for (ItemRecord* r : order_) applyFrame(*r);
    // Frames just set may have moved translating children (autoresizing): solve again for them.
    for (int i = 0; i < 3 && update(); ++i)
        for (ItemRecord* r : order_) applyFrame(*r);
}

// Reads the values of the last solve and does not call update() itself. Variables hold positions
// relative to the root, so the parent's position is subtracted: an item at left 110 in a parent at
// left 100 yields x = 10.
std::optional<Rect> LayoutEngine::solvedFrame(const LayoutItem& item) const {
    const ItemRecord* r = record(&item);
    if (!r) return std::nullopt;
    double px = r->parent ? r->parent->left.value() : 0, py = r->parent ? r->parent->top.value() : 0;
    return Rect(snap(r->left.value() - px), snap(r->top.value() - py), snap(r->width.value()),
                snap(r->height.value()));
}

void LayoutEngine::applyFrame(ItemRecord& r) {
    if (r.fixed) return;
    // The optional is filled here because r comes from records_, so looking up its item finds it
    // again.
    Rect f = *solvedFrame(*r.item);
    // A frame is written only when it differs. Snapping in solvedFrame() helps here, since
    // rounding noise between two solves would otherwise look like a change.
    if (!(r.item->layoutFrame() == f)) r.item->setLayoutFrame(f);
}

void LayoutEngine::applyFramesToChildren(LayoutItem& parent) {
    // record() returns null for a null child and for one that takes no part, so both are passed
    // over.
    for (size_t i = 0, n = parent.layoutChildCount(); i < n; ++i)
        if (ItemRecord* r = record(parent.layoutChild(i))) applyFrame(*r);
}

// Compares the children with what the last sync recorded and, on any difference, bumps the
// generation so that the update() below takes the full sync path. The loop stops at the first
// difference, since one is enough.
void LayoutEngine::layoutChildren(LayoutItem& parent) {
    bool changed = false;
    const ItemRecord* pr = record(&parent);
    size_t n = parent.layoutChildCount();
    // Settling the count first also keeps the index into pr->children below within range, because
    // the loop does not run once changed is set.
    if (pr && pr->children.size() != n) changed = true;
    for (size_t i = 0; i < n && !changed; ++i) {
        LayoutItem* child = parent.layoutChild(i);
        if (!child) continue;
        if (pr && pr->children[i] != child->layoutItemId()) {
            changed = true;
        } else if (const ItemRecord* r = record(child)) {
            if (r->fixed != child->translatesAutoresizingMaskIntoConstraints()) {
                changed = true;
            } else if (!r->fixed) {
                Size s = child->intrinsicContentSize();
                // Sizes are normalised just as in updateIntrinsic(). Without this a NaN width
                // would differ from the stored value on each pass and force a sync every time.
                double w = std::isfinite(s.width) && s.width >= 0 ? s.width : kLayoutNoIntrinsicMetric;
                double h = std::isfinite(s.height) && s.height >= 0 ? s.height : kLayoutNoIntrinsicMetric;
                changed = w != r->intrinsic[0] || h != r->intrinsic[1];
            }
        } else {
            // A child without a record matters only if it carries constraints, which might bring
            // it or its relatives into the layout.
            changed = !child->constraints().empty();
        }
    }
    if (changed) LayoutItem::bumpLayoutGeneration();
    // A new solution can move items anywhere in the tree, so all frames are applied; otherwise the
    // variables are unchanged and the children of this parent are enough.
    if (update())
        layout();
    else
        applyFramesToChildren(parent);
}

// ------------------------------------------------------------------ fixed frames and sizes

bool LayoutEngine::suggestFrames() {
    bool changed = false;
    for (ItemRecord* r : fixed_) {
        // The root's origin is taken as 0,0 whatever its real frame says, so moving the root
        // causes no solve, while resizing it does.
        Rect f = r->item == root_ ? Rect(0, 0, root_->layoutFrame().size.width, root_->layoutFrame().size.height)
                                  : r->item->layoutFrame();
        if (f == r->suggested) continue;
        auto suggest = [&](const Variable& v, double now, double before) {
            // Parts are compared one by one: going from 320x480 to 480x320 at the same origin
            // makes two suggestions, not four. NaN equals nothing, so after updateFixedFrame()
            // sets it, all four parts are sent.
            if (now == before) return;
            solver_.suggestValue(v, now);
            ++stats_.suggestions;
        };
        suggest(r->relX, f.origin.x, r->suggested.origin.x);
        suggest(r->relY, f.origin.y, r->suggested.origin.y);
        suggest(r->width, f.size.width, r->suggested.size.width);
        suggest(r->height, f.size.height, r->suggested.size.height);
        r->suggested = f;
        changed = true;
    }
    return changed;
}

// Brings the item's fixed state in line with what it wants now. The parent's record must already
// be current, because the link constraints use its left and top variables.
void LayoutEngine::updateFixedFrame(ItemRecord& r) {
    bool wantFixed = r.item == root_ || r.item->translatesAutoresizingMaskIntoConstraints();
    uint64_t parentId = r.parent ? r.parent->id : 0;
    // The links name the old parent's variables, so a new parent means taking them out and
    // building them again below.
    if (r.fixed && (!wantFixed || parentId != r.parentId)) removeFixedFrame(r);
    r.parentId = parentId;
    if (!wantFixed || r.fixed) return;
    r.fixed = true;
    std::string name = r.item->layoutName();
    r.relX = Variable(name + ".x");
    r.relY = Variable(name + ".y");
    Expression px = r.parent ? Expression(r.parent->left) : Expression(0.0);
    Expression py = r.parent ? Expression(r.parent->top) : Expression(0.0);
    // Ties the root-relative position to the parent-relative one: with the parent at left 100 and
    // relX suggested as 10, left becomes 110. When the parent moves, the item follows without a
    // new suggestion.
    r.linkX = Constraint(r.left, RelationalOperator::Equal, px + r.relX);
    r.linkY = Constraint(r.top, RelationalOperator::Equal, py + r.relY);
    solver_.addConstraint(r.linkX);
    solver_.addConstraint(r.linkY);
    // Width and height are edited directly, with no link, since a size does not depend on the
    // parent's position.
    for (const Variable* v : {&r.relX, &r.relY, &r.width, &r.height})
        solver_.addEditVariable(*v, strength::edit, strength::editTier);
    // Force the first suggestion of every part.
    r.suggested = Rect(NAN, NAN, NAN, NAN);
}

void LayoutEngine::removeFixedFrame(ItemRecord& r) {
    // Returning early lets sync() call this for any dropped item, fixed or not.
    if (!r.fixed) return;
    for (const Variable* v : {&r.relX, &r.relY, &r.width, &r.height}) solver_.removeEditVariable(*v);
    solver_.removeConstraint(r.linkX);
    solver_.removeConstraint(r.linkY);
    r.fixed = false;
}

void LayoutEngine::updateIntrinsic(ItemRecord& r) {
    // A fixed item's size is given, so it is treated as having no intrinsic size; if it had
    // constraints from before it became fixed, they are removed below.
    Size size = r.fixed ? Size{kLayoutNoIntrinsicMetric, kLayoutNoIntrinsicMetric} : r.item->intrinsicContentSize();
    for (int axis = 0; axis < 2; ++axis) {
        double value = axis == 0 ? size.width : size.height;
        if (!std::isfinite(value) || value < 0) value = kLayoutNoIntrinsicMetric;
        LayoutPriority hp = r.item->contentHuggingPriority(LayoutAxis(axis));
        LayoutPriority cp = r.item->contentCompressionResistancePriority(LayoutAxis(axis));
        // A negative value stands for no metric, so had and has tell whether constraints exist now
        // and whether they are wanted.
        bool had = r.intrinsic[axis] >= 0, has = value >= 0;
        if (had == has && value == r.intrinsic[axis] && hp == r.huggingPriority[axis] &&
            cp == r.compressionPriority[axis])
            continue;
        // From here to the end of the loop body, size names the solver variable and hides the Size
        // read above.
        const Variable& size = axis == 0 ? r.width : r.height;
        // Shifting in place needs a pair already in the solver, unchanged priorities and both
        // below required (1000). The constraints are stored as size - value against 0, so an
        // intrinsic width going from 100 to 120 sets the constant to -120.
        if (had && has && hp == r.huggingPriority[axis] && cp == r.compressionPriority[axis] && hp < 1000 &&
            cp < 1000) {
            // Only the size moved: shift both constraints in place.
            solver_.setConstant(r.hug[axis], -value);
            solver_.setConstant(r.compress[axis], -value);
        } else {
            if (had) {
                solver_.removeConstraint(r.hug[axis]);
                solver_.removeConstraint(r.compress[axis]);
            }
            if (has) {
                std::string name = r.item->layoutName() + (axis == 0 ? ".width" : ".height");
                // Hugging caps the size at the intrinsic value and compression resistance sets it
                // as a floor. With 100 and priorities 250 and 750, a demand at 500 can stretch the
                // item beyond 100 but not squeeze it below.
                r.hug[axis] =
                    Constraint(size - value, RelationalOperator::LessOrEqual, solverStrength(hp), solverTier(hp));
                r.hug[axis].setDescription(name + " hugging " + std::to_string(value));
                r.compress[axis] = Constraint(size - value, RelationalOperator::GreaterOrEqual, solverStrength(cp),
                                           solverTier(cp));
                r.compress[axis].setDescription(name + " compression resistance " + std::to_string(value));
                solver_.addConstraint(r.hug[axis]);
                solver_.addConstraint(r.compress[axis]);
            }
        }
        r.intrinsic[axis] = value;
        r.huggingPriority[axis] = hp;
        r.compressionPriority[axis] = cp;
    }
}

void LayoutEngine::removeIntrinsic(ItemRecord& r) {
    for (int axis = 0; axis < 2; ++axis) {
        if (r.intrinsic[axis] >= 0) {
            solver_.removeConstraint(r.hug[axis]);
            solver_.removeConstraint(r.compress[axis]);
        }
        // Recording no metric keeps a later call from removing the same pair twice.
        r.intrinsic[axis] = kLayoutNoIntrinsicMetric;
    }
}

// ------------------------------------------------------------------ constraints

std::optional<Constraint> LayoutEngine::buildConstraint(const LayoutConstraint& c) const {
    // Turns an item and attribute into a linear expression over the item's four variables. It
    // yields nothing for an item without a record or for NotAnAttribute, and the whole constraint
    // is then not built.
    auto term = [&](const std::shared_ptr<LayoutItem>& item, LayoutAttribute a) -> std::optional<Expression> {
        const ItemRecord* r = record(item.get());
        if (!r) return std::nullopt;
        EdgeInsets m;
        // Relies on the enum order: the margin attributes must come at or after LeftMargin, or
        // their insets would stay at the default. Margins enter the expression as constants, so a
        // new margin takes effect only when the constraint is built again.
        if (a >= LayoutAttribute::LeftMargin) m = item->layoutMargins();
        switch (a) {
            // Leading is treated as left and trailing as right, with no regard to text direction.
            case LayoutAttribute::Left:
            case LayoutAttribute::Leading: return Expression(r->left);
            case LayoutAttribute::Right:
            case LayoutAttribute::Trailing: return r->left + r->width;
            case LayoutAttribute::Top: return Expression(r->top);
            // Both baselines resolve to the bottom edge of the item.
            case LayoutAttribute::Bottom:
            case LayoutAttribute::LastBaseline:
            case LayoutAttribute::FirstBaseline: return r->top + r->height;
            case LayoutAttribute::Width: return Expression(r->width);
            case LayoutAttribute::Height: return Expression(r->height);
            case LayoutAttribute::CenterX: return r->left + r->width * 0.5;
            case LayoutAttribute::CenterY: return r->top + r->height * 0.5;
            case LayoutAttribute::LeftMargin:
            case LayoutAttribute::LeadingMargin: return r->left + m.left;
            case LayoutAttribute::RightMargin:
            case LayoutAttribute::TrailingMargin: return r->left + r->width - m.right;
            case LayoutAttribute::TopMargin: return r->top + m.top;
            case LayoutAttribute::BottomMargin: return r->top + r->height - m.bottom;
            // The centre shifts by half the difference of the insets. With left 0, width 100 and
            // margins 10 and 30, the inner span is 10 to 70 and the result is 50 + (10 - 30) / 2 =
            // 40.
            case LayoutAttribute::CenterXWithinMargins: return r->left + r->width * 0.5 + (m.left - m.right) / 2;
            case LayoutAttribute::CenterYWithinMargins: return r->top + r->height * 0.5 + (m.top - m.bottom) / 2;
            case LayoutAttribute::NotAnAttribute: break;
        }
        return std::nullopt;
    };
    auto lhs = term(c.firstItem(), c.firstAttribute());
    if (!lhs) return std::nullopt;
    // Without a second attribute the right side is just the constant and the multiplier plays no
    // part.
    Expression rhs(c.constant());
    if (c.secondAttribute() != LayoutAttribute::NotAnAttribute) {
        auto second = term(c.secondItem(), c.secondAttribute());
        if (!second) return std::nullopt;
        // The multiplier applies to the whole second term, margins included, and the constant is
        // added after: a width of 200 with multiplier 0.5 and constant 8 gives 108.
        rhs = *second * c.multiplier() + c.constant();
    }
    RelationalOperator op = c.relation() == LayoutRelation::Equal
                                ? RelationalOperator::Equal
                                : (c.relation() == LayoutRelation::LessThanOrEqual ? RelationalOperator::LessOrEqual
                                                                                   : RelationalOperator::GreaterOrEqual);
    Constraint sc(*lhs, op, rhs, solverStrength(c.priority()), solverTier(c.priority()));
    sc.setDescription(c.description());
    return sc;
}

// ------------------------------------------------------------------ synchronising with the tree

void LayoutEngine::sync() {
    // 1. Walk the tree depth first; collect the active constraints in installation order.
    walk_.clear();
    active_.clear();
    std::unordered_map<uint64_t, size_t> walkIndex;
    std::vector<LayoutItem*> stack{root_};
    while (!stack.empty()) {
        LayoutItem* item = stack.back();
        stack.pop_back();
        // Maps an item id to its place in the walk; the later steps use it to test whether an item
        // lies under the root.
        walkIndex.emplace(item->layoutItemId(), walk_.size());
        walk_.push_back(item);
        for (const auto& c : item->constraints()) active_.push_back(c);
        // Children are pushed last to first so that the first child is popped first, which makes
        // the walk follow child order.
        for (size_t i = item->layoutChildCount(); i-- > 0;)
            if (LayoutItem* child = item->layoutChild(i)) stack.push_back(child);
    }

    // 2. The participating items: those named by a usable constraint, their ancestors, the root.
    std::vector<char> marked(walk_.size(), 0);
    auto mark = [&](LayoutItem* item) {
        for (; item; item = item->layoutParent()) {
            auto it = walkIndex.find(item->layoutItemId());
            // An ancestor that is already marked has had its own ancestors marked too, so the
            // climb can stop there. Leaving the walked tree ends it as well, as when climbing
            // above the root.
            if (it == walkIndex.end() || marked[it->second]) return;
            marked[it->second] = 1;
        }
    };
    // The root takes part even with no constraints, because its size is an input to the solver.
    mark(root_);
    std::vector<char> usable(active_.size(), 0);
    for (size_t i = 0; i < active_.size(); ++i) {
        const LayoutConstraint& c = *active_[i];
        auto a = c.firstItem();
        auto b = c.secondItem();
        bool needsB = c.secondAttribute() != LayoutAttribute::NotAnAttribute;
        // A constraint is skipped when an item it needs is gone or outside this tree. It is then
        // treated as inactive, so step 3 removes any record it had, and it is added afresh if it
        // becomes usable later.
        if (!a || c.firstAttribute() == LayoutAttribute::NotAnAttribute || (needsB && !b)) continue;
        if (!walkIndex.count(a->layoutItemId()) || (needsB && !walkIndex.count(b->layoutItemId()))) continue;
        usable[i] = 1;
        mark(a.get());
        if (needsB) mark(b.get());
    }

    // 3. Constraints no longer active (or changed beyond their constant) leave the solver first.
    bool removedAny = false;
    // Constraints go before items because their expressions use the variables of items that step 4
    // may drop.
    for (auto& [serial, rec] : constraints_) rec->seen = false;
    for (size_t i = 0; i < active_.size(); ++i) {
        if (!usable[i]) continue;
        auto it = constraints_.find(active_[i]->serial());
        if (it != constraints_.end()) it->second->seen = true;
    }
    std::vector<uint64_t> gone;
    for (auto& [serial, rec] : constraints_)
        if (!rec->seen) gone.push_back(serial);
    // Hash map order is unspecified, so the serials are sorted to give the solver the same
    // sequence of removals on every run.
    std::sort(gone.begin(), gone.end());
    for (uint64_t serial : gone) {
        ConstraintRecord& rec = *constraints_[serial];
        // The comma joins both actions under the condition: removedAny is set only if the solver
        // really lost a constraint, which is what makes a retry in step 6 worthwhile.
        if (rec.inSolver) solver_.removeConstraint(rec.solverConstraint), removedAny = true;
        constraints_.erase(serial);
    }

    // 4. Items: keep, create or drop records; parents come first in the walk.
    for (auto& [id, r] : records_) r->seen = false;
    std::vector<ItemRecord*> order;
    order.reserve(records_.size());
    for (size_t i = 0; i < walk_.size(); ++i) {
        if (!marked[i]) continue;
        LayoutItem* item = walk_[i];
        auto& slot = records_[item->layoutItemId()];
        if (!slot || slot->item != item) {
            slot = std::make_unique<ItemRecord>();
            slot->item = item;
            slot->id = item->layoutItemId();
            std::string name = item->layoutName();
            slot->left = Variable(name + ".left");
            slot->top = Variable(name + ".top");
            slot->width = Variable(name + ".width");
            slot->height = Variable(name + ".height");
        }
        slot->seen = true;
        order.push_back(slot.get());
    }
    std::vector<uint64_t> dropped;
    for (auto& [id, r] : records_)
        if (!r->seen) dropped.push_back(id);
    // Sorted for the same reason as the serials above.
    std::sort(dropped.begin(), dropped.end());
    for (uint64_t id : dropped) {
        ItemRecord& r = *records_[id];
        removeFixedFrame(r);
        removeIntrinsic(r);
        records_.erase(id);
        removedAny = true;
    }
    // The previous order_ and fixed_ may point at records just erased, so both are replaced before
    // anything reads them.
    order_ = std::move(order);
    fixed_.clear();
    for (ItemRecord* r : order_) {
        // Marking covered the ancestors and the walk visits parents first, so the parent's record
        // exists and is already up to date when its child is handled.
        r->parent = r->item == root_ ? nullptr : record(r->item->layoutParent());
        updateFixedFrame(*r);
        if (r->fixed) fixed_.push_back(r);
        // Must follow updateFixedFrame(), since it reads r.fixed to decide whether intrinsic sizes
        // apply.
        updateIntrinsic(*r);
        r->children.clear();
        for (size_t i = 0, n = r->item->layoutChildCount(); i < n; ++i)
            if (LayoutItem* child = r->item->layoutChild(i)) r->children.push_back(child->layoutItemId());
    }
    // The result can be ignored because the variables are refreshed at the end of the sync in any
    // case.
    suggestFrames();

    // 5. New and changed constraints, in walk and installation order.
    auto add = [&](ConstraintRecord& rec, const std::shared_ptr<LayoutConstraint>& c) {
        // Noted before the attempt to add, so a constraint that fails is not built again until its
        // revision moves; step 6 retries it with the constraint already built.
        rec.revision = c->revision();
        rec.constant = c->constant();
        rec.priority = c->priority();
        auto built = buildConstraint(*c);
        if (!built) return;
        rec.solverConstraint = *built;
        SolverResult r = solver_.addConstraint(rec.solverConstraint);
        rec.inSolver = r == SolverResult::Ok;
        rec.broken = r == SolverResult::UnsatisfiableConstraint;
        if (rec.broken) rec.brokenInSync = stats_.fullSyncs + 1;
    };
    for (size_t i = 0; i < active_.size(); ++i) {
        if (!usable[i]) continue;
        const auto& c = active_[i];
        // Creates an empty slot for a new serial. A constraint that appears twice in active_ finds
        // its slot filled the second time, with an equal revision, and is not added again.
        auto& slot = constraints_[c->serial()];
        if (!slot) {
            slot = std::make_unique<ConstraintRecord>();
            slot->owner = c;
            slot->serial = c->serial();
            slot->order = i;
            add(*slot, c);
            continue;
        }
        ConstraintRecord& rec = *slot;
        rec.order = i;
        if (rec.revision == c->revision()) continue;
        // Only priority and constant are compared, so this path takes it that nothing else about
        // the constraint can have moved its revision. Required constraints, and those not in the
        // solver, go through a rebuild.
        if (rec.inSolver && rec.priority == c->priority() && c->priority() < layout_priority::required) {
            const Expression& e = rec.solverConstraint.expression();
            // The solver expression is left side minus right side, so the constant counts
            // negatively, and shifting by the difference keeps any margins in it. With constant 8
            // and a margin of 16 on the second item it holds -24; changing 8 to 20 gives -24 - (20
            // - 8) = -36.
            solver_.setConstant(rec.solverConstraint, e.constant - (c->constant() - rec.constant));
            rec.revision = c->revision();
            rec.constant = c->constant();
            continue;
        }
        // The old form must leave before the new one is added, or both would be in force at once.
        if (rec.inSolver) solver_.removeConstraint(rec.solverConstraint), removedAny = true;
        rec.inSolver = false;
        add(rec, c);
    }

    // 6. Broken constraints get another chance once something was taken away.
    std::vector<ConstraintRecord*> broken;
    for (auto& [serial, rec] : constraints_)
        if (rec->broken) broken.push_back(rec.get());
    // Follows the order of installation, so when two broken constraints conflict with each other,
    // the earlier one gets the first chance.
    std::sort(broken.begin(), broken.end(), [](auto* a, auto* b) { return a->order < b->order; });
    if (removedAny) {
        for (ConstraintRecord* rec : broken) {
            if (rec->brokenInSync == stats_.fullSyncs + 1) continue;
            SolverResult r = solver_.addConstraint(rec->solverConstraint);
            rec->inSolver = r == SolverResult::Ok;
            rec->broken = !rec->inSolver;
        }
    }
    // Rebuilt on each sync from what is still broken, so constraints that failed in an earlier
    // sync stay listed until they succeed or go away.
    broken_.clear();
    for (ConstraintRecord* rec : broken)
        if (rec->broken) broken_.push_back(Broken{rec->owner, rec->solverConstraint.description()});
    solver_.clearBrokenConstraints();
    // Runs after the last change to the solver, so that solvedFrame() sees one consistent
    // solution.
    solver_.updateVariables();
}

}  // namespace platform::ui
