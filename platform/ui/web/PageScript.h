// PageScript: the script engine of one loaded page, with the small page a script sees:
//   window (the global object), self, location (href, protocol, host, hostname, port, pathname,
//   search, hash, origin; assigning location or location.href, assign(), replace() and reload()
//   navigate), document.title (the page's <title>, assignable), document.domain (assignable to
//   the host or a parent domain of it, as a browser allows), document.location, document.URL,
//   navigator.userAgent, localStorage (the origin's PageStorage; null on pages without an origin
//   such as about: and data:), setTimeout/setInterval/clearTimeout/clearInterval (Timers on the
//   main run loop, so platform::Clock drives them), console.log/info/warn/error/debug (the
//   platform console), and the language's own JSON, encodeURIComponent and decodeURIComponent.
//   There is nothing that reaches the network: no XMLHttpRequest, no fetch, no images.
//
// Main thread only. Every evaluation runs protected: a thrown error or a syntax error ends that
// script only. The engine's memory comes from its own allocator, capped at `memoryCap` once the
// engine's heap is made (about 100 KiB); a script that allocates past it gets a RangeError and the
// page goes on. A cap too small to build the page stops the engine. Should the engine hit a fatal
// error, the page's engine is marked stopped (logged), its memory is given back, and later
// evaluations answer an error; the process goes on.
//
// Time: the page's scripts share one budget of the main thread's CPU time per turn of the main
// queue (`timeBudget`, by default pageScriptTimeBudget(); the time a localStorage write waits on
// the disk counts too): its scripts run at a load, the evaluations and the timer callbacks of one
// turn all draw on it, and the main queue's next turn gives it back whole. A script still running
// when the turn's budget is spent (a loop, a regular expression that backtracks without end, a
// built-in working through a long string or an array of any length, its completion value's
// toString) gets a RangeError "execution timeout" that no try/catch of the script can hold back;
// it ends with an error line on the console. A page that has run past its budget is stopped for
// good, with a console line: its engine ends, its timers are cleared, and later evaluations are
// refused (each with a console line). So the main queue waits for a page at most a budget, plus
// the tenth of one that a thrown value's text may take (a thrown value's toString runs under that
// time too; past it the value is named unreadable). The engine looks at the clock at its own pace;
// a timer of the thread's CPU time raises the signal SIGRTMIN+6 at the deadline so that it looks at
// once, however much one instruction or built-in call costs.
//
// Text: what crosses between the engine and C++ (titles, links, stored items, log lines, answers)
// is UTF-8; to scripts a character past U+FFFF is two UTF-16 units, as in a browser. location shows
// the host in lower case and leaves out the scheme's default port.
//
// Navigation: a script's navigation is not taken while scripts run. When the script (or timer
// callback) that asked for it has returned, the last navigation it asked for goes to `navigate`;
// the owner decides when to load it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui::web {

inline constexpr size_t kPageScriptMemoryCap = 16 * 1024 * 1024;
inline constexpr double kPageScriptTimeBudget = 5.0;  // seconds of CPU time

// The budget new page engines get, in seconds: the environment variable
// QUENDLE_PAGE_SCRIPT_BUDGET when set to a positive number, else kPageScriptTimeBudget, until a
// test or the application sets another (main thread).
double pageScriptTimeBudget();
void setPageScriptTimeBudget(double seconds);

struct PageNavigation {
    enum class Kind { Assign, Replace, Reload };
    Kind kind = Kind::Assign;
    std::string url;  // absolute (read against the page's link); the page's own link for Reload
};

class PageScript {
public:
    struct Options {
        std::string url;        // the page's link
        std::string title;      // the page's <title>
        std::string userAgent;
        size_t memoryCap = kPageScriptMemoryCap;
        double timeBudget = pageScriptTimeBudget();  // seconds of CPU time per turn of the main queue
        std::function<void(PageNavigation)> navigate;
    };
    struct Result {
        bool ok = false;
        std::string text;   // String(completion value); "" for undefined and null
        std::string error;  // the error's text when !ok
    };

    explicit PageScript(Options options);
    ~PageScript();
    PageScript(const PageScript&) = delete;
    PageScript& operator=(const PageScript&) = delete;

    // Runs `source` as global code. Errors are logged to the console as "page script error: ...".
    Result evaluate(std::string_view source);

    const std::string& url() const;
    const std::string& title() const;
    // Whether the engine is stopped: by a fatal error, or because the page ran past its budget.
    bool isStopped() const;
    bool ranPastBudget() const;
    size_t memoryInUse() const;
    size_t pendingTimers() const;

    struct Impl;  // opaque; public so that the engine's time-out hook can reach it

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::ui::web
