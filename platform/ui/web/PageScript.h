// PageScript: the script engine of one loaded page, with the small page a script sees:
//   window (the global object), self, location (href, protocol, host, hostname, port, pathname,
//   search, hash, origin; assigning location or location.href, assign(), replace() and reload()
//   navigate), document.title (the page's <title>, assignable), document.domain (assignable to
//   the host or a parent domain of it, as a browser allows), document.location, document.URL,
//   navigator.userAgent, localStorage (the origin's store, through the host; null on pages without
//   an origin such as about: and data:), setTimeout/setInterval/clearTimeout/clearInterval (armed
//   and fired by the host, so that the application's clock drives them), console.log/info/warn/
//   error/debug (lines to the host), and the language's own JSON, encodeURIComponent and
//   decodeURIComponent. There is nothing that reaches the network: no XMLHttpRequest, no fetch, no
//   images.
//
// It runs in the page process (docs/web-pages.md), one thread. Every evaluation runs protected: a
// thrown error or a syntax error ends that script only. The engine's memory comes from its own
// allocator, capped at `memoryCap` once the engine's heap is made (about 100 KiB); a script that
// allocates past it gets a RangeError and the page goes on. A cap too small to build the page
// stops the engine. Should the engine hit a fatal error, the page's engine is marked stopped
// (logged), its memory is given back, and later evaluations answer an error.
//
// Time: the page's scripts share one budget of the thread's CPU time per turn (`timeBudget`; the
// host starts each turn with beginTurn(); the time the host spends serving a storage call counts
// too): its scripts run at a load, the evaluations and the timer callbacks of one turn
// all draw on it. A script still running when the turn's budget is spent (a loop, a regular
// expression that backtracks without end, a built-in working through a long string or an array of
// any length, its completion value's toString) gets a RangeError "execution timeout" that no
// try/catch of the script can hold back; it ends with an error line. A page that has run past its
// budget is stopped for good, with a line: its engine ends, its timers are cleared, and later
// evaluations are refused (each with a line). So a turn lasts at most a budget, plus the tenth of
// one that a thrown value's text may take (a thrown value's toString runs under that time too; past
// it the value is named unreadable). The engine looks at the clock at its own pace; a timer of the
// thread's CPU time raises the signal SIGRTMIN+6 at the deadline so that it looks at once, however
// much one instruction or built-in call costs.
//
// Text: what crosses between the engine and C++ (titles, links, stored items, log lines, answers)
// is UTF-8; to scripts a character past U+FFFF is two UTF-16 units, as in a browser. location shows
// the host in lower case and leaves out the scheme's default port. A title is kept to
// protocol::kMaxTitleBytes.
//
// Navigation: a script's navigation is not taken while scripts run. When the script (or timer
// callback) that asked for it has returned, the last navigation it asked for goes to `navigate`;
// the owner decides when to load it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/web/PageLimits.h"

namespace platform::ui::web {

// What the engine asks of whoever runs it (the page process; a test). Called on the engine's
// thread, from inside a script: a call may not run the page's scripts again.
class PageScriptHost {
public:
    virtual ~PageScriptHost() = default;
    virtual void log(const std::string& line) = 0;
    // The page's local storage (asked only when Options::hasStorage).
    virtual std::optional<std::string> storageItem(const std::string& key) = 0;
    virtual bool setStorageItem(const std::string& key, const std::string& value) = 0;  // false: past the quota
    virtual void removeStorageItem(const std::string& key) = 0;
    virtual void clearStorage() = 0;
    virtual std::optional<std::string> storageKey(size_t index) = 0;
    virtual size_t storageLength() = 0;
    // A timer of the page: due `seconds` from now (every `seconds` when it repeats; at least
    // kMinTimerInterval then). The host calls PageScript::fireTimers when it is due, until it is
    // cleared; a one-shot timer is cleared by its firing.
    virtual void armTimer(int id, double seconds, bool repeats) = 0;
    virtual void clearTimer(int id) = 0;
    // The time the host's side has spent serving the page's storage calls so far, counted against
    // the page's budget; below 0 when it cannot tell (then the time the calls wait counts).
    virtual double servedSeconds() const { return -1; }
};

// Browsers clamp repeating timers so that a page cannot spin its timers without end.
inline constexpr double kMinTimerInterval = 0.004;
inline constexpr size_t kMaxPageTimers = 1000;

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
        double timeBudget = pageScriptTimeBudget();  // seconds of CPU time per turn
        PageScriptHost* host = nullptr;              // outlives the engine; required
        bool hasStorage = false;                     // the page has an origin's local storage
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

    // Runs `source` as global code. Errors are logged as "page script error: ...".
    Result evaluate(std::string_view source);
    // Runs the callbacks of the page's timers that are due, in order, as one turn's work.
    void fireTimers(const std::vector<int>& ids);
    // A new turn: the budget is whole again.
    void beginTurn();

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
