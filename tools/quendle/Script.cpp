#include "tools/quendle/Script.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/Controllers/Connection/Screens/QuendleCell.h"
#include "app/Controllers/Onboarding/TutorialContentViewController.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/core/LogText.h"
#include "platform/core/UTF8.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/PageViewController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TreeDump.h"

namespace quendle::tool {

using namespace platform::ui;
using platform::ui::testing::Finder;

namespace {

constexpr double kFrame = 1.0 / 60.0;

// How many times slower this build runs the application than an ordinary one: a sanitizer's checks
// make every step dearer (ThreadSanitizer's most), and a script's waits for the application only
// bound a hang, so they allow as much more.
constexpr double kBuildSlowness =
#if defined(__SANITIZE_THREAD__)
    3.0;
#elif defined(__SANITIZE_ADDRESS__)
    2.0;
#else
    1.0;
#endif

constexpr double kWaitForLimit = 20.0 * kBuildSlowness;  // room for a box script's wall-clock sleeps
constexpr double kBoxRowLimit = 30.0 * kBuildSlowness;   // a search may run long before a box answers

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// "text" -> text (one pair of double quotes around the whole value is taken off).
std::string unquote(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// A plain decimal number ("12", "0.5", "-3"): no hexadecimal, exponent, "inf" or "nan".
std::optional<double> decimal(const std::string& text) {
    double v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, v, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool isNumber(const std::string& text, double* value) {
    const auto v = decimal(text);
    if (!v || !(*v >= 0) || *v > 86400) return false;
    if (value) *value = *v;
    return true;
}

// Reads `count` coordinates (points: finite, not negative) and, when `seconds` is given, an
// optional number of seconds after them. An error text when the words do not fit.
std::string readPoints(const std::string& rest, size_t count, std::vector<double>& out, double* seconds) {
    std::istringstream in(rest);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    const size_t most = count + (seconds ? 1 : 0);
    if (words.size() < count || words.size() > most)
        return "needs " + std::to_string(count / 2) + (count == 2 ? " point" : " points") + " (x y in points)" +
               (seconds ? " and may take a number of seconds" : "");
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        const auto v = decimal(words[i]);
        if (!v) return "\"" + words[i] + "\" is not a number";
        if (*v < 0) return "\"" + words[i] + "\" is outside the screen (points start at 0)";
        out.push_back(*v);
    }
    if (seconds && words.size() == most && !isNumber(words.back(), seconds))
        return "\"" + words.back() + "\" is not a number of seconds";
    // A point that lies off the screen whichever way round the phone is held can never be touched.
    const Size portrait = Screen::mainScreen()->portraitSize();
    for (size_t i = 0; i + 1 < count; i += 2) {
        const double x = out[i], y = out[i + 1];
        const bool inPortrait = x <= portrait.width && y <= portrait.height;
        const bool inLandscape = x <= portrait.height && y <= portrait.width;
        if (!inPortrait && !inLandscape)
            return "point (" + words[i] + ", " + words[i + 1] + ") is outside the screen (" +
                   platform::graphics::toString(portrait) + " points, either way round)";
    }
    return {};
}

void onMain(const std::function<void()>& block) { platform::DispatchQueue::main()->sync(block); }

void sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ------------------------------------------------------------------------------------ the finger

// One or more fingers that go down, move and lift together (points in the current interface).
class Finger {
public:
    void down(Point screenPoint) { down(std::vector<Point>{screenPoint}); }
    void down(const std::vector<Point>& screenPoints) {
        auto app = Application::shared();
        app->layoutWindows();
        touches_.clear();
        int64_t identifier = 1;
        for (const Point& at : screenPoints) {
            std::shared_ptr<Window> window;
            app->hitTest(at, nullptr, &window);
            if (!window) {
                auto list = app->windows();
                if (!list.empty()) window = list.back();
            }
            const Point inWindow = window ? window->fromSuperview(at) : at;
            auto touch = Touch::make(identifier++, inWindow, platform::Clock::uptime(), window);
            touch->setPhase(TouchPhase::Began);
            touches_.push_back(touch);
        }
        deliver();
    }
    // A finger that moves or lifts does so a frame or more after it came down, and a frame lays
    // the windows out first: a list reloaded meanwhile has its rows back in place (until then a
    // reload leaves the touched row's cell outside the list, and the lift would reach no list).
    void move(Point screenPoint) { move(std::vector<Point>{screenPoint}); }
    void move(const std::vector<Point>& screenPoints) {
        if (touches_.empty()) return;
        Application::shared()->layoutWindows();
        for (size_t i = 0; i < touches_.size() && i < screenPoints.size(); ++i) {
            auto window = touches_[i]->window();
            touches_[i]->moveTo(window ? window->fromSuperview(screenPoints[i]) : screenPoints[i]);
            touches_[i]->setPhase(TouchPhase::Moved);
        }
        deliver();
    }
    void up() {
        if (touches_.empty()) return;
        Application::shared()->layoutWindows();
        for (auto& t : touches_) t->setPhase(TouchPhase::Ended);
        deliver();
        touches_.clear();
    }

private:
    void deliver() {
        const double now = platform::Clock::uptime();
        TouchSet set;
        for (auto& t : touches_) {
            t->setTimestamp(now);
            set.push_back(t);
        }
        Application::shared()->sendEvent(*Event::make(now, set));
    }
    std::vector<std::shared_ptr<Touch>> touches_;
};

Point screenCenterOf(const View& view) {
    Point p = view.convertPointTo(view.bounds().center(), nullptr);
    if (auto w = view.window()) p = w->toSuperview(p);
    return p;
}

// ------------------------------------------------------------------------------------ expectations

std::string describeController(const ViewController& controller) {
    std::string name = typeName(typeid(controller));
    if (auto* page = dynamic_cast<const TutorialContentViewController*>(&controller))
        name += " " + std::to_string(page->pageIndex);
    return name;
}

bool coversWindow(const View& view, const Window& window) {
    if (!Finder::isVisible(view)) return false;
    const Rect frame = view.convertRectTo(view.bounds(), nullptr);
    const Rect bounds = window.bounds();
    const double left = std::max(frame.origin.x, bounds.origin.x);
    const double right = std::min(frame.origin.x + frame.size.width, bounds.origin.x + bounds.size.width);
    const double top = std::max(frame.origin.y, bounds.origin.y);
    const double bottom = std::min(frame.origin.y + frame.size.height, bounds.origin.y + bounds.size.height);
    if (right <= left || bottom <= top) return false;
    return (right - left) * (bottom - top) * 2 > bounds.size.width * bounds.size.height;
}

// Whether every page view in the chain rests (a swipe in progress is not a screen yet).
thread_local bool gSettled = true;

void walk(const std::shared_ptr<ViewController>& controller, const Window& window, std::vector<std::string>& out) {
    out.push_back(describeController(*controller));
    if (auto pages = std::dynamic_pointer_cast<PageViewController>(controller))
        if (auto scroll = pages->scrollView(); scroll && (scroll->isDragging() || scroll->isDecelerating()))
            gSettled = false;
    for (const auto& child : controller->childViewControllers())
        if (child->isViewLoaded() && child->view()->window().get() == &window && coversWindow(*child->view(), window))
            walk(child, window, out);
    auto presented = controller->presentedViewController();
    if (presented && presented->presentingViewController() == controller) walk(presented, window, out);
}

std::vector<std::string> chain() {
    gSettled = true;
    std::vector<std::string> out;
    auto app = Application::shared();
    for (const auto& window : app->windows()) {
        auto root = std::dynamic_pointer_cast<ViewController>(window->rootViewController());
        if (root) walk(root, *window, out);
    }
    return out;
}

std::vector<std::shared_ptr<View>> visibleViews() {
    std::vector<std::shared_ptr<View>> out;
    std::function<void(const std::shared_ptr<View>&)> visit = [&](const std::shared_ptr<View>& view) {
        out.push_back(view);
        for (const auto& sub : view->subviews()) visit(sub);
    };
    for (const auto& window : Application::shared()->windows()) visit(window);
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& v) { return !Finder::isVisible(*v); }),
              out.end());
    return out;
}

