/*
 * Resolves a description of a view to the views that match it now. A Finder is a value: within and
 * includingInvisible return changed copies, and nothing found is cached, so each search walks the
 * current tree. findAll picks the roots from the scope or the windows, collect applies the
 * predicate and the visibility test below them, and one accepts a single match or explains the
 * failure. The visibility rules sit in visibleRect, which isVisible and visibleCenter share.
 */
#include "platform/ui/testing/Finder.h"

#include <cstdio>

#include "platform/core/LogText.h"
#include "platform/ui/Application.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/Window.h"

namespace platform::ui::testing {

Finder Finder::within(const Finder& ancestor) const {
    Finder f = *this;
    f.scope_ = std::make_shared<Finder>(ancestor);
    f.description_ = description_ + " within " + ancestor.description();
    return f;
}

Finder Finder::within(const std::shared_ptr<View>& view) const {
    Finder f = *this;
    f.scopeView_ = view;
    // Tells a scope whose view is null or already destroyed from no scope at all; without it such
    // a finder would search every window.
    f.hasScopeView_ = true;
    f.description_ = description_ + " within " + (view ? describe(*view) : std::string("nothing"));
    return f;
}

Finder Finder::includingInvisible() const {
    Finder f = *this;
    f.includeInvisible_ = true;
    return f;
}

Rect Finder::visibleRect(const View& view) {
    const Rect none = Rect::null();
    auto window = view.window();
    if (!window || !window->isVisible()) return none;
    Rect b = view.bounds();
    if (b.size.width == 0 || b.size.height == 0) return none;
    Rect seen = view.convertRectTo(b, nullptr);
    // Hidden state and alpha are checked on the view and its ancestors, each alpha by itself and
    // not multiplied. Clipping counts from the ancestors only, since a view's own clipping does
    // not cut its own bounds.
    for (const View* v = &view; v; v = v->superview().get()) {
        if (v->isHidden() || v->alpha() < 0.01) return none;
        if (v != &view && v->clipsToBounds()) seen = seen.intersection(v->convertRectTo(v->bounds(), nullptr));
    }
    seen = seen.intersection(window->bounds());
    if (seen.isNull() || seen.isEmpty()) return none;
    return seen;
}

bool Finder::isVisible(const View& view) { return !visibleRect(view).isNull(); }

Point Finder::visibleCenter(const View& view) {
    // The middle of the visible part, not of the view: a row from y 700 to 800 in a window 750
    // high gives y 725, where the full centre at 750 would lie on the window's edge.
    const Rect seen = visibleRect(view);
    Point p = seen.isNull() ? view.convertPointTo(view.bounds().center(), nullptr) : seen.center();
    if (auto w = view.window()) p = w->toSuperview(p);
    return p;
}

std::shared_ptr<View> Finder::heldBackBy(const View& view) {
    // The view itself is asked first, then its ancestors outwards, so the nearest blocking one is
    // returned.
    if (view.layer()->hasInteractionBlockingAnimation())
        return std::const_pointer_cast<View>(std::static_pointer_cast<const View>(view.shared_from_this()));
    for (auto v = view.superview(); v; v = v->superview())
        if (v->layer()->hasInteractionBlockingAnimation()) return v;
    return nullptr;
}

namespace {
void collect(const std::shared_ptr<View>& v, const Finder::Predicate& p, bool all,
             std::vector<std::shared_ptr<View>>& out) {
    // The predicate runs first, so the walk up the ancestors is made only for matching views.
    // Children are visited even when their parent does not match or is invisible.
    if (p(*v) && (all || Finder::isVisible(*v))) out.push_back(v);
    for (auto& s : v->subviews()) collect(s, p, all, out);
}
}  // namespace

std::vector<std::shared_ptr<View>> Finder::findAll() const {
    std::vector<std::shared_ptr<View>> roots;
    if (hasScopeView_) {
        if (auto v = scopeView_.lock())
            for (auto& s : v->subviews()) roots.push_back(s);
    } else if (scope_) {
        std::string err;
        // The scope must itself resolve to exactly one view. Otherwise the roots stay empty and
        // its error is dropped, so the outer finder reports no match. The scope view is never a
        // result, as the search starts at its subviews.
        if (auto a = scope_->one(&err))
            for (auto& s : a->subviews()) roots.push_back(s);
    } else {
        for (auto& w : Application::shared()->windows()) roots.push_back(w);
    }
    std::vector<std::shared_ptr<View>> out;
    for (auto& r : roots) collect(r, predicate_, includeInvisible_, out);
    return out;
}

std::shared_ptr<View> Finder::one(std::string* error) const {
    auto all = findAll();
    if (all.size() == 1) return all.front();
    if (error) {
        const char* kind = includeInvisible_ ? "" : "visible ";
        if (all.empty()) {
            *error = "no " + std::string(kind) + "view matches " + description_;
        } else {
            *error = std::to_string(all.size()) + " " + kind + "views match " + description_ + ":";
            for (auto& v : all) *error += "\n  " + describe(*v);
        }
    }
    return nullptr;
}

Finder byId(const std::string& id) {
    return Finder("identifier \"" + id + "\"", [id](const View& v) { return v.accessibilityIdentifier() == id; });
}

Finder byText(const std::string& text) {
    return Finder("text \"" + text + "\"", [text](const View& v) { return v.accessibilityLabel() == text; });
}

Finder byTag(int64_t tag) {
    return Finder("tag " + std::to_string(tag), [tag](const View& v) { return v.tag() == tag; });
}

Finder byView(const std::shared_ptr<View>& view) {
    // Held weakly, so the finder does not keep the view alive; once the view is gone, lock gives
    // null and nothing matches.
    std::weak_ptr<View> weak = view;
    return Finder(view ? describe(*view) : "no view", [weak](const View& v) { return weak.lock().get() == &v; });
}

Finder byPredicate(std::string description, Finder::Predicate predicate) {
    return Finder(std::move(description), std::move(predicate));
}

std::string describe(const View& view) {
    std::string out = view.className();
    if (!view.accessibilityIdentifier().empty()) out += " #" + escapedForLog(view.accessibilityIdentifier());
    auto label = view.accessibilityLabel();
    // A sensitive view's label is masked, so its text does not end up in failure messages.
    if (!label.empty()) out += " " + detail::quotedText(view.isSensitive() ? std::string("•••") : label);
    Rect f = view.frame();
    char buf[96];
    // %g drops needless decimals, as in " (0 20; 320 44)".
    std::snprintf(buf, sizeof buf, " (%g %g; %g %g)", f.origin.x, f.origin.y, f.size.width, f.size.height);
    return out + buf;
}

}  // namespace platform::ui::testing
