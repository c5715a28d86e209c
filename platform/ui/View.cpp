/*
 * Implements a tree of views whose geometry, opacity and visibility live in a backing layer.
 * Animatable setters write the layer first, then report the old and new values to animateChange; a
 * size change also marks the view for layout and may resize its subviews by mask. Adding and
 * removing go through insertSubview and detachSubview, which keep the parent's list, the child's
 * weak superview link and the layer order in step. Point conversion walks that tree one level at a
 * time, and hit testing uses the same step. Constraint, detach and recogniser behaviour comes in
 * through three process-wide hooks.
 */
#include "platform/ui/View.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// Each hook sits in a function-local static built on the first call, so a library can install one
// even during static initialisation. An empty hook means nothing is installed, and callers test
// for that before calling.
View::ConstraintLayoutHook& constraintHook() {
    static View::ConstraintLayoutHook hook;
    return hook;
}
View::SubviewDetachHook& detachHook() {
    static View::SubviewDetachHook hook;
    return hook;
}
View::RecognizerAttachHook& attachHook() {
    static View::RecognizerAttachHook hook;
    return hook;
}
}  // namespace

std::shared_ptr<View> View::make(const Rect& frame) { return create<View>(frame); }

// Writes the frame straight to the layer, so construction records no animation and triggers no
// layout. The layer cannot be linked back to the view yet, because shared_from_this needs an
// owning shared_ptr; adoptLayer does that afterwards.
View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(layer ? std::move(layer) : Layer::make()) {
    layer_->setFrame(frame);
}

View::~View() = default;

// Needs the view to be owned by a shared_ptr already. create() calls it right after construction
// and insertSubview calls it again, so a view built without create() is linked at the latest when
// it enters a tree.
void View::adoptLayer() {
    layer_->setDelegateView(std::static_pointer_cast<View>(shared_from_this()));
}

// ------------------------------------------------------------------------------------ geometry

Rect View::frame() const { return layer_->frame(); }

void View::setFrame(const Rect& frame) {
    // The old values must be read before the layer changes. A frame is not animated as such: it is
    // reported as a position change and a bounds change. Subviews react only to a new size, so a
    // pure move costs no layout.
    Rect oldBounds = layer_->bounds();
    Point oldPosition = layer_->position();
    layer_->setFrame(frame);
    Rect newBounds = layer_->bounds();
    animateChange("position", oldPosition, layer_->position());
    animateChange("bounds", oldBounds, newBounds);
    if (oldBounds.size != newBounds.size) resizeSubviews(oldBounds.size);
}

Rect View::bounds() const { return layer_->bounds(); }

void View::setBounds(const Rect& bounds) {
    Rect old = layer_->bounds();
    layer_->setBounds(bounds);
    animateChange("bounds", old, bounds);
    // A changed origin alone, as in scrolling, shifts where subviews appear without resizing them
    // or marking this view for layout.
    if (old.size != bounds.size) resizeSubviews(old.size);
}

Point View::center() const { return layer_->position(); }

void View::setCenter(Point center) {
    Point old = layer_->position();
    layer_->setPosition(center);
    animateChange("position", old, center);
}

AffineTransform View::transform() const { return layer_->affineTransform(); }

void View::setTransform(const AffineTransform& t) {
    Transform3D old = layer_->transform();
    layer_->setAffineTransform(t);
    animateChange("transform", old, layer_->transform());
}

double View::alpha() const { return layer_->opacity(); }

void View::setAlpha(double alpha) {
    double old = layer_->opacity();
    layer_->setOpacity(alpha);
    animateChange("opacity", old, alpha);
}

bool View::isHidden() const { return layer_->isHidden(); }
void View::setHidden(bool hidden) { layer_->setHidden(hidden); }

std::optional<Color> View::backgroundColor() const { return layer_->backgroundColor(); }

