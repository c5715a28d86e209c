#include "app/Views/Remote/JoystickPad/UITouch+Quendle.h"

#include <map>
#include <memory>

namespace quendle {

namespace {
struct Entry {
    std::weak_ptr<platform::ui::Touch> touch;
    QuendleTouchValues values;
};
std::map<const platform::ui::Touch*, Entry>& table() {
    static std::map<const platform::ui::Touch*, Entry> t;
    return t;
}
void dropExpired() {
    auto& t = table();
    for (auto it = t.begin(); it != t.end();) it = it->second.touch.expired() ? t.erase(it) : std::next(it);
}
}  // namespace

QuendleTouchValues& touchValues(const platform::ui::TouchPtr& touch) {
    dropExpired();
    auto& entry = table()[touch.get()];
    // A new touch at the address of one that is gone starts with unset values.
    if (entry.touch.lock() != touch) entry = Entry{touch, {}};
    return entry.values;
}

size_t touchValuesCount() {
    dropExpired();
    return table().size();
}

}  // namespace quendle
