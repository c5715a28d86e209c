/*
 * Gives server programs their start, their output and their end: it parses the command line and a
 * reply script, takes a key from the environment, prints lines and waits for a signal. Problems
 * with input go to stderr and come back as an empty optional or false, leaving the exit to the
 * caller. Two globals are shared: gStop, which the signal handler sets and waitForStopSignal
 * polls, and gPrintMutex, which printLine holds while it writes.
 */
#include "tools/common/ServerProgram.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "sdk/common/KeySettings.h"

namespace tools {

namespace {
// A volatile sig_atomic_t is a type that a signal handler may write, and the handler does nothing
// else. It is not reset, so a later wait returns at once.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
std::mutex gPrintMutex;
}  // namespace

std::optional<uint16_t> parsePort(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // "80x" leaves end at the x and is refused. Empty text needs its own check, since end then
    // points at the terminator as after a good number. A number too big for long comes back as
    // LONG_MAX and fails the range check.
    if (text.empty() || *end || n < 0 || n > 65535) {
        std::cerr << "bad port " << text << "\n";
        return std::nullopt;
    }
    return static_cast<uint16_t>(n);
}

std::optional<ServerOptions> parseServerOptions(int argc, char** argv, uint16_t defaultPort,
                                                const std::vector<std::string>& valueOptions,
                                                const std::vector<std::string>& flagOptions,
                                                const std::string& usage) {
    ServerOptions options;
    options.port = defaultPort;
    const std::set<std::string> values(valueOptions.begin(), valueOptions.end());
    const std::set<std::string> flags(flagOptions.begin(), flagOptions.end());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (flags.count(arg)) {
            options.flags.insert(arg);
            continue;
        }
        if (arg != "--port" && arg != "--script" && !values.count(arg)) {
            std::cerr << "usage: " << usage << "\n";
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::cerr << arg << " needs a value\n" << "usage: " << usage << "\n";
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, and the loop then skips
        // it. An option given twice keeps its last value.
        const std::string value = argv[++i];
        if (arg == "--port") {
            const auto port = parsePort(value);
            if (!port) return std::nullopt;
            options.port = *port;
        } else if (arg == "--script") {
            options.script = value;
        } else {
            options.values[arg] = value;
        }
    }
    return options;
}

bool readScript(const std::string& path, const std::function<bool(const std::string&)>& take) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t first = line.find_first_not_of(" \t");
        // Skipped lines still count, so the number in an error is the line's place in the file.
        // The line goes to take with its indentation.
        if (first == std::string::npos || line[first] == '#') continue;
        if (!take(line)) {
            std::cerr << path << ":" << number << ": cannot read \"" << line << "\"\n";
            return false;
        }
    }
    return true;
}

void printLine(const std::string& line) {
    // The lock covers the text, the newline and the flush, so lines from two threads cannot mix.
    std::lock_guard lock(gPrintMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<std::string> keyFromEnvironment(const char* variable, const std::string& fallback) {
    if (auto problem = sdkcommon::keySettingProblem(variable)) {
        std::cerr << "bad setting: " << *problem << "\n";
        return std::nullopt;
    }
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset and gives the fallback.
    return value && *value ? std::string(value) : fallback;
}

void waitForStopSignal() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Polled: the signal may be delivered to any of the servers' threads, which would not wake a
    // pause() here.
    while (!gStop) ::usleep(100 * 1000);
}

}  // namespace tools
