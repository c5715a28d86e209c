// What the program tests share: a folder of their own per test, child options that keep the
// developer's QUENDLE_* settings out of the programs, and the ports quendle-box prints when it
// binds them itself.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizer.h"

namespace testsupport {

// A path under the temporary folder named after `prefix`, this process and the running test.
inline std::filesystem::path programTestFolder(const std::string& prefix) {
    return std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Only `environment` reaches the child of the QUENDLE_* settings; its errors go with its output.
inline ChildProcess::Options quiet(std::vector<std::string> environment = {}) {
    ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    options.environment = std::move(environment);
    return options;
}

// A bound on a whole scripted run of a program (its --run-for, and the test's wait for it), given as
// what an ordinary build needs at the most: the script's `quit` ends the run, so the bound only
// stops a hang. A sanitizer makes the same run several times slower, so its builds get the bound as
// many times over as their test time-outs (ThreadSanitizer three times, AddressSanitizer twice).
inline double runBound(double seconds) {
    return seconds * (kSanitizer == Sanitizer::Thread ? 3 : kSanitizer == Sanitizer::Address ? 2 : 1);
}

// `runBound(seconds)` as a program's --run-for, and how long a test waits for such a run to end by
// itself (its bound and 10 s more).
inline std::string runForArgument(double seconds) { return std::to_string(runBound(seconds)); }
inline double runEndWait(double seconds) { return runBound(seconds) + 10; }

// Whether quendle ended by itself (its script's `quit`, a failed expectation, a signal), not at the
// end of its --run-for: a run cut short by its bound can end with status 0 too, its work undone.
inline ::testing::AssertionResult endedBeforeItsBound(const std::string& output) {
    if (output.find("quendle: stopped after ") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "quendle ran out of its --run-for before its script ended";
}

// The ports a quendle-box started with port 0 bound, as texts: [1] discovery, [2] heartbeat, [3]
// remote control, [4] control. Empty (and a test failure) when it printed none.
inline std::vector<std::string> waitForBoxPorts(ChildProcess& box) {
    std::smatch match;
    const bool found = box.waitForOutput(
        std::regex("discovery (\\d+) heartbeat (\\d+) remote control (\\d+) control (\\d+)"), &match);
    EXPECT_TRUE(found) << box.output();
    if (!found) return {};
    // Copied at once: the match points into output that grows as more is read.
    return {match[0].str(), match[1].str(), match[2].str(), match[3].str(), match[4].str()};
}

// The settings that send every Lumo service of quendle to one quendle-lumoserver at `lumoURL`.
inline std::vector<std::string> lumoServiceSettings(const std::string& lumoURL) {
    std::vector<std::string> settings;
    for (const char* base : {"CONNECT", "SHARE", "REPORT", "CGI", "CHECK", "STATIC", "PRESENCE", "ERROR", "UPLOAD",
                             "WEBSHARE", "CHECKPAGE"})
        settings.push_back(std::string("QUENDLE_LUMO_") + base + "_BASE=" + lumoURL);
    return settings;
}

// A program's output without the frames of the watchdog's thread dumps: on a slow machine they
// fill the output, and a failure report cut to its first part would show little else.
inline std::string withoutThreadDumps(const std::string& output) {
    static const std::regex frame("^\\d+ +\\S+ +\\t?0x[0-9a-f]+ .*$");
    std::string kept;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(from, end - from);
        if (!std::regex_match(line, frame)) kept += line + "\n";
        from = end + 1;
    }
    return kept;
}

}  // namespace testsupport