void View::setBackgroundColor(std::optional<Color> color) {
    auto old = layer_->backgroundColor();
    layer_->setBackgroundColor(color);
    // An animation needs a colour at both ends, so going to or from no colour takes effect at
    // once.
    if (old && color) animateChange("backgroundColor", *old, *color);
}

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v->tintColor_) return *v->tintColor_;
    return Color::rgba(0, 122 / 255.0, 1, 1);
}

void View::setTintColor(std::optional<Color> color) {
    tintColor_ = color;
    tintColorDidChange();
}

bool View::clipsToBounds() const { return layer_->masksToBounds(); }
void View::setClipsToBounds(bool on) { layer_->setMasksToBounds(on); }

// ------------------------------------------------------------------------------------ dumps

std::string typeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer that the caller must free, or null on failure;
    // then the raw type name is used, and freeing null does nothing.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Keeps what follows the last "::", so "platform::ui::Button" becomes "Button".
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string View::className() const { return typeName(typeid(*this)); }

std::vector<std::string> View::dumpAttributes() const {
    std::vector<std::string> out;
    if (!accessibilityLabel_.empty())
        out.push_back(detail::quotedAttribute("label", sensitive_ ? std::string("•••") : accessibilityLabel_));
    if (tag_ != 0) out.push_back("tag=" + std::to_string(tag_));
    if (isHidden()) out.push_back("hidden");
    if (alpha() != 1) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "alpha=%g", alpha());
        out.push_back(buf);
    }
    if (!userInteractionEnabled_) out.push_back("noninteractive");
    if (!layer_->contentsName().empty()) out.push_back("image=" + layer_->contentsName());
    return out;
}

std::string View::description() const {
    // snprintf cuts a longer description at 255 characters, so a long identifier may lose its end
    // and the closing bracket.
    char buf[256];
    Rect f = frame();
    std::snprintf(buf, sizeof buf, "<%s: %p; frame = (%g %g; %g %g)%s%s>", className().c_str(),
                  static_cast<const void*>(this), f.origin.x, f.origin.y, f.size.width, f.size.height,
                  accessibilityIdentifier_.empty() ? "" : "; identifier = ", accessibilityIdentifier_.c_str());
    return buf;
}

// ------------------------------------------------------------------------------------ tree

std::shared_ptr<Window> View::window() const {
    const View* v = this;
    while (auto s = v->superview_.lock()) v = s.get();
    // A lone view that is not a Window answers null before shared_from_this is reached, which
    // would throw if no shared_ptr owned the view.
    if (v == this && !dynamic_cast<const Window*>(this)) return nullptr;
    auto root = std::const_pointer_cast<View>(std::static_pointer_cast<const View>(v->shared_from_this()));
    // A tree whose root is an ordinary view is in no window; the cast then gives null.
    return std::dynamic_pointer_cast<Window>(root);
}

void View::willMoveToWindowRecursive(const std::shared_ptr<Window>& newWindow) {
    willMoveToWindow(newWindow);
    // Walks a copy, parent before children, so a hook that adds or removes subviews cannot
    // invalidate the loop.
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->willMoveToWindowRecursive(newWindow);
}

void View::didMoveToWindowRecursive() {
    didMoveToWindow();
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->didMoveToWindowRecursive();
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    // isDescendantOfView refuses to put an ancestor inside its own descendant, which would close a
    // cycle that the upward walks never leave and the strong subview pointers never free.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    auto self = std::static_pointer_cast<View>(shared_from_this());
    if (view->superview().get() == this) {
        // A move within the same parent: only the order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        size_t old = size_t(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts positions before the erase, so a later target moves down by one. With
        // [A, B, C], moving A to index 3 erases slot 0, lowers the index to 2 and gives [B, C, A].
        if (index > old) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + long(index), view);
        placeLayer(index);
        return;
    }
    // Both windows are read before any link changes. When they are equal, also when both are null,
    // the window hooks are skipped.
    auto oldWindow = view->window();
    auto newWindow = window();
    view->willMoveToSuperview(self);
    // Has to come before the detach: moveToWindow finds the old window by climbing the superview
    // links that detachSubview cuts.
    if (oldWindow != newWindow) view->moveToWindow(newWindow);
    if (auto old = view->superview()) old->detachSubview(view);
    // Clamped only now, since the hooks and the detach above may have changed the list; an index
    // past the end appends.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + long(index), view);
    view->superview_ = self;
    view->adoptLayer();
    placeLayer(index);
    // The did-hooks run after list, superview link and layer are all in place, so they see the
    // finished tree.
    if (oldWindow != newWindow) view->didMoveToWindowRecursive();
    view->didMoveToSuperview();
    didAddSubview(view);
    setNeedsLayout();
}

