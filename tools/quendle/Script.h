// The program's script of user actions with expectations, one step a line ("#" starts a comment):
//
//     tap TEXT | tap #ID        taps the one visible view that reads TEXT (or has that identifier)
//     tap-box [NAME]            waits (at most 30 s) for the box list's row of NAME (any name: the
//                               first row) and taps it; a ticked row (the box used last, which the
//                               list links by itself) or pads already shown need no tap
//     swipe left|right|up|down  a quick stroke across the middle of the screen
//     hold [SECONDS]            a finger held in the middle of the screen (1 s)
//     type TEXT                 types into the first responder (into a secure field the line
//                               printed for the step shows only the text's length)
//     return                    the return key
//     wait SECONDS              lets the application run
//     wait-for [no] screen|alert|text|shown|log VALUE   waits (at most 20 s) until the expectation holds
//     expect [no] screen|alert|text|shown|log VALUE     fails at once when it does not hold
//     background | foreground   the application leaves the screen, or comes back
//     expire-background         the background time runs out now
//     open-url URL [from APP]   a link opened into the application by APP
//     ssid NAME | ssid none     the phone joins a Wi-Fi network, or leaves Wi-Fi
//     volume up|down            a hardware volume key (the system's output volume moves a step)
//     tap-at X Y                a finger taps the point (X, Y): points in the interface as it
//                               shows now (turned with a landscape page)
//     drag X1 Y1 X2 Y2 [S]      a finger goes down at the first point, moves to the second over S
//                               seconds (0.5) and lifts there
//     two-finger-tap X1 Y1 X2 Y2 [S]   two fingers land together on the two points, rest S seconds
//                               (a frame) and lift together
//     pinch in|out              two fingers around the middle of the screen move together (in) or
//                               apart (out)
//     shake                     the phone is shaken
//     screenshot                a numbered PNG of the screen (with --screenshot DIR)
//     quit                      the application terminates; the program ends with status 0
//
// A point is refused (exit status 2, with the line) when it is not a number or lies off the screen:
// when the script is read, off the screen either way round; when the step runs, off the screen as
// the interface shows it then.
//
// "screen X" holds when X is the class name of a controller the user sees (the chain from the
// window's root to the page in front, e.g. "TutorialViewController" or "SplashViewController");
// "alert X" when an alert shows the text X and has come to rest (its fade-in over: it takes taps);
// "text X" when a visible view reads X (or a label contains it); "shown X" when a visible label
// contains X and draws all of its text (none of it cut by the label's width or height, so X shows
// whole); "log X" once a console line has contained X since the script started. "no" turns an
// expectation round: "no alert X" holds once no alert shows X at all (also none fading out). Texts
// are read as a person reads them: the marks that isolate a name's direction inside a sentence
// (U+2066 to U+2069) show nothing and are not part of them.
//
// A tap that reaches no view that could take it (its screen is still sliding or fading in and holds
// its touches back, the touch lands on a window's bare ground, in another window, or on another
// view that covers the one meant) is reported on the console with its line; the script goes on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendle::tool {

struct ScriptStep {
    int line = 0;
    std::string verb;
    std::string argument;  // the rest of the line (first word for verbs with a kind)
    std::string value;     // expect / wait-for: the value; open-url: the source application
    bool negated = false;  // expect / wait-for: "no" before the kind
    std::vector<double> points;  // tap-at, drag, two-finger-tap: x y pairs, in points
    double seconds = 0;          // drag: how long the finger moves; two-finger-tap: how long held
};

// Reads a script; false with `error` ("line N: ...") when a line cannot be read.
bool parseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string* error);

// What the script needs of the program (all called on the script's own thread).
struct ScriptHost {
    // Sets the phone's Wi-Fi name (none: no Wi-Fi).
    std::function<void(std::optional<std::string> ssid)> setSSID;
    // A volume key: +1 up, -1 down. False when this build has no volume keys.
    std::function<bool(int direction)> pressVolume;
    // Ends the program: the application terminates (status 0), or an expectation failed (1).
    std::function<void(int status)> finish;
};

// Plays the steps on a thread of its own, each action on the main thread; returns at once.
void runScript(std::vector<ScriptStep> steps, ScriptHost host);

// --- The screen as the user sees it (main thread) ---

// The controllers the user sees, from the key window's root to the front: "A > B > C".
std::string visibleScreenChain();
// Whether `name` is one of them.
bool screenShows(const std::string& name);

// Reports each change of the visible chain (checked every 100 ms and after every step): prints
// "== screen N: <chain>" and, when asked, the window stack and view tree, and writes a numbered PNG
// into the screenshot folder when one is given.
void startScreenReports(bool printTree, std::string screenshotDirectory);
// Checks now (after a step).
void checkScreen();
// A numbered PNG of the screen now (the `screenshot` step); false when no folder was given.
bool writeNumberedScreenshot(const std::string& reason);
// The window stack and view tree, as --print-tree prints them.
std::string describeWindows();

}  // namespace quendle::tool
