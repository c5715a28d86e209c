/*
 * Runs a text script against a simulated phone and writes out what each step led to. Building a
 * session resets the toolkit's shared state, sets up the screen and shows the demo's navigation
 * stack. play() then splits the script into commands, step() turns them into calls on the scripted
 * user or the touch driver, and play() prints the lines the screens logged and the view tree.
 * Screen, application and keyboard are shared by the whole process, so one session has to end
 * before the next begins.
 */
#include "tools/uidemo/Demo.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/gestures/TouchScript.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/ScriptedUser.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/TreeDump.h"
#include "tools/uidemo/DemoLog.h"
#include "tools/uidemo/Screens.h"

namespace uidemo {

using namespace platform::ui;
using namespace platform::ui::testing;

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// `"text"` at the start of `s` -> text; false when `s` is not one quoted text.
bool unquote(const std::string& s, std::string& text) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    text = s.substr(1, s.size() - 2);
    // An inner quote means more than one quoted text: "a" "b" strips to a" "b and is refused,
    // though text has already been overwritten.
    return text.find('"') == std::string::npos;
}

bool parseNumber(const std::string& s, double& value) {
    if (s.empty()) return false;
    char* end = nullptr;
    value = std::strtod(s.c_str(), &end);
    // The number must reach the end of the string, so 0.4 is read and 0.4s is refused.
    return end && *end == '\0';
}

// The view a tap argument names: #id, "text" or Class "text".
bool finderFor(const std::string& arg, std::optional<Finder>& finder) {
    std::string text;
    if (arg.size() > 1 && arg[0] == '#') {
        finder = byId(arg.substr(1));
        return true;
    }
    if (unquote(arg, text)) {
        finder = byText(text);
        return true;
    }
    // The first space ends the class name: TableViewCell "Gesture pad" gives cls TableViewCell and
    // text Gesture pad.
    size_t space = arg.find(' ');
    if (space == std::string::npos || !unquote(trim(arg.substr(space + 1)), text)) return false;
    std::string cls = arg.substr(0, space);
    // Captured by value, since the finder is used after these locals are gone.
    finder = byPredicate(cls + " \"" + text + "\"", [cls, text](const View& v) {
        return v.className() == cls && v.accessibilityLabel() == text;
    });
    return true;
}

}  // namespace

struct DemoSession::Impl {
    // Declared first so that it is destroyed last: the user and the driver are built on it.
    platform::testing::TestEnvironment env;
    DemoLog log;
    std::shared_ptr<Window> window;
    std::unique_ptr<ScriptedUser> user;
    std::unique_ptr<TouchDriver> driver;
    double start = 0;

    Impl() {
        resetToolkit();
        GestureArena::resetForTesting();
        Screen::mainScreen()->configure({375, 667}, 2);
        Application::shared()->launch(nullptr);
        user = std::make_unique<ScriptedUser>(env);
        driver = std::make_unique<TouchDriver>(env);
        window = Window::make();
        window->setAccessibilityIdentifier("main");
        window->setBackgroundColor(Color::whiteColor());
        window->setRootViewController(makeDemoStack(log));
        window->makeKeyAndVisible();
        user->flush();
        // Read after the first flush, so time spent on setting up does not count towards t.
        start = platform::Clock::uptime();
    }

    // Takes the session down while env and log still exist: the window lets go of its screens,
    // then runPending() runs what that left queued. The resets come last so that the next session
    // finds no leftovers.
    ~Impl() {
        Layer::cancelAllAnimationsEverywhere();
        driver.reset();
        if (window) window->setRootViewController(nullptr);
        window.reset();
        env.runPending();
        GestureArena::resetForTesting();
        resetToolkit();
    }

    static void resetToolkit() {
        Application::resetShared();
        Screen::mainScreen()->reset();
        Keyboard::reset();
        DeviceOrientationSensor::reset();
    }