void View::placeLayer(size_t index) {
    // The layer of subviews_[index] goes right below the layer of the next subview, so the
    // layers keep the views' order among any other sublayers this view's layer has.
    auto& layer = subviews_[index]->layer_;
    // Taken out first so that the position found below counts a list without it.
    if (layer->superlayer() == layer_) layer->removeFromSuperlayer();
    const auto& list = layer_->sublayers();
    size_t at = list.size();
    if (index + 1 < subviews_.size()) {
        // With subviews [A, B, C] and sublayers [x, A, C], placing B finds C's layer at 2 and
        // gives [x, A, B, C], so the extra layer x keeps its place. The last subview, or one whose
        // next sibling has no layer here, goes on top.
        auto it = std::find(list.begin(), list.end(), subviews_[index + 1]->layer_);
        if (it != list.end()) at = size_t(it - list.begin());
    }
    layer_->insertSublayer(layer, at);
}

// Call it while the view still hangs in its old tree, as window() must still find the window being
// left. The matching didMoveToWindowRecursive is left to the caller, once the move is done.
void View::moveToWindow(const std::shared_ptr<Window>& newWindow) {
    // A first responder leaving its window gives up its status (and the keyboard).
    if (auto oldWindow = window()) {
        if (auto fr = std::dynamic_pointer_cast<View>(oldWindow->firstResponder()))
            if (fr.get() == this || fr->isDescendantOfView(this)) fr->resignFirstResponder();
    }
    willMoveToWindowRecursive(newWindow);
}

// The parent's side of a removal. willRemoveSubview and the detach hook run first, while the
// subview is still listed and linked, so both can inspect the old tree. Window and superview hooks
// of the subview are the caller's job.
void View::detachSubview(const std::shared_ptr<View>& view) {
    willRemoveSubview(view);
    if (auto& hook = detachHook()) hook(*this, *view);
    subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), view), subviews_.end());
    view->superview_.reset();
    view->layer_->removeFromSuperlayer();
    setNeedsLayout();
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last strong reference, so this one keeps the view alive
    // through the hooks after the detach.
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow) moveToWindow(nullptr);
    parent->detachSubview(self);
    // Tested against the window noted before the detach, since window() no longer finds it here.
    if (oldWindow) didMoveToWindowRecursive();
    didMoveToSuperview();
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // An unknown sibling is no error: the view goes to the front here, and to the back in
    // insertSubviewBelow.
    if (it == subviews_.end()) return addSubview(view);
    // insertSubview corrects the index when the view already lies here. In [A, B, C], putting A
    // above B asks for index 2, which becomes 1 once A is erased, giving [B, A, C].
    insertSubview(view, size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    if (it == subviews_.end()) return insertSubview(view, 0);
    insertSubview(view, size_t(it - subviews_.begin()));
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    if (view && view->superview().get() == this) insertSubview(view, subviews_.size());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    if (view && view->superview().get() == this) insertSubview(view, 0);
}

// Swaps two list slots and the matching layer slots, leaving other layers where they are. No tree
// hooks run and nothing is marked for layout; equal or out-of-range indices change nothing.
void View::exchangeSubviewAtIndex(size_t a, size_t b) {
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    std::swap(subviews_[a], subviews_[b]);
    auto& sub = const_cast<std::vector<std::shared_ptr<Layer>>&>(layer_->sublayers());
    auto ia = std::find(sub.begin(), sub.end(), subviews_[a]->layer_);
    auto ib = std::find(sub.begin(), sub.end(), subviews_[b]->layer_);
    if (ia != sub.end() && ib != sub.end()) std::iter_swap(ia, ib);
}

