// The demo session: a phone screen (375x667 at scale 2) on the virtual clock, a window whose root
// is the demo's navigation stack, and a script played on it step by step.
//
// Script lines (one step each; "#" starts a comment line):
//     dump                   nothing: shows the screen as it is
//     tap "Text"             taps the one visible view that reads "Text"
//     tap Class "Text"       the same, among views of that class only (Button, BarButton, ...)
//     tap #identifier        taps the one visible view with that accessibility identifier
//     type some text         types into the first responder
//     delete [N]             deletes N characters backwards (1)
//     return                 presses the return key
//     wait SECONDS           lets the clock run
//     touches                a touch script (platform/ui/gestures/TouchScript.h) up to a line "end",
//     ... end                played from now in screen points
// After each step the demo prints "== <n> <line> (t=<seconds>)", what the screens reported and
// the tree of every visible window.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace uidemo {

// The script the demo plays when none is given.
extern const char* const kDefaultScript;

class DemoSession {
public:
    DemoSession();
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    // Plays the script, writing the steps to `out`. False (with `error` naming the line) when a
    // line cannot be read or a step cannot be done; the steps before it are written.
    bool play(const std::string& script, std::ostream& out, std::string* error);
    // The screen as it shows now, as a PNG file.
    bool writeScreenshot(const std::string& path, std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace uidemo
