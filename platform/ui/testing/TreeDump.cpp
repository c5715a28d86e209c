/*
 * Walks the view tree parent first and appends to one shared string, so a view's line comes before
 * those of its subviews, and siblings keep the order of subviews(). Nothing is sorted here: the
 * order of the text is the order in which the views and windows are handed over.
 */
#include "platform/ui/testing/TreeDump.h"

#include <cmath>
#include <cstdio>

#include "platform/core/LogText.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::ui::testing {

namespace {
std::string number(double v) {
    double r = std::round(v * 100) / 100;
    if (r == 0) r = 0;  // no "-0"
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point has stopped the loop above, so 10.00 is now "10." and not "1"; dropping the point
    // leaves "10", while 0.50 is already "0.5".
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

void dump(const View& v, int depth, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    out += v.className();
    if (!v.accessibilityIdentifier().empty()) out += " #" + escapedForLog(v.accessibilityIdentifier());
    Rect f = v.frame();
    out += " (" + number(f.origin.x) + " " + number(f.origin.y) + "; " + number(f.size.width) + " " +
           number(f.size.height) + ")";
    for (auto& a : v.dumpAttributes()) out += " " + a;
    out += "\n";
    for (auto& s : v.subviews()) dump(*s, depth + 1, out);
}
}  // namespace

std::string dumpTree(const View& root) {
    std::string out;
    dump(root, 0, out);
    return out;
}

std::string dumpWindows() {
    std::string out;
    for (auto& w : Application::shared()->windows()) {
        // A tree ends with its own newline, so one more makes the blank line between windows and
        // none leads or trails.
        if (!out.empty()) out += "\n";
        out += dumpTree(*w);
    }
    return out;
}

}  // namespace platform::ui::testing