// A text as a person reads it: without the marks that only set the direction of a name inside a
// sentence (isolates, U+2066 to U+2069), which show nothing.
std::string readable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = platform::decodeUTF8(text, i);
        if (c < 0x2066 || c > 0x2069) out.append(text, start, i - start);
    }
    return out;
}

// Whether the view reads `text`: its accessibility label is the text, or it is a label whose text
// holds it.
bool readsText(const View& view, const std::string& text) {
    if (readable(view.accessibilityLabel()) == text) return true;
    auto* label = dynamic_cast<const Label*>(&view);
    return label && readable(label->text()).find(text) != std::string::npos;
}

bool showsText(const std::string& text) {
    for (const auto& view : visibleViews())
        if (readsText(*view, text)) return true;
    return false;
}

// Whether a visible label holding `text` draws all of its own text: nothing of it cut at an edge or
// left below its bottom.
bool showsTextWhole(const std::string& text) {
    for (const auto& view : visibleViews()) {
        auto label = std::dynamic_pointer_cast<Label>(view);
        if (label && readable(label->text()).find(text) != std::string::npos && !label->layoutInBounds().truncated)
            return true;
    }
    return false;
}

// Whether a running fade (or other animation that holds touches back) still moves `view` or a
// view that holds it: a user waits for it to end before tapping.
bool isMoving(const View& view) {
    for (const View* v = &view; v; v = v->superview().get())
        if (v->layer()->hasInteractionBlockingAnimation()) return true;
    return false;
}

