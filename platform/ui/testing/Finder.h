// Finder: describes which view a test means, the way a user would point at it.
//
//     user.tap(byId("login"));
//     auto field = find(byType<TextField>().within(byId("form")));
//
// A finder matches views of the visible windows (back to front, each tree depth first in subview
// order; never a random pick). Only visible views count by default: a view that is hidden, has
// alpha below 0.01 (itself or an ancestor), has a zero size, lies wholly outside its window or is
// clipped away by an ancestor that clips to its bounds (a row scrolled out of its list) is
// invisible. `one()` wants exactly one match and otherwise says what it found.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui::testing {

class Finder {
public:
    using Predicate = std::function<bool(const View& view)>;

    Finder(std::string description, Predicate predicate)
        : description_(std::move(description)), predicate_(std::move(predicate)) {}

    // Only descendants of the one view `ancestor` finds (or of `view`).
    Finder within(const Finder& ancestor) const;
    Finder within(const std::shared_ptr<View>& view) const;
    // Counts invisible views too.
    Finder includingInvisible() const;

    // Every matching view, in the order described above.
    std::vector<std::shared_ptr<View>> findAll() const;
    // Exactly one match: the view, or null with `error` set ("no visible ...", "2 visible ...").
    std::shared_ptr<View> one(std::string* error = nullptr) const;

    const std::string& description() const { return description_; }

    // Whether `view` can be seen: see the header comment.
    static bool isVisible(const View& view);
    // The part of `view` that can be seen, in its window's coordinates (clipped by the window and
    // by every ancestor that clips to its bounds); a null rectangle when it cannot be seen.
    static Rect visibleRect(const View& view);
    // The screen point in the middle of what shows of `view` (its centre when nothing shows): where
    // a finger meaning it goes down.
    static Point visibleCenter(const View& view);
    // The view (`view` itself or an ancestor) whose running animation holds touches back, as a
    // screen still sliding or fading in does; none when touches may reach it.
    static std::shared_ptr<View> heldBackBy(const View& view);

private:
    std::string description_;
    Predicate predicate_;
    std::shared_ptr<Finder> scope_;
    std::weak_ptr<View> scopeView_;
    bool hasScopeView_ = false;
    bool includeInvisible_ = false;
};

Finder byId(const std::string& accessibilityIdentifier);
// Views whose accessibilityLabel (what the user reads) equals `text`.
Finder byText(const std::string& text);
Finder byTag(int64_t tag);
Finder byView(const std::shared_ptr<View>& view);
Finder byPredicate(std::string description, Finder::Predicate predicate);

template <class T>
Finder byType() {
    return Finder("view of type " + typeName(typeid(T)),
                  [](const View& v) { return dynamic_cast<const T*>(&v) != nullptr; });
}

// A short description of a view for failure messages: class, identifier or text, frame.
std::string describe(const View& view);

}  // namespace platform::ui::testing
