// A program that a test runs: its standard output (and, when asked, its standard error) comes back
// through one pipe, and the test waits for lines by pattern. The program is killed when the object
// goes, so a failing test leaves nothing running. A wait for what the program does (a line, its
// end) is bounded only against a hang (kHangSeconds, the default); a shorter bound is for a wait
// that is meant to run out (nothing written within it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/HangBound.h"

extern char** environ;

namespace testsupport {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> environment;  // "NAME=value" entries added to the inherited ones
        bool inheritQuendleSettings = true;    // false: inherited QUENDLE_* variables are left out
        bool mergeStandardError = false;       // standard error into the same pipe
        // Standard input from a pipe the test holds open and never writes: a read of it waits.
        bool silentStandardInput = false;
    };

    ChildProcess(const std::string& path, std::vector<std::string> args)
        : ChildProcess(path, std::move(args), Options()) {}
    ChildProcess(const std::string& path, std::vector<std::string> args, Options options) {
        int out[2];
        if (pipe(out) != 0) return;
        int in[2] = {-1, -1};
        if (options.silentStandardInput && pipe2(in, O_CLOEXEC) != 0) in[0] = in[1] = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in[0] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (options.mergeStandardError) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = std::move(options.environment);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (options.inheritQuendleSettings || entry.rfind("QUENDLE_", 0) != 0) environment.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (in[0] >= 0) close(in[0]);
        input_ = in[1];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
        if (input_ >= 0) close(input_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return text_; }

    // Reads the output until it matches `pattern` or `seconds` pass (or the program closes it).
    bool waitForOutput(const std::regex& pattern, std::smatch* match = nullptr) {
        return waitForOutput(pattern, kHangSeconds, match);
    }
    bool waitForOutput(const std::regex& pattern, double seconds, std::smatch* match = nullptr) {
        std::smatch local;
        return readUntil([&] { return std::regex_search(text_, match ? *match : local, pattern); }, seconds);
    }

    // The same for the output from byte `from` on: what the program wrote after a line already seen.
    bool waitForOutputAfter(std::size_t from, const std::regex& pattern, double seconds = kHangSeconds) {
        return readUntil(
            [&] {
                return from <= text_.size() && std::regex_search(text_.cbegin() + static_cast<std::ptrdiff_t>(from),
                                                                 text_.cend(), pattern);
            },
            seconds);
    }

    // Signals the program and waits for it to end. Returns its exit code, 128 + the signal that
    // ended it, or -1 when it is still running after `seconds`. The output it wrote is read.
    int stop(int signal, double seconds = kHangSeconds) {
        if (pid_ > 0) kill(pid_, signal);
        return wait(seconds);
    }

    // Waits for the program to end by itself; the same results as stop.
    int wait(double seconds = kHangSeconds) {
        if (pid_ <= 0) return -1;
        const Deadline end = after(seconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                readWhatIsThere();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Even a wait that gives up at once takes in what is there: a program that wrote
                // more than the pipe holds ends only once it is read.
                readWhatIsThere();
                return -1;
            }
            // Reading meanwhile keeps a full pipe from holding the program; a process it started
            // may keep the pipe open after it ended, so the end is seen by its status, not the pipe.
            if (readWithin(static_cast<int>(std::min<long>(left.count(), 10))) == Read::closed) usleep(10'000);
        }
    }

private:
    using Deadline = std::chrono::steady_clock::time_point;
    static Deadline after(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Reads until `found` holds or `seconds` pass. Every call takes in what the pipe holds, even one
    // whose time a search of a long output used up before it could wait: otherwise a test that
    // looks for a line with short waits stops reading, the pipe fills, and the program is held in
    // its next write (its output then ends there, like a hang). Whatever is there is read before
    // each search, so a long output is searched once per batch rather than once per read.
    template <class Found>
    bool readUntil(Found found, double seconds) {
        const Deadline end = after(seconds);
        for (;;) {
            readWhatIsThere();
            if (found()) return true;
            if (!readSome(end)) {
                readWhatIsThere();
                return found();
            }
        }
    }

    // Appends what the program wrote; false once its output is closed or the deadline has passed.
    bool readSome(Deadline end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return left.count() > 0 && readWithin(static_cast<int>(left.count())) != Read::closed;
    }

    // Reads what the pipe holds now, without waiting. Once the program has ended, that is every
    // byte it wrote: its last lines (written just before its exit, after a short wait gave up).
    // A process it left behind may hold the pipe open and write on: what came later is not read.
    void readWhatIsThere() {
        int held = 0;
        if (output_ < 0 || ::ioctl(output_, FIONREAD, &held) != 0) return;
        for (const size_t until = text_.size() + static_cast<size_t>(held);
             text_.size() < until && readWithin(0, until - text_.size()) == Read::data;) {
        }
    }

    enum class Read { data, nothing, closed };
    Read readWithin(int milliseconds, size_t most = 4096) {
        if (output_ < 0) return Read::closed;
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, milliseconds) <= 0) return Read::nothing;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, std::min(sizeof buffer, most));
        if (n <= 0) return Read::closed;
        text_.append(buffer, static_cast<size_t>(n));
        return Read::data;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string text_;
};

}  // namespace testsupport