// Whether an alert shows `text`; with `resting`, only an alert whose fade-in is over counts.
bool showsAlert(const std::string& text, bool resting) {
    for (const auto& view : visibleViews()) {
        if (typeName(typeid(*view)).find("Alert") == std::string::npos) continue;
        if (resting && isMoving(*view)) continue;
        std::function<bool(const View&)> contains = [&](const View& v) {
            if (readsText(v, text)) return true;
            for (const auto& sub : v.subviews())
                if (Finder::isVisible(*sub) && contains(*sub)) return true;
            return false;
        };
        if (contains(*view)) return true;
    }
    return false;
}

// The visible row of the box list showing `name` (any name: the first row), or none.
std::shared_ptr<QuendleCell> boxRow(const std::string& name) {
    for (const auto& view : visibleViews()) {
        auto cell = std::dynamic_pointer_cast<QuendleCell>(view);
        if (!cell) continue;
        auto label = cell->contentLabel();
        if (!label || label->text().empty()) continue;  // a row beyond the list: nothing to link
        if (name.empty() || label->text() == name) return cell;
    }
    return nullptr;
}

bool showsPads() { return screenShows("TrackpadViewController") || screenShows("DumbPadViewController"); }

// The texts the script's "log" expectations look for, each with whether a console line has shown
// it since the script started. Only these are kept: a page may log without end.
struct ConsoleWatch {
    std::mutex mutex;
    std::map<std::string, bool> shown;
};

ConsoleWatch& consoleWatch() {
    static ConsoleWatch watch;
    return watch;
}

// Watches the console for the steps' "log" texts; every message still goes to the standard error
// stream as before.
void watchConsoleFor(const std::vector<ScriptStep>& steps) {
    auto& watch = consoleWatch();
    {
        std::lock_guard lock(watch.mutex);
        for (const auto& step : steps)
            if ((step.verb == "expect" || step.verb == "wait-for") && step.argument == "log")
                watch.shown.emplace(step.value, false);
        if (watch.shown.empty()) return;
    }
    platform::Console::setSink([](const std::string& message) {
        auto& w = consoleWatch();
        {
            std::lock_guard lock(w.mutex);
            for (auto& [text, shown] : w.shown) shown = shown || message.find(text) != std::string::npos;
        }
        platform::Console::writeLine(message);
    });
}

