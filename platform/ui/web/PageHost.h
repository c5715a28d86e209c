// PageHost: the page process's side (docs/web-pages.md). It locks the process down, reads its one
// page's HTML, runs its scripts and timers in a PageScript, and talks to its page view over the
// socket it was given: the view starts every turn, the host answers each with TurnDone; a console
// line and a storage call go to the view during a turn (a storage call waits for the view's answer).
// One thread; the process exits when the view closes the socket.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace platform::ui::web {

struct PageProgramOptions {
    int fd = -1;              // the socket to the page view
    pid_t parent = 0;         // the application: the process ends with it
    long cpuSeconds = 0;      // the process's CPU time in all; 0 for no limit
    size_t addressSpace = 0;  // bytes; 0 for no limit (the sanitizers reserve terabytes)
};

// The options from the page program's command line: --fd N --parent PID --cpu-seconds N
// --address-space BYTES. Nullopt when they do not read.
std::optional<PageProgramOptions> pageProgramOptions(int argc, char** argv);

// Before any page byte is read: the process dies with its parent, keeps no descriptor but the
// standard three and the socket, may make no new one (RLIMIT_NOFILE), dumps no core, has its CPU
// time and address space limited, gains no privileges, and a seccomp filter refuses with EPERM
// every call that opens, creates or changes a file, makes a socket or a process, or signals
// another process. False (with a line on the standard error) when a step failed.
bool lockDownPageProcess(const PageProgramOptions& options);

// Serves the page over `fd` until the view closes it; the process's exit status.
int servePage(int fd);

// The page program's main.
int runPageProgram(int argc, char** argv);

}  // namespace platform::ui::web
