// What the simulated server programs share: their command line (--port N, --script FILE and
// options of their own), reading a reply script line by line, printing whole lines from any
// thread, the key settings they take from the environment, and running until SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

struct ServerOptions {
    uint16_t port = 0;
    std::string script;
    std::map<std::string, std::string> values;  // the program's own options given, by name ("--key")
    std::set<std::string> flags;                // its own flags given
};

// A port: a whole number from 0 to 65535; prints "bad port TEXT" and gives nothing otherwise.
std::optional<uint16_t> parsePort(const std::string& text);

// Reads `--port N` (else `defaultPort`), `--script FILE`, each of `valueOptions` with its value
// and each of `flagOptions`. For anything else, or an option without its value, prints `usage`
// (or what is wrong) on stderr and gives nothing: the program exits with status 2.
std::optional<ServerOptions> parseServerOptions(int argc, char** argv, uint16_t defaultPort,
                                                const std::vector<std::string>& valueOptions,
                                                const std::vector<std::string>& flagOptions,
                                                const std::string& usage);

// Hands each line of the script that is neither blank nor a comment ('#') to `take`, which answers
// false for a line it cannot read. False, with "cannot read FILE" or "FILE:N: cannot read "LINE""
// on stderr, when the file or a line cannot be read.
bool readScript(const std::string& path, const std::function<bool(const std::string&)>& take);

// Prints one line whole on stdout and flushes it (lines come from several threads).
void printLine(const std::string& line);

// The key in the environment variable `variable` when it is set, else `fallback`. A key set there
// must be 8 printable ASCII characters: otherwise the problem (naming the variable) goes to stderr
// and nothing is given.
std::optional<std::string> keyFromEnvironment(const char* variable, const std::string& fallback);

// Blocks until the process gets SIGINT or SIGTERM.
void waitForStopSignal();

}  // namespace tools