bool consoleShowed(const std::string& text) {
    auto& watch = consoleWatch();
    std::lock_guard lock(watch.mutex);
    const auto it = watch.shown.find(text);
    return it != watch.shown.end() && it->second;
}

bool holds(const std::string& kind, const std::string& value, bool negated) {
    if (kind == "screen") return screenShows(value) != negated;
    if (kind == "log") return consoleShowed(value) != negated;
    // An alert has come once it rests, and gone once nothing of it shows.
    if (kind == "alert") return negated ? !showsAlert(value, false) : showsAlert(value, true);
    if (kind == "shown") return showsTextWhole(value) != negated;
    return showsText(value) != negated;
}

// Why a finger at `at` (screen points) would not reach `target`, or "" when it would: its screen is
// still sliding or fading in (its touches are held back until it rests: the finger lands on what
// lies beneath, often the very container it slides in), it lands on no view, on a window's bare
// ground, in another window than the target's, or on another view that covers it. A view beside the
// target in the same parent takes the touch for it (a label over its row's button).
std::string missedBy(const View& target, Point at) {
    if (auto moving = Finder::heldBackBy(target))
        return "its screen is still sliding in (" + platform::ui::testing::describe(*moving) +
               " moves and holds touches back until it rests)";
    std::shared_ptr<Window> window;
    auto hit = Application::shared()->hitTest(at, nullptr, &window);
    if (!hit) return "no view takes a touch there";
    if (std::dynamic_pointer_cast<Window>(hit)) return "it lands on the bare window (what shows there holds touches back)";
    if (hit.get() == &target || hit->isDescendantOfView(&target) || target.isDescendantOfView(hit.get())) return {};
    if (window != target.window()) return "it goes to " + platform::ui::testing::describe(*hit) + " in another window";
    if (auto parent = target.superview(); parent && hit->superview() == parent) return {};
    return "it goes to " + platform::ui::testing::describe(*hit);
}

// ------------------------------------------------------------------------------------ reports

struct Reports {
    std::mutex mutex;
    bool printTree = false;
    std::string directory;
    std::string last;
    int changes = 0;
    int pictures = 0;
    std::shared_ptr<platform::DispatchTimer> timer;
};

Reports& reports() {
    static auto* r = new Reports();
    return *r;
}

std::string fileSafe(std::string text) {
    for (auto& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return text;
}

}  // namespace

// ------------------------------------------------------------------------------------ parsing

bool parseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string* error) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find_first_of(" \t");
        ScriptStep step;
        step.line = number;
        step.verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
        const std::string& v = step.verb;
        if (v == "return" || v == "background" || v == "foreground" || v == "expire-background" || v == "shake" ||
            v == "screenshot" || v == "quit") {
            if (!rest.empty()) return fail("\"" + v + "\" takes nothing after it");
        } else if (v == "tap-box") {
            step.argument = unquote(rest);
        } else if (v == "tap" || v == "type") {
            if (rest.empty()) return fail("\"" + v + "\" needs a text");
            step.argument = v == "tap" ? unquote(rest) : rest;
        } else if (v == "swipe") {
            if (rest != "left" && rest != "right" && rest != "up" && rest != "down")
                return fail("swipe takes left, right, up or down");
            step.argument = rest;
        } else if (v == "hold" || v == "wait") {
            double seconds = 1;
            if ((v == "wait" || !rest.empty()) && !isNumber(rest, &seconds))
                return fail("\"" + v + "\" needs a number of seconds");
            step.argument = rest.empty() ? "1" : rest;
        } else if (v == "expect" || v == "wait-for") {
            std::string kindAndValue = rest;
            if (rest.rfind("no ", 0) == 0 || rest.rfind("no\t", 0) == 0) {
                step.negated = true;
                kindAndValue = trim(rest.substr(3));
            }
            const auto cut = kindAndValue.find_first_of(" \t");
            step.argument = kindAndValue.substr(0, cut);
            step.value = cut == std::string::npos ? std::string() : unquote(trim(kindAndValue.substr(cut)));
            if (step.argument != "screen" && step.argument != "alert" && step.argument != "text" &&
                step.argument != "shown" && step.argument != "log")
                return fail("\"" + v + "\" takes screen, alert, text, shown or log");
            if (step.value.empty()) return fail("\"" + v + " " + step.argument + "\" needs a value");
        } else if (v == "open-url") {
            const auto from = rest.find(" from ");
            step.argument = trim(rest.substr(0, from));
            if (from != std::string::npos) step.value = trim(rest.substr(from + 6));
            if (step.argument.empty()) return fail("open-url needs a URL");
        } else if (v == "ssid") {
            if (rest.empty()) return fail("ssid needs a name or none");
            step.argument = unquote(rest);
        } else if (v == "volume") {
            if (rest != "up" && rest != "down") return fail("volume takes up or down");
            step.argument = rest;
        } else if (v == "tap-at" || v == "drag" || v == "two-finger-tap") {
            const size_t count = v == "tap-at" ? 2 : 4;
            double seconds = v == "drag" ? 0.5 : kFrame;
            const std::string why = readPoints(rest, count, step.points, v == "tap-at" ? nullptr : &seconds);
            if (!why.empty()) return fail("\"" + v + "\" " + why);
            step.seconds = seconds;
            step.argument = rest;
        } else if (v == "pinch") {
            if (rest != "in" && rest != "out") return fail("pinch takes in or out");
            step.argument = rest;
        } else {
            return fail("unknown step \"" + v + "\"");
        }
        steps.push_back(std::move(step));
    }
    return true;
}