// A view counts as its own descendant. moveToWindow and insertSubview use this walk to test for a
// whole subtree, and null is never found.
bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v == view) return true;
    return false;
}

std::shared_ptr<View> View::viewWithTag(int64_t tag) {
    // Tags start at 0, so a search for 0 answers the receiver itself unless its tag was changed.
    if (tag_ == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (auto& s : subviews_)
        if (auto found = s->viewWithTag(tag)) return found;
    return nullptr;
}

// ------------------------------------------------------------------------------------ layout

void View::setNeedsLayout() { needsLayout_ = true; }

// Descends even when this view is unmarked, so a marked view deep in the tree is reached from an
// ancestor.
void View::layoutIfNeeded() {
    auto self = shared_from_this();  // layoutSubviews may remove this view
    if (needsLayout_) {
        // Cleared before the call, so a setNeedsLayout made during layoutSubviews survives and is
        // served by the next pass. Children marked there are still laid out in this one, as the
        // loop comes after.
        needsLayout_ = false;
        layoutSubviews();
    }
    // By index rather than over a copy: lists run this pass every frame and must not allocate.
    // Each child is held while it lays out; a pass that removes siblings may skip one, never
    // visits a freed view.
    for (size_t i = 0; i < subviews_.size(); ++i) {
        auto child = subviews_[i];
        child->layoutIfNeeded();
    }
}

void View::layoutSubviews() {
    if (auto& hook = constraintHook()) hook(*this);
}

View::ConstraintLayoutHook View::setConstraintLayoutHook(ConstraintLayoutHook hook) {
    // Handing back the previous hook lets an installer restore it later or call it from its own.
    return std::exchange(constraintHook(), std::move(hook));
}

View::SubviewDetachHook View::setSubviewDetachHook(SubviewDetachHook hook) {
    return std::exchange(detachHook(), std::move(hook));
}

Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    // Asks with the current size and keeps the frame's origin, so the view grows or shrinks to the
    // right and downwards. The resize goes through setFrame and so reaches subviews and animations
    // too.
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, s});
}

void View::invalidateIntrinsicContentSize() {
    setNeedsLayout();
    if (auto s = superview()) s->setNeedsLayout();
}

// Expects the new bounds to be set already, as it reads the new size from them. The layout mark is
// made even when autoresizing is off. Each subview resized here passes the change on to its own
// subviews through setFrame.
void View::resizeSubviews(Size oldSize) {
    setNeedsLayout();
    if (!autoresizesSubviews_) return;
    Size newSize = bounds().size;
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->applyAutoresizing(oldSize, newSize);
}

namespace {
// Shares `delta` among the flexible parts of one axis (margin before, size, margin after) in
// proportion to their current lengths; equally when all flexible parts are empty.
void distribute(double& before, double& size, double& after, bool fb, bool fs, bool fa, double delta) {
    // Example: before 20, size 60, after 20, with size and after flexible and delta 40. The total
    // is 80, so size gains 40 * 60 / 80 = 30 and after gains 10, giving 20, 90, 30. If both were
    // 0, each would gain 20. A negative delta shrinks them the same way.
    double total = (fb ? before : 0) + (fs ? size : 0) + (fa ? after : 0);
    int count = int(fb) + int(fs) + int(fa);
    if (count == 0) return;
    auto share = [&](double part) { return total != 0 ? delta * part / total : delta / count; };
    double db = fb ? share(before) : 0, ds = fs ? share(size) : 0, da = fa ? share(after) : 0;
    before += db, size += ds, after += da;
}
}  // namespace

