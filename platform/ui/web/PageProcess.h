// PageProcess: one page process and its connection, on the application's side (docs/web-pages.md).
//
// `start` runs the page program with its limits and a socket pair to it. A thread of the
// connection's own does all the socket's reading and writing (the main thread only queues frames
// and takes what came): it answers the page's storage requests itself (PageStorage is safe from any
// thread), passes the page's console lines at a bounded rate (the rest counted and named in one
// line), watches each turn (the process's CPU time and the real time it takes) and ends the process
// when a turn runs past either allowance or the page sends a frame it cannot read. What the main
// thread is to hear waits in the inbox, in order; `wake` is called (on the connection's thread)
// whenever the inbox was empty and got a message, and the owner then takes the messages on the
// main thread.
//
// `end` ends the process at once (SIGKILL): nothing more is heard from it. Dropping the object ends
// it too. The process is reaped by the connection's thread, which then ends; the page process also
// dies with the application's main thread (its parent-death signal).
//
// Under the virtual clock a turn counts as work in flight until its answer is in the inbox, so that
// settling the clock waits for the page as it waits for a queue.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/web/PageProtocol.h"

namespace platform::ui::web {

class PageStorage;

// The page program: the environment variable QUENDLE_PAGE_PROGRAM or the path set here when given;
// else "quendle-page" beside the running executable; else the one the build made.
std::string pageProgramPath();
void setPageProgramPath(std::string path);  // "" goes back to the default

class PageProcess {
public:
    struct Options {
        std::string program;
        std::string address;           // the page's address without its query, for lines
        long cpuSeconds = 30;          // the process's CPU time in all (a hard limit of the kernel)
        size_t addressSpace = 0;       // bytes of address space; 0 for none
        double turnCPUAllowance = 5;   // CPU seconds one turn may use before the process is ended
        double turnRealAllowance = 30; // real seconds one turn may take before the process is ended
        std::shared_ptr<PageStorage> storage;  // the page's origin's store; null for none
        size_t consoleBurst = 100;     // console lines passed at once...
        double consolePerSecond = 10;  // ...and then this many a second (platform::Clock)
        std::function<void()> wake;
    };

    struct Incoming {
        enum class Kind { Console, TurnDone, Ended };
        Kind kind = Kind::Console;
        std::string line;                // Console: the line to log (a page's line, or the drop count)
        protocol::TurnDoneMessage turn;  // TurnDone
        // TurnDone: what the turn cost, in seconds: the CPU time the page's process used from the
        // turn's start to its answer and the time the application spent serving its storage calls
        // (the measure of its budget), or its real time where the process's CPU clock cannot be
        // read. Not real time: a busy machine that keeps the process waiting for a processor is
        // not the page's doing.
        double turnCost = 0;
        std::string reason;              // Ended: why, in words ("its process was killed by signal 9")
    };

    // Starts the page program; null with `error` set when it could not.
    static std::unique_ptr<PageProcess> start(Options options, std::string& error);
    ~PageProcess();
    PageProcess(const PageProcess&) = delete;
    PageProcess& operator=(const PageProcess&) = delete;

    // Sends a frame that starts a turn (main thread). The owner starts one turn at a time.
    void startTurn(std::string frame);
    bool turnInFlight() const;
    // Ends the process now; nothing more comes from it. Answers the line that names the console
    // lines dropped since the last one passed ("" when none were).
    std::string end();
    bool isEnded() const;
    pid_t pid() const;
    // The CPU time the process has used, all its threads (0 once it is gone).
    double cpuSeconds() const;

    // The next message for the main thread, if one came.
    std::optional<Incoming> take();
    // Waits in real time until a message is there (true) or `deadline` passes (false).
    bool waitForMessage(std::chrono::steady_clock::time_point deadline);

    struct Connection;

private:
    explicit PageProcess(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    std::shared_ptr<Connection> connection_;
};

}  // namespace platform::ui::web