// ------------------------------------------------------------------------------------ the screen

std::string visibleScreenChain() {
    std::string out;
    for (const auto& name : chain()) out += (out.empty() ? "" : " > ") + name;
    return out;
}

bool screenShows(const std::string& name) {
    for (const auto& entry : chain())
        if (entry == name || entry.rfind(name + " ", 0) == 0) return true;
    return false;
}

std::string describeWindows() {
    std::string out = "windows (back to front):\n";
    for (const auto& window : Application::shared()->windows()) {
        auto root = std::dynamic_pointer_cast<ViewController>(window->rootViewController());
        out += "  level " + std::to_string(static_cast<int>(window->windowLevel())) +
               (window->isKeyWindow() ? " key" : "") + " root " + (root ? describeController(*root) : "none") + "\n";
    }
    return out + platform::ui::testing::dumpWindows();
}

bool writeNumberedScreenshot(const std::string& reason) {
    auto& r = reports();
    std::string directory;
    int number = 0;
    {
        std::lock_guard lock(r.mutex);
        if (r.directory.empty()) return false;
        directory = r.directory;
        number = ++r.pictures;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%03d-", number);
    const std::string path = directory + "/" + name + fileSafe(reason) + ".png";
    std::string error;
    if (!Screenshot::writeScreen(path, &error)) {
        std::fprintf(stderr, "quendle: screenshot %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::printf("quendle: screenshot %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}

void checkScreen() {
    auto& r = reports();
    Application::shared()->layoutWindows();
    const std::string now = visibleScreenChain();
    if (!gSettled) return;  // checked again when the pages rest
    bool printTree = false;
    bool picture = false;
    int number = 0;
    {
        std::lock_guard lock(r.mutex);
        if (now == r.last) return;
        r.last = now;
        number = ++r.changes;
        printTree = r.printTree;
        picture = !r.directory.empty();
    }
    std::printf("== screen %d: %s (t=%.2f)\n", number, now.c_str(), platform::Clock::uptime());
    if (printTree) std::printf("%s\n", describeWindows().c_str());
    std::fflush(stdout);
    if (picture) {
        const auto names = chain();
        writeNumberedScreenshot(names.empty() ? "empty" : names.back());
    }
}

void startScreenReports(bool printTree, std::string screenshotDirectory) {
    auto& r = reports();
    {
        std::lock_guard lock(r.mutex);
        r.printTree = printTree;
        r.directory = std::move(screenshotDirectory);
    }
    checkScreen();
    r.timer = platform::DispatchTimer::start(platform::DispatchQueue::main(), 0.1, 0.1, [] { checkScreen(); });
}

// ------------------------------------------------------------------------------------ playing

namespace {

// The step's line; a secure field's text shows only as its length in characters.
void printTypeStep(const ScriptStep& step, bool secure) {
    if (secure) {
        size_t characters = 0;
        for (unsigned char c : step.argument) characters += (c & 0xC0) != 0x80;
        std::printf("-- line %d: type (%zu characters into a secure field)\n", step.line, characters);
    } else {
        std::printf("-- line %d: type %s\n", step.line, platform::escapedForLog(step.argument).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

void runScript(std::vector<ScriptStep> steps, ScriptHost host) {
    watchConsoleFor(steps);
    std::thread([steps = std::move(steps), host = std::move(host)] {
        pthread_setname_np(pthread_self(), "script");
        Finger finger;
        auto motion = std::make_shared<platform::StaticMotionSampleSource>();
        bool motionInstalled = false;
        auto failStep = [&](const ScriptStep& step, const std::string& why) {
            onMain([&] {
                std::fprintf(stderr, "quendle: line %d: %s\n", step.line, why.c_str());
                std::printf("== failed at line %d: %s\nscreen: %s\n%s\n", step.line, why.c_str(),
                            visibleScreenChain().c_str(), describeWindows().c_str());
                std::fflush(stdout);
            });
            host.finish(1);
        };
        // A point off the screen as the interface shows it now: the script is wrong, not the
        // application (status 2, as for a line that cannot be read).
        auto offScreen = [&](const ScriptStep& step, const std::vector<Point>& points) {
            Size s;
            onMain([&] { s = Screen::mainScreen()->bounds().size; });
            for (const Point& p : points) {
                if (p.x <= s.width && p.y <= s.height) continue;
                std::fprintf(stderr, "quendle: line %d: point (%g, %g) is outside the screen (%s points as it shows now)\n",
                             step.line, p.x, p.y, platform::graphics::toString(s).c_str());
                host.finish(2);
                return true;
            }
            return false;
        };
        auto pointsOf = [](const ScriptStep& step) {
            std::vector<Point> out;
            for (size_t i = 0; i + 1 < step.points.size(); i += 2) out.push_back({step.points[i], step.points[i + 1]});
            return out;
        };
        for (const auto& step : steps) {
            const std::string& v = step.verb;
            // What is typed shows once the field is known: a secure one shows only the length.
            if (v != "type") {
                std::printf("-- line %d: %s%s%s%s\n", step.line, v.c_str(), step.argument.empty() ? "" : " ",
                            step.negated ? "no " : "", platform::escapedForLog(step.argument).c_str());
                std::fflush(stdout);
            }
            if (v == "tap") {
                std::string error, missed;
                bool found = false;
                onMain([&] {
                    Application::shared()->layoutWindows();
                    const Finder finder = step.argument[0] == '#' ? platform::ui::testing::byId(step.argument.substr(1))
                                                                  : platform::ui::testing::byText(step.argument);
                    if (auto view = finder.one(&error)) {
                        found = true;
                        const Point at = Finder::visibleCenter(*view);
                        missed = missedBy(*view, at);
                        finger.down(at);
                    }
                });
                if (!found) return failStep(step, "nothing to tap: " + error);
                if (!missed.empty()) {
                    std::printf("quendle: line %d: the tap on \"%s\" reached nothing: %s\n", step.line,
                                platform::escapedForLog(step.argument).c_str(), missed.c_str());
                    std::fflush(stdout);
                }
                sleepFor(kFrame);
                onMain([&] { finger.up(); });
            } else if (v == "tap-box") {
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kBoxRowLimit);
                bool tapped = false, linked = false;
                // A row is tapped once it has stayed for longer than the list's 0.25 s cross-fade:
                // a touch during the fade reaches no row.
                std::optional<std::chrono::steady_clock::time_point> seen;
                for (;;) {
                    onMain([&] {
                        Application::shared()->layoutWindows();
                        // The settings' switch-box screen lists boxes over a pad: its rows are the
                        // ones to tap there, the pad beneath is no sign of a link made.
                        if (showsPads() && !screenShows("SwitchQuendleViewController")) {
                            linked = true;
                        } else if (auto row = boxRow(step.argument)) {
                            // A ticked row is the box used last (or the access point the phone is
                            // on), or on the switch screen the current box: the list links it by
                            // itself or already has, and a tap would start a second link.
                            auto check = row->checkMarkImageView();
                            if (check && !check->isHidden()) {
                                linked = true;
                            } else if (!seen) {
                                seen = std::chrono::steady_clock::now();
                            } else if (std::chrono::steady_clock::now() - *seen > std::chrono::milliseconds(400)) {
                                tapped = true;
                                finger.down(screenCenterOf(*row));
                            }
                        } else {
                            seen.reset();
                        }
                    });
                    if (tapped || linked || std::chrono::steady_clock::now() >= end) break;
                    sleepFor(0.05);
                }
                if (!tapped && !linked)
                    return failStep(step, "no box row " + (step.argument.empty() ? std::string("at all")
                                                                                  : "\"" + step.argument + "\""));
                if (tapped) {
                    sleepFor(kFrame);
                    onMain([&] { finger.up(); });
                }
                const std::string said = !tapped                ? "the box links by itself: no tap"
                                         : step.argument.empty() ? "tapped the first box row"
                                                                 : "tapped the box row " + step.argument;
                std::printf("quendle: %s\n", said.c_str());
            } else if (v == "swipe") {
                Point from, to;
                onMain([&] {
                    const Size s = Screen::mainScreen()->bounds().size;
                    const Point c{s.width / 2, s.height / 2};
                    const double dx = s.width * 0.3, dy = s.height * 0.3;
                    const double sx = step.argument == "left" ? 1 : step.argument == "right" ? -1 : 0;
                    const double sy = step.argument == "up" ? 1 : step.argument == "down" ? -1 : 0;
                    from = Point{c.x + sx * dx, c.y + sy * dy};
                    to = Point{c.x - sx * dx, c.y - sy * dy};
                    finger.down(from);
                });
                constexpr int kMoves = 8;
                for (int i = 1; i <= kMoves; ++i) {
                    sleepFor(kFrame);
                    const double f = static_cast<double>(i) / kMoves;
                    onMain([&] { finger.move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}); });
                }
                onMain([&] { finger.up(); });
            } else if (v == "tap-at" || v == "two-finger-tap") {
                const auto points = pointsOf(step);
                if (offScreen(step, points)) return;
                onMain([&] { finger.down(points); });
                sleepFor(step.seconds);
                onMain([&] { finger.up(); });
            } else if (v == "drag") {
                const auto points = pointsOf(step);
                if (offScreen(step, points)) return;
                const Point from = points[0], to = points[1];
                onMain([&] { finger.down(from); });
                const int moves = std::max(2, static_cast<int>(step.seconds / kFrame));
                for (int i = 1; i <= moves; ++i) {
                    sleepFor(step.seconds / moves);
                    const double f = static_cast<double>(i) / moves;
                    onMain([&] { finger.move(Point{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}); });
                }
                sleepFor(kFrame);
                onMain([&] { finger.up(); });
            } else if (v == "pinch") {
                // Two fingers on a line through the middle, a fifth of the shorter side apart at the
                // narrow end and three fifths at the wide end.
                Point c;
                double narrow = 0, wide = 0;
                onMain([&] {
                    const Size s = Screen::mainScreen()->bounds().size;
                    c = Point{s.width / 2, s.height / 2};
                    narrow = std::min(s.width, s.height) * 0.1;
                    wide = std::min(s.width, s.height) * 0.3;
                });
                const bool out = step.argument == "out";
                auto at = [&](double f) {
                    const double half = out ? narrow + (wide - narrow) * f : wide - (wide - narrow) * f;
                    return std::vector<Point>{{c.x - half, c.y}, {c.x + half, c.y}};
                };
                onMain([&] { finger.down(at(0)); });
                constexpr int kMoves = 12;
                for (int i = 1; i <= kMoves; ++i) {
                    sleepFor(kFrame);
                    onMain([&] { finger.move(at(static_cast<double>(i) / kMoves)); });
                }
                sleepFor(kFrame);
                onMain([&] { finger.up(); });
            } else if (v == "hold") {
                onMain([&] {
                    const Size s = Screen::mainScreen()->bounds().size;
                    finger.down({s.width / 2, s.height / 2});
                });
                sleepFor(std::stod(step.argument));
                onMain([&] { finger.up(); });
            } else if (v == "type" || v == "return") {
                bool typed = false;
                onMain([&] {
                    auto window = Application::shared()->keyWindow();
                    auto responder = window ? window->firstResponder() : nullptr;
                    // An alert's text field edits in the alert's own window, which is not the key one.
                    const auto windows = Application::shared()->windows();
                    for (auto w = windows.rbegin(); !responder && w != windows.rend(); ++w)
                        responder = (*w)->firstResponder();
                    auto* input = responder ? responder->textInput() : nullptr;
                    if (v == "type") printTypeStep(step, input && input->isSecureTextEntry());
                    if (input) {
                        input->insertText(v == "type" ? step.argument : std::string("\n"));
                        typed = true;
                    }
                });
                if (!typed) return failStep(step, "nothing on the screen takes text");
            } else if (v == "wait") {
                sleepFor(std::stod(step.argument));
            } else if (v == "expect" || v == "wait-for") {
                const auto end = std::chrono::steady_clock::now() +
                                 std::chrono::duration<double>(v == "expect" ? 0.0 : kWaitForLimit);
                bool ok = false;
                for (;;) {
                    onMain([&] {
                        Application::shared()->layoutWindows();
                        ok = holds(step.argument, step.value, step.negated);
                    });
                    if (ok || std::chrono::steady_clock::now() >= end) break;
                    sleepFor(0.05);
                }
                if (!ok)
                    return failStep(step, std::string("expected ") + (step.negated ? "no " : "") + step.argument + " \"" +
                                              step.value + "\"");
            } else if (v == "background") {
                onMain([] { Application::shared()->enterBackground(); });
            } else if (v == "foreground") {
                onMain([] { Application::shared()->enterForeground(); });
            } else if (v == "expire-background") {
                onMain([] { Application::shared()->expireBackgroundTimeNow(); });
            } else if (v == "open-url") {
                bool handled = false;
                onMain([&] { handled = Application::shared()->handleOpenURL(step.argument, step.value); });
                std::printf("quendle: open-url %s from %s: %s\n", step.argument.c_str(),
                            step.value.empty() ? "(none)" : step.value.c_str(), handled ? "handled" : "not handled");
            } else if (v == "ssid") {
                host.setSSID(step.argument == "none" ? std::nullopt : std::optional<std::string>(step.argument));
            } else if (v == "volume") {
                if (!host.pressVolume || !host.pressVolume(step.argument == "up" ? 1 : -1))
                    std::printf("quendle: line %d: this build has no volume keys; step skipped\n", step.line);
            } else if (v == "shake") {
                if (!motionInstalled) {
                    platform::MotionSensors::setSource(motion);
                    motionInstalled = true;
                }
                for (int i = 0; i < 8; ++i) {
                    motion->setAcceleration({i % 2 ? -2.5 : 2.5, 0, -1});
                    sleepFor(0.1);
                }
                motion->setAcceleration({0, 0, -1});
            } else if (v == "screenshot") {
                onMain([&] {
                    const auto names = chain();
                    if (!writeNumberedScreenshot("step-" + (names.empty() ? std::string("empty") : names.back())))
                        std::printf("quendle: line %d: no --screenshot folder; step skipped\n", step.line);
                });
            } else if (v == "quit") {
                host.finish(0);
                return;
            }
            sleepFor(kFrame);
            onMain([] { checkScreen(); });
        }
        std::printf("quendle: script done\n");
        std::fflush(stdout);
    }).detach();
}

}  // namespace quendle::tool
