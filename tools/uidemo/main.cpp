// uidemo: shows the headless UI toolkit at work. It plays a script on a navigation stack with a
// list, a text field, an alert and a gesture pad, printing what the screens report and the tree of
// every window after each step; `--screenshot FILE` writes the final screen as a PNG. `--uikit`
// tours the alert kit's containers instead, a screenshot of each in `--screenshots DIR`.
//
// Modes are entries of the table below: each has its flag, a line of help and a function that
// runs it with the common options. The demo is the default mode.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/uidemo/Demo.h"
#include "tools/uidemo/UIKitTour.h"

namespace {

struct Options {
    std::string scriptPath;      // --script FILE: a script instead of the built-in one
    std::string screenshotPath;  // --screenshot FILE
    std::string screenshotDir;   // --screenshots DIR (the kit's tour; default: the current folder)
};

int fail(const std::string& message) {
    std::fprintf(stderr, "uidemo: %s\n", message.c_str());
    return 1;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

int runDemo(const Options& options) {
    std::string script = uidemo::kDefaultScript;
    if (!options.scriptPath.empty() && !readFile(options.scriptPath, script))
        return fail("cannot read the script " + options.scriptPath);
    uidemo::DemoSession session;
    std::string error;
    bool ok = session.play(script, std::cout, &error);
    std::cout.flush();
    if (!ok) return fail(error);
    if (!options.screenshotPath.empty() && !session.writeScreenshot(options.screenshotPath, &error))
        return fail("screenshot: " + error);
    return 0;
}

int runUIKit(const Options& options) {
    uidemo::UIKitTourOptions tour;
    if (!options.screenshotDir.empty()) tour.screenshotDirectory = options.screenshotDir;
    std::string error;
    bool ok = uidemo::runUIKitTour(tour, std::cout, &error);
    std::cout.flush();
    return ok ? 0 : fail(error);
}

int printScript(const Options&) {
    std::fputs(uidemo::kDefaultScript, stdout);
    return 0;
}

struct Mode {
    const char* flag;  // empty: the default mode
    const char* help;
    int (*run)(const Options&);
};

const Mode kModes[] = {
    {"", "plays the script (the built-in one unless --script is given)", runDemo},
    {"--print-script", "prints the built-in script", printScript},
    {"--uikit", "tours the alert kit: alert, sheet, panel, prompt and HUD, a screenshot each", runUIKit},
};

void usage(FILE* out) {
    std::fprintf(out, "usage: uidemo [MODE] [--script FILE] [--screenshot FILE] [--screenshots DIR]\n");
    for (auto& m : kModes) std::fprintf(out, "  %-16s %s\n", *m.flag ? m.flag : "(no mode)", m.help);
    std::fprintf(out,
                 "  --script FILE    the script to play (see tools/uidemo/Demo.h for its lines)\n"
                 "  --screenshot FILE  writes the final screen as a PNG file\n"
                 "  --screenshots DIR  where --uikit writes uikit-NAME.png (default: the current folder)\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const Mode* mode = &kModes[0];
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--script") {
            if (!value(options.scriptPath)) return fail("--script needs a file");
        } else if (a == "--screenshot") {
            if (!value(options.screenshotPath)) return fail("--screenshot needs a file");
        } else if (a == "--screenshots") {
            if (!value(options.screenshotDir)) return fail("--screenshots needs a folder");
        } else {
            const Mode* chosen = nullptr;
            for (auto& m : kModes)
                if (*m.flag && a == m.flag) chosen = &m;
            if (!chosen || mode != &kModes[0]) {
                usage(stderr);
                return 2;
            }
            mode = chosen;
        }
    }
    return mode->run(options);
}