void View::applyAutoresizing(Size oldSuper, Size newSuper) {
    auto m = autoresizingMask_;
    if (m == AutoresizingMask::None) return;
    Rect f = frame();
    // The far margins are not stored anywhere, so they are worked out from the old superview size.
    // They only take their share of the change; the new frame is built from the near margins and
    // the sizes.
    double left = f.origin.x, width = f.size.width, right = oldSuper.width - f.origin.x - f.size.width;
    double top = f.origin.y, height = f.size.height, bottom = oldSuper.height - f.origin.y - f.size.height;
    distribute(left, width, right, any(m & AutoresizingMask::FlexibleLeftMargin),
               any(m & AutoresizingMask::FlexibleWidth), any(m & AutoresizingMask::FlexibleRightMargin),
               newSuper.width - oldSuper.width);
    distribute(top, height, bottom, any(m & AutoresizingMask::FlexibleTopMargin),
               any(m & AutoresizingMask::FlexibleHeight), any(m & AutoresizingMask::FlexibleBottomMargin),
               newSuper.height - oldSuper.height);
    setFrame({left, top, width, height});
}

// ------------------------------------------------------------------------------------ conversion

Point View::toSuperview(Point p) const {
    Rect b = layer_->bounds();
    Point a = layer_->anchorPoint();
    // Makes the point relative to the anchor, since the layer's position is where the anchor lies
    // in the superview. Bounds (0, 50, 100, 100), anchor (0.5, 0.5) and position (60, 60) turn
    // point (10, 70) into (-40, -30), then into (20, 30).
    Point q{p.x - b.origin.x - a.x * b.size.width, p.y - b.origin.y - a.y * b.size.height};
    const auto& t = layer_->transform();
    if (!t.isIdentity()) q = t.affine().apply(q);
    Point c = layer_->position();
    return {q.x + c.x, q.y + c.y};
}

// Undoes toSuperview step by step in reverse order: position, transform, then anchor and bounds
// origin. A change to one of the two needs its mirror in the other.
Point View::fromSuperview(Point p) const {
    Point c = layer_->position();
    Point q{p.x - c.x, p.y - c.y};
    const auto& t = layer_->transform();
    if (!t.isIdentity()) q = t.affine().inverted().apply(q);
    Rect b = layer_->bounds();
    Point a = layer_->anchorPoint();
    return {q.x + b.origin.x + a.x * b.size.width, q.y + b.origin.y + a.y * b.size.height};
}

namespace {
// The chain from `v` up to its root, `v` first.
std::vector<const View*> chainOf(const View* v) {
    std::vector<const View*> chain;
    for (; v; v = v->superview().get()) chain.push_back(v);
    return chain;
}
}  // namespace