    // Does one step; false with `error` set when it cannot be done.
    bool step(const std::string& command, const std::string& arg, const std::string& block, std::string& error) {
        // The comma expression stores the message and yields false, so dump with an argument fails
        // with its reason set.
        if (command == "dump") return arg.empty() || (error = "dump takes nothing", false);
        if (command == "tap") {
            std::optional<Finder> finder;
            if (!finderFor(arg, finder)) return error = "tap needs #id, \"text\" or Class \"text\"", false;
            auto result = user->tap(*finder);
            if (!result) error = result.message();
            return bool(result);
        }
        if (command == "type") {
            auto result = user->type(arg);
            if (!result) error = result.message();
            return bool(result);
        }
        if (command == "delete") {
            double n = 1;
            // A fraction fails the last test: 2.5 differs from int(2.5), which is 2. With no
            // argument n stays 1.
            if (!arg.empty() && (!parseNumber(arg, n) || n < 1 || n > 1000 || n != int(n)))
                return error = "delete takes a count from 1 to 1000", false;
            auto result = user->deleteBackward(int(n));
            if (!result) error = result.message();
            return bool(result);
        }
        if (command == "return") {
            auto result = user->pressReturn();
            if (!result) error = result.message();
            return bool(result);
        }
        if (command == "wait") {
            double seconds = 0;
            // Written as a negated range because strtod also reads nan, which fails both
            // comparisons and is thus refused.
            if (!parseNumber(arg, seconds) || !(seconds >= 0 && seconds <= 3600))
                return error = "wait takes seconds from 0 to 3600", false;
            user->step(seconds);
            return true;
        }
        if (command == "touches") {
            auto script = TouchScript::parse(block, &error);
            if (!script) return false;
            driver->play(*script);
            user->flush();
            return true;
        }
        error = "unknown step \"" + command + "\"";
        return false;
    }
};

DemoSession::DemoSession() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete; unique_ptr could not delete it from the header.
DemoSession::~DemoSession() = default;

// Step numbers restart with each call, while t keeps counting from the session's start and the
// screens stay as the last call left them.
bool DemoSession::play(const std::string& script, std::ostream& out, std::string* error) {
    std::istringstream in(script);
    std::string raw;
    int lineNumber = 0, stepNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find(' ');
        std::string command = line.substr(0, space);
        std::string arg = space == std::string::npos ? std::string{} : trim(line.substr(space + 1));
        std::string block, title = line;
        // Kept because reading a touch block moves lineNumber on; errors name the line the step
        // began on.
        int firstLine = lineNumber;
        if (command == "touches") {
            bool ended = false;
            while (std::getline(in, raw)) {
                ++lineNumber;
                if (trim(raw) == "end") {
                    ended = true;
                    break;
                }
                block += raw + "\n";
            }
            if (!ended) {
                if (error) *error = "line " + std::to_string(firstLine) + ": touches without an \"end\" line";
                return false;
            }
            if (!arg.empty()) {
                if (error) *error = "line " + std::to_string(firstLine) + ": touches takes nothing on its line";
                return false;
            }
        }
        std::string why;
        // A failed step still gets its heading and logged lines, then play() stops without a tree.
        bool ok = impl_->step(command, arg, block, why);
        double t = platform::Clock::uptime() - impl_->start;
        out << "== " << ++stepNumber << " " << title << " (t=" << std::fixed;
        out.precision(3);
        out << t << ")\n";
        out.unsetf(std::ios::fixed);
        for (auto& l : impl_->log.take()) out << "> " << l << "\n";
        if (!ok) {
            if (error) *error = "line " + std::to_string(firstLine) + ": " + why;
            return false;
        }
        out << dumpWindows() << "\n";
    }
    return true;
}

bool DemoSession::writeScreenshot(const std::string& path, std::string* error) {
    impl_->user->flush();
    return Screenshot::writeScreen(path, error);
}

}  // namespace uidemo