Point View::convertPointTo(Point p, const std::shared_ptr<View>& other) const {
    auto mine = chainOf(this);
    if (!other) {
        // To the root's own coordinates (the window's).
        for (size_t i = 0; i + 1 < mine.size(); ++i) p = mine[i]->toSuperview(p);
        // The walk above stops short of the root, whose own toSuperview would lead on to the
        // screen.
        return p;
    }
    auto theirs = chainOf(other.get());
    // Up to the nearest common ancestor, then down; without one, through the screen.
    const View* common = nullptr;
    for (auto* v : mine)
        if (std::find(theirs.begin(), theirs.end(), v) != theirs.end()) {
            common = v;
            break;
        }
    // With no common ancestor, common stays null and both walks include their roots. The point
    // then leaves one root into screen coordinates and enters the other from there.
    for (auto* v : mine) {
        if (v == common) break;
        p = v->toSuperview(p);
    }
    std::vector<const View*> down;
    for (auto* v : theirs) {
        if (v == common) break;
        down.push_back(v);
    }
    // The list runs from the target upwards, so it is walked backwards to enter the outermost view
    // first.
    for (auto it = down.rbegin(); it != down.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

Point View::convertPointFrom(Point p, const std::shared_ptr<View>& other) const {
    if (other) return other->convertPointTo(p, std::const_pointer_cast<View>(
                                                       std::static_pointer_cast<const View>(shared_from_this())));
    auto mine = chainOf(this);
    // Starts just below the root, already in whose coordinates the point is, and ends at this
    // view. With a chain of 3 it visits 1, then 0; a view without a superview returns the point
    // unchanged.
    for (size_t i = mine.size() - 1; i-- > 0;) p = mine[i]->fromSuperview(p);
    return p;
}

namespace {
// The smallest upright box around four points. A 10 by 10 square turned by 45 degrees gives a box
// about 14.1 wide, and converting that back gives 20, so a round trip through a rotated view can
// enlarge a rectangle.
Rect boxOf(const Point (&pts)[4]) {
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (auto& p : pts) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

Rect View::convertRectTo(const Rect& r, const std::shared_ptr<View>& other) const {
    Rect s = r.standardized();
    // All four corners are converted, because under a rotation two opposite ones do not fix the
    // extent.
    Point pts[4] = {convertPointTo({s.minX(), s.minY()}, other), convertPointTo({s.maxX(), s.minY()}, other),
                    convertPointTo({s.minX(), s.maxY()}, other), convertPointTo({s.maxX(), s.maxY()}, other)};
    return boxOf(pts);
}

Rect View::convertRectFrom(const Rect& r, const std::shared_ptr<View>& other) const {
    Rect s = r.standardized();
    Point pts[4] = {convertPointFrom({s.minX(), s.minY()}, other), convertPointFrom({s.maxX(), s.minY()}, other),
                    convertPointFrom({s.minX(), s.maxY()}, other), convertPointFrom({s.maxX(), s.maxY()}, other)};
    return boxOf(pts);
}

// ------------------------------------------------------------------------------------ hit testing

bool View::pointInside(Point p, const Event*) const { return bounds().contains(p); }

bool View::acceptsTouches() const {
    return !isHidden() && userInteractionEnabled_ && alpha() >= 0.01 && !layer_->hasInteractionBlockingAnimation();
}

// Takes the point in this view's own coordinates. Positions come from the layer's set geometry and
// not from its presentation values, so a view in motion is hit where it will end up.
std::shared_ptr<View> View::hitTest(Point p, const Event* event) {
    if (!acceptsTouches() || !pointInside(p, event)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        auto sub = *it;  // a subview may change the list while answering
        if (auto hit = sub->hitTest(sub->fromSuperview(p), event)) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

std::shared_ptr<Responder> View::nextResponder() const {
    // An owning controller comes before the superview; the link is weak, so the chain falls back
    // to the superview once the owner is gone.
    if (auto owner = owner_.lock()) return owner;
    return superview();
}

// ------------------------------------------------------------------------------------ recognisers

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    // Adding the same recogniser twice keeps its first place and does not call the hook again.
    if (!recognizer || std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
    recognizers_.push_back(recognizer);
    if (auto& hook = attachHook()) hook(*this, *recognizer, true);
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) return;
    // Holds the recogniser past the erase, which may drop the last other reference, since the hook
    // still receives it.
    auto keep = *it;
    recognizers_.erase(it);
    if (auto& hook = attachHook()) hook(*this, *keep, false);
}

View::RecognizerAttachHook View::setRecognizerAttachHook(RecognizerAttachHook hook) {
    return std::exchange(attachHook(), std::move(hook));
}

// ------------------------------------------------------------------------------------ presentation

Rect View::presentationFrame() const { return presentationFrameAt(Clock::mediaTime()); }
// The short forms each read the clock. To get a frame and an alpha of the same instant, pass one
// media time to both of the timed forms.
Rect View::presentationFrameAt(double mediaTime) const { return layer_->presentationFrameAt(mediaTime); }
double View::presentationAlpha() const { return presentationAlphaAt(Clock::mediaTime()); }
double View::presentationAlphaAt(double mediaTime) const { return layer_->presentationOpacityAt(mediaTime); }

}  // namespace platform::ui
