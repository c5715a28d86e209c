#include "platform/ui/web/PageScript.h"

#include <duktape.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/net/Url.h"
#include "platform/text/Unicode.h"
#include "platform/ui/web/PageLinks.h"
#include "platform/ui/web/PageProtocol.h"
#include "platform/ui/web/PageStorage.h"

// The engine throws its script errors with longjmp through the native functions below. So a native
// function never holds a C++ object with a destructor across an engine call that may throw: C++
// work happens in helpers (or full expressions) that are finished before the next engine call.

namespace platform::ui::web {

namespace {

// Native work between two readings of the clock while a script runs (a unit is about one property
// access or regular expression step: some tens of nanoseconds).
constexpr unsigned long kNativeStepsPerCheck = 1UL << 16;
// The share of the budget a thrown value's text may take to be read, after its script.
constexpr double kConversionShare = 0.1;
constexpr const char* kUnreadableValue = "a thrown value whose text cannot be read";

constexpr double kMaxDelayMilliseconds = 2147483647.0;

// The engine keeps strings in its own form: a character past U+FFFF is two surrogates of three
// bytes each, which is what the language sees (a length of 2). Text enters as UTF-8 with such
// characters split into their surrogates, and leaves with surrogate pairs joined again (a lone
// surrogate leaves as U+FFFD), so that titles, links, log lines and stored items stay UTF-8 and a
// character read back from the store equals the script's own literal of it.

// Writes the engine's form of `utf8` to `out` (when not null) and answers its length.
size_t engineForm(std::string_view utf8, char* out) {
    size_t n = 0;
    const auto put = [&](char32_t unit) {
        char bytes[3];
        size_t count = 1;
        if (unit < 0x80) {
            bytes[0] = static_cast<char>(unit);
        } else if (unit < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<char>(0x80 | (unit & 0x3F));
            count = 2;
        } else {
            bytes[0] = static_cast<char>(0xE0 | (unit >> 12));
            bytes[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (unit & 0x3F));
            count = 3;
        }
        if (out) std::memcpy(out + n, bytes, count);
        n += count;
    };
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUTF8(utf8, i);
        if (cp < 0x10000) {
            put(cp);
        } else {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return n;
}

// Pushes UTF-8 text as an engine string. Holds no C++ object across the engine calls, which may
// throw.
void pushText(duk_context* ctx, std::string_view utf8) {
    const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
    if (plain) {
        duk_push_lstring(ctx, utf8.data(), utf8.size());
        return;
    }
    const size_t size = engineForm(utf8, nullptr);
    engineForm(utf8, static_cast<char*>(duk_push_fixed_buffer(ctx, size)));
    duk_buffer_to_string(ctx, -1);
}

// The UTF-8 text of an engine string's bytes.
std::string pageText(const char* text, size_t length) {
    const std::string_view engine(text, length);
    if (engine.find('\xED') == std::string_view::npos) return std::string(engine);  // no surrogates
    std::u16string units;
    units.reserve(length);
    for (size_t i = 0; i < engine.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(engine[k]); };
        if (byte(i) == 0xED && i + 2 < engine.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF && byte(i + 2) >= 0x80 &&
            byte(i + 2) <= 0xBF) {
            units.push_back(static_cast<char16_t>(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)));
            i += 3;
            continue;
        }
        const char32_t cp = decodeUTF8(engine, i);
        if (cp < 0x10000) {
            units.push_back(static_cast<char16_t>(cp));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return utf16ToUTF8(units);
}

// A native function's argument as UTF-8 text. The engine coerces it (which may throw) before any
// C++ string exists.
std::string argText(duk_context* ctx, duk_idx_t index) {
    duk_size_t length = 0;
    const char* text = duk_to_lstring(ctx, index, &length);
    return pageText(text, length);
}

// Every block the engine allocates carries this header: its size for the cap, and a link so that
// a stopped engine's memory can be given back without asking the engine.
struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    size_t size;
};

// The page the scripts see, built in the language itself over a few native functions (`n`),
// which stay private to this closure.
constexpr const char* kPrelude = R"JS((function (g, n) {
    'use strict';
    var names = ['href', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];
    var location = {};
    names.forEach(function (name, i) {
        Object.defineProperty(location, name, {
            enumerable: true,
            get: function () { return n.parts()[i]; },
            set: name === 'href' ? function (v) { n.navigate(0, String(v)); } : function () {}
        });
    });
    location.assign = function (url) { n.navigate(0, String(url)); };
    location.replace = function (url) { n.navigate(1, String(url)); };
    location.reload = function () { n.navigate(2, ''); };
    location.toString = function () { return n.parts()[0]; };
    var locationProperty = {
        enumerable: true,
        get: function () { return location; },
        set: function (v) { n.navigate(0, String(v)); }
    };
    Object.defineProperty(g, 'location', locationProperty);
    g.window = g;
    g.self = g;
    var document = {};
    Object.defineProperty(document, 'title', {
        enumerable: true, get: function () { return n.title(); }, set: function (v) { n.setTitle(String(v)); }
    });
    Object.defineProperty(document, 'domain', {
        enumerable: true, get: function () { return n.domain(); }, set: function (v) { n.setDomain(String(v)); }
    });
    Object.defineProperty(document, 'location', locationProperty);
    Object.defineProperty(document, 'URL', { enumerable: true, get: function () { return n.parts()[0]; } });
    g.document = document;
    g.navigator = Object.freeze({ userAgent: n.userAgent });
    var storage = null;
    if (n.hasStorage) {
        var methods = ({
            getItem: function (key) { return n.getItem(String(key)); },
            setItem: function (key, value) { n.setItem(String(key), String(value)); },
            removeItem: function (key) { n.removeItem(String(key)); },
            clear: function () { n.clear(); },
            key: function (index) { return n.key(Number(index)); }
        });
        // The methods stay as they are (writes to their names are dropped). Items read and written as properties too (localStorage.k = 'v'), as pages do.
        var isItem = function (key) { return typeof key === 'string' && !(key in methods) && key !== 'length'; };
        storage = new Proxy(methods, {
            get: function (target, key) {
                if (key === 'length') return n.length();
                if (!isItem(key)) return target[key];
                var value = n.getItem(key);
                return value === null ? undefined : value;
            },
            set: function (target, key, value) {
                if (isItem(key)) n.setItem(key, String(value));
                return true;
            },
            has: function (target, key) { return !isItem(key) ? key in target : n.getItem(key) !== null; },
            deleteProperty: function (target, key) {
                if (isItem(key)) n.removeItem(key);
                return true;
            }
        });
    }
    Object.defineProperty(g, 'localStorage', { enumerable: true, value: storage });
    var timers = {};
    function timer(repeats) {
        return function (callback, delay) {
            var id = n.addTimer(Number(delay) || 0, repeats);
            timers[id] = { callback: callback, args: Array.prototype.slice.call(arguments, 2) };
            return id;
        };
    }
    g.setTimeout = timer(false);
    g.setInterval = timer(true);
    g.clearTimeout = g.clearInterval = function (id) {
        id = Number(id);
        delete timers[id];
        n.clearTimer(id);
    };
    function line(args) { return Array.prototype.map.call(args, function (a) { return String(a); }).join(' '); }
    var log = function () { n.log(line(arguments)); };
    g.console = { log: log, info: log, warn: log, error: log, debug: log };
    delete g.Duktape;
    // The timers' dispatcher, called by the engine's owner.
    return function (id, repeats) {
        var t = timers[id];
        if (!t) return;
        if (!repeats) delete timers[id];
        if (typeof t.callback === 'function') t.callback.apply(g, t.args);
        else (0, eval)(String(t.callback));
    };
}))JS";

}  // namespace

namespace {

// The calling thread's CPU time: a script's budget is what it spends, not how long the machine
// took to give it.
double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The monotonic clock: what the thread waits for (the disk) is not CPU time.
double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time-out signal. The engine looks at the clock only now and then (every so many
// instructions, property accesses, bytes compared), and one instruction or native call may cost a
// great deal (a character looked up far into a long string, a long comparison): so a timer of the
// thread's CPU time raises this signal at the deadline, and every millisecond after it, and its
// handler makes the engine's next instruction and next native step look at the clock.
int scriptTimerSignal() { return SIGRTMIN + 6; }
constexpr long kTimerRepeatNanoseconds = 1000000;

// The engine running on this thread now; the signal's handler hastens its checks.
thread_local PageScript::Impl* tRunning = nullptr;
void onScriptTimerSignal(int);

// The calling thread's CPU-time timer that raises the signal; none when one cannot be made (the
// engine then looks at the clock only at its own checks).
class ScriptTimer {
public:
    static ScriptTimer& forThisThread() {
        thread_local ScriptTimer timer;
        return timer;
    }
    ~ScriptTimer() {
        if (made_) timer_delete(id_);
    }
    bool made() const { return made_; }
    // Raises the signal once the thread's CPU time reaches `cpuSeconds`, then every millisecond.
    void arm(double cpuSeconds) {
        if (!made_) return;
        itimerspec spec{};
        const double whole = std::floor(std::max(cpuSeconds, 0.0));
        spec.it_value.tv_sec = static_cast<time_t>(whole);
        spec.it_value.tv_nsec = std::min(999999999L, static_cast<long>((cpuSeconds - whole) * 1e9));
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;  // 0 would disarm
        spec.it_interval.tv_nsec = kTimerRepeatNanoseconds;
        timer_settime(id_, TIMER_ABSTIME, &spec, nullptr);
    }
    void disarm() {
        if (!made_) return;
        itimerspec spec{};
        timer_settime(id_, 0, &spec, nullptr);
    }

private:
    ScriptTimer() {
        static const bool handled = [] {
            struct sigaction action {};
            action.sa_handler = onScriptTimerSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            return sigaction(scriptTimerSignal(), &action, nullptr) == 0;
        }();
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = scriptTimerSignal();
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));  // this C library names no field for it
        made_ = handled && timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &id_) == 0;
    }
    timer_t id_{};
    bool made_ = false;
};

}  // namespace

struct PageScript::Impl : std::enable_shared_from_this<Impl> {
    Options options;
    // Time. The page's scripts share one budget per turn: what one entry into the engine (a page's
    // script, an evaluation, a timer callback) uses is taken from what the turn has left, and the
    // host's next turn gives the whole budget back (beginTurn). The running
    // entry's deadline: once it has passed, the engine's hook keeps answering so until the script
    // has left the engine (the engine throws again at every catch point on the way out).
    bool budgetArmed = false;
    bool budgetSpent = false;
    double budgetDeadline = 0;
    double entryStart = 0;
    double entryBlocked = 0;        // seconds the entry waited on the disk
    double turnSpent = 0;           // CPU seconds this turn's entries used
    bool pastBudget = false;        // the page ran past its budget: its scripts are stopped
    // Native work until the clock is read again (the time-out signal sets it to 0).
    std::atomic<unsigned long> stepsLeft{kNativeStepsPerCheck};
    duk_context* ctx = nullptr;
    size_t used = 0;
    Block blocks{&blocks, &blocks, 0};  // the ring of live blocks
    bool stopped = false;
    bool running = false;
    // The engine cannot survive running short while it makes its heap (it recurses on the error
    // it cannot allocate), so the cap applies from the first allocation after that.
    bool capped = false;
    std::jmp_buf* jump = nullptr;
    std::string title, domain;
    std::array<std::string, 9> parts;  // href .. origin, as location shows them
    std::optional<PageNavigation> navigation;
    std::map<int, bool> timers;  // the page's live timers: whether each repeats
    std::optional<std::string> answer;  // the host's storage answer on its way into the engine
    int nextTimer = 1;

    explicit Impl(Options o) : options(std::move(o)) {
        title = protocol::cutText(options.title, protocol::kMaxTitleBytes);
        readParts(originOf(options.url));
    }

    void log(const std::string& line) const { options.host->log(line); }

    ~Impl() { stop(); }

    void readParts(const std::optional<std::string>& origin) {
        parts[0] = options.url;
        auto url = Url::parse(options.url);
        if (!url) return;
        parts[1] = url->scheme() + ":";
        parts[3] = url->host();  // an IPv6 host keeps its brackets, as browsers show it
        parts[4] = url->port() ? std::to_string(*url->port()) : "";
        if (origin && url->hasAuthority()) {
            // As the origin writes them: the host in lower case, the scheme's default port left out.
            std::transform(parts[3].begin(), parts[3].end(), parts[3].begin(), [](unsigned char c) { return std::tolower(c); });
            const std::string_view hostAndPort = std::string_view(*origin).substr(parts[1].size() + 2);
            parts[4] = hostAndPort.size() > parts[3].size() ? std::string(hostAndPort.substr(parts[3].size() + 1)) : "";
        }
        parts[2] = parts[4].empty() ? parts[3] : parts[3] + ":" + parts[4];
        parts[5] = url->path().empty() && url->hasAuthority() ? "/" : url->path();
        parts[6] = url->query() && !url->query()->empty() ? "?" + *url->query() : "";
        parts[7] = url->fragment() && !url->fragment()->empty() ? "#" + *url->fragment() : "";
        parts[8] = origin.value_or("null");
        domain = parts[3];
    }

    void link(Block* b) {
        b->next = blocks.next;
        b->prev = &blocks;
        blocks.next->prev = b;
        blocks.next = b;
        used += b->size;
    }
    void unlink(Block* b) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
        used -= b->size;
    }
    void release(Block* b) {
        unlink(b);
        std::free(b);
    }

    static void* allocate(void* udata, duk_size_t size) {
        auto* self = static_cast<Impl*>(udata);
        if (self->capped && (size > self->options.memoryCap || self->used + size > self->options.memoryCap))
            return nullptr;
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!b) return nullptr;
        b->size = size;
        self->link(b);
        return b + 1;
    }
    static void* reallocate(void* udata, void* ptr, duk_size_t size) {
        auto* self = static_cast<Impl*>(udata);
        if (!ptr) return allocate(udata, size);
        Block* b = static_cast<Block*>(ptr) - 1;
        if (size == 0) {
            self->release(b);
            return nullptr;
        }
        if (self->capped && size > b->size &&
            (size > self->options.memoryCap || self->used - b->size + size > self->options.memoryCap))
            return nullptr;
        self->unlink(b);
        auto* moved = static_cast<Block*>(std::realloc(b, sizeof(Block) + size));
        if (!moved) {
            self->link(b);
            return nullptr;
        }
        moved->size = size;
        self->link(moved);
        return moved + 1;
    }
    static void deallocate(void* udata, void* ptr) {
        if (ptr) static_cast<Impl*>(udata)->release(static_cast<Block*>(ptr) - 1);
    }
    [[noreturn]] static void fatal(void* udata, const char* message) {
        auto* self = static_cast<Impl*>(udata);
        self->stopped = true;
        self->log(std::string("page script engine stopped: ") + (message ? message : "fatal error"));
        if (self->jump) std::longjmp(*self->jump, 1);
        std::abort();  // not reached: every entry into the engine is guarded
    }

    static Impl& of(duk_context* ctx) {
        duk_memory_functions functions;
        duk_get_memory_functions(ctx, &functions);
        return *static_cast<Impl*>(functions.udata);
    }

    // Runs `body` as one entry into the engine, with the fatal handler's way back armed and the
    // turn's budget taken. False when the engine stopped, or the page had no budget left for it
    // (then `body` does not run).
    bool guarded(void (*body)(Impl&, void*), void* arg) {
        if (stopped) return false;
        if (!enterTurn()) {
            stopPastBudget();
            return false;
        }
        std::jmp_buf here;
        std::jmp_buf* volatile outer = jump;
        jump = &here;
        running = true;
        // The signal's handler hastens this engine's checks while it runs.
        Impl* const outerRunning = tRunning;
        tRunning = this;
        armTimer();
        if (setjmp(here) == 0) body(*this, arg);
        ScriptTimer::forThisThread().disarm();
        tRunning = outerRunning;
        if (outerRunning) outerRunning->armTimer();
        leaveTurn();
        jump = outer;
        running = false;
        if (stopped) stop();
        else if (pastBudget) stopPastBudget();
        return !stopped;
    }

    // Arms the deadline of an entry with what the turn has left; false when nothing is left.
    bool enterTurn() {
        if (pastBudget || turnSpent >= options.timeBudget) return false;
        entryStart = threadCPUSeconds();
        entryBlocked = 0;
        budgetDeadline = entryStart + (options.timeBudget - turnSpent);
        budgetSpent = false;
        budgetArmed = true;
        return true;
    }
    void leaveTurn() {
        const bool spent = budgetArmed && budgetSpent;
        budgetArmed = false;
        turnSpent += threadCPUSeconds() - entryStart + entryBlocked;
        if (spent || turnSpent >= options.timeBudget) pastBudget = true;
    }
    // After a protected call has returned (nothing of the page's script is left running): a short
    // time of its own for reading a thrown value's text, which may run the page's code (its
    // toString, a getter). An entry that ran out of its budget still gets its error's text.
    void armConversion() {
        budgetSpent = false;
        budgetDeadline = threadCPUSeconds() + entryBlocked + options.timeBudget * kConversionShare;
        armTimer();
    }
    // The deadline in the thread's CPU time (what the entry waited counts against it).
    void armTimer() { ScriptTimer::forThisThread().arm(budgetDeadline - entryBlocked); }
    bool timedOut() {
        if (budgetArmed && !budgetSpent && threadCPUSeconds() + entryBlocked >= budgetDeadline) budgetSpent = true;
        return budgetArmed && budgetSpent;
    }
    // Runs a native's costly work (a storage call or a line handed to the host): the time up is
    // checked before and after it, since the engine's own checks count instructions and property
    // accesses, not what one native call costs; and the time the host spent serving the call (the
    // disk behind a storage write) counts as spent too, or, for a host that cannot tell, the time
    // the thread waited. Else a page that writes in a loop would make its host work for many times
    // its budget. Throws the time-out: `work`
    // keeps no C++ object alive past its return.
    template <typename Work>
    static bool blocking(duk_context* ctx, Work&& work) {
        Impl& self = of(ctx);
        self.throwIfTimedOut(ctx);
        const double served = self.options.host->servedSeconds();
        const double wallStart = wallSeconds(), cpuStart = threadCPUSeconds();
        const bool done = work();
        if (served >= 0)
            self.entryBlocked += std::max(0.0, self.options.host->servedSeconds() - served);
        else
            self.entryBlocked += std::max(0.0, (wallSeconds() - wallStart) - (threadCPUSeconds() - cpuStart));
        self.armTimer();
        self.throwIfTimedOut(ctx);
        return done;
    }
    void throwIfTimedOut(duk_context* c) {
        if (timedOut()) (void)duk_error(c, DUK_ERR_RANGE_ERROR, "execution timeout");
    }
    bool nativeStep(unsigned long cost) {
        const unsigned long left = stepsLeft.load(std::memory_order_relaxed);
        if (left > cost) {
            stepsLeft.store(left - cost, std::memory_order_relaxed);
            return false;
        }
        stepsLeft.store(kNativeStepsPerCheck, std::memory_order_relaxed);
        return timedOut();
    }

    // The page ran past its budget: its engine ends (its timers with it), and later scripts and
    // evaluations are refused.
    void stopPastBudget() {
        pastBudget = true;
        navigation.reset();  // a stopped page goes nowhere
        if (stopped) return;
        char budget[32];
        std::snprintf(budget, sizeof budget, "%g", options.timeBudget);
        log("page script: " + pageAddress() + " ran past its budget of " + budget +
            " s of CPU time; its scripts are stopped and its timers cleared");
        stop();
    }
    // The page's link without its query and fragment (they may carry a token).
    std::string pageAddress() const { return options.url.substr(0, options.url.find_first_of("?#")); }

    // Ends the engine for good. After a fatal error its state cannot be trusted: the memory is
    // given back without asking it.
    void stop() {
        for (const auto& [id, repeats] : timers) options.host->clearTimer(id);
        timers.clear();
        if (ctx && !stopped) duk_destroy_heap(ctx);
        ctx = nullptr;
        stopped = true;
        while (blocks.next != &blocks) release(blocks.next);
    }

    // The navigation the finished script asked for goes to the owner, as the last thing done.
    void deliverNavigation() {
        if (!navigation || !options.navigate) return;
        PageNavigation next = std::move(*navigation);
        navigation.reset();
        auto navigate = options.navigate;
        navigate(std::move(next));
    }

    bool setDomain(std::string_view value) {
        std::string wanted(value);
        std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string host = parts[3];
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        if (host.empty() || wanted.empty()) return false;
        // An address has no parent domain: "0.1" is no domain of 127.0.0.1.
        const bool address = host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos;
        const bool parent = !address && host.size() > wanted.size() && host.ends_with("." + wanted) &&
                            wanted.find('.') != std::string::npos;
        if (wanted != host && !parent) return false;
        domain = wanted;
        return true;
    }

    void navigate(int kind, std::string_view target) {
        PageNavigation next;
        next.kind = kind == 2 ? PageNavigation::Kind::Reload : kind == 1 ? PageNavigation::Kind::Replace
                                                                         : PageNavigation::Kind::Assign;
        next.url = next.kind == PageNavigation::Kind::Reload ? options.url : resolveURL(options.url, target);
        navigation = std::move(next);
    }

    int addTimer(double milliseconds, bool repeats) {
        if (timers.size() >= kMaxPageTimers) return 0;
        if (!std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > kMaxDelayMilliseconds) milliseconds = 0;
        double seconds = milliseconds / 1000.0;
        if (repeats) seconds = std::max(seconds, kMinTimerInterval);
        const int id = nextTimer++;
        timers[id] = repeats;
        options.host->armTimer(id, seconds, repeats);
        return id;
    }

    void clearTimer(int id) {
        if (timers.erase(id) == 0) return;
        options.host->clearTimer(id);
    }

    void fire(int id) {
        auto keep = shared_from_this();
        auto it = timers.find(id);
        if (it == timers.end()) return;
        struct Job {
            int id;
            bool repeats;
        } job{id, it->second};
        if (!job.repeats) timers.erase(it);  // its firing clears it: the host knows
        if (running || !ctx) return;
        guarded(
            [](Impl& self, void* arg) {
                // Everything that may throw runs in a safe call: a memory shortage while the call
                // is set up is an error of this timer only.
                const auto call = [](duk_context* ctx, void* udata) -> duk_ret_t {
                    auto* j = static_cast<Job*>(udata);
                    duk_push_global_stash(ctx);
                    duk_get_prop_string(ctx, -1, "fire");
                    duk_push_int(ctx, j->id);
                    duk_push_boolean(ctx, j->repeats);
                    duk_call(ctx, 2);
                    return 0;
                };
                const bool ok = duk_safe_call(self.ctx, call, arg, 0, 1) == DUK_EXEC_SUCCESS;
                if (!ok) self.logError(self.thrownText(-1));
                duk_pop(self.ctx);
            },
            &job);
        deliverNavigation();
    }

    // The text of the thrown value at `index`, read in a safe call under a short time of its own;
    // a value whose text cannot be read (its toString throws or does not end) is named so.
    std::string thrownText(duk_idx_t index) {
        const bool ranOut = budgetSpent;
        armConversion();
        duk_dup(ctx, index);
        const auto toText = [](duk_context* c, void*) -> duk_ret_t {
            duk_to_string(c, -1);
            return 1;
        };
        std::string text = kUnreadableValue;
        if (duk_safe_call(ctx, toText, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
            duk_size_t length = 0;
            const char* engine = duk_get_lstring(ctx, -1, &length);
            if (engine) text = pageText(engine, length);
        }
        duk_pop(ctx);
        budgetSpent = budgetSpent || ranOut;
        return text;
    }

    void logError(const std::string& text) {
        std::string line = "page script error: " + text;
        if (budgetSpent) {
            char budget[32];
            std::snprintf(budget, sizeof budget, "%g", options.timeBudget);
            line += std::string(" (the script ran past its budget of ") + budget + " s of CPU time)";
        }
        log(line);
    }

    // Natives -----------------------------------------------------------------------------------

    static duk_ret_t nParts(duk_context* ctx) {
        Impl& self = of(ctx);
        duk_idx_t array = duk_push_array(ctx);
        for (duk_uarridx_t i = 0; i < self.parts.size(); ++i) {
            pushText(ctx, self.parts[i]);
            duk_put_prop_index(ctx, array, i);
        }
        return 1;
    }
    static duk_ret_t nNavigate(duk_context* ctx) {
        const int kind = duk_to_int(ctx, 0);
        of(ctx).navigate(kind, argText(ctx, 1));
        return 0;
    }
    static duk_ret_t nTitle(duk_context* ctx) {
        Impl& self = of(ctx);
        pushText(ctx, self.title);
        return 1;
    }
    static duk_ret_t nSetTitle(duk_context* ctx) {
        duk_to_string(ctx, 0);
        of(ctx).title = protocol::cutText(argText(ctx, 0), protocol::kMaxTitleBytes);
        return 0;
    }
    static duk_ret_t nDomain(duk_context* ctx) {
        Impl& self = of(ctx);
        pushText(ctx, self.domain);
        return 1;
    }
    static duk_ret_t nSetDomain(duk_context* ctx) {
        if (!of(ctx).setDomain(argText(ctx, 0)))
            return duk_error(ctx, DUK_ERR_ERROR, "SecurityError: the domain is not this page's host or a parent of it");
        return 0;
    }
    // The storage natives ask the host, which waits on the application: the wait counts against
    // the budget (`blocking`). The host's answer waits in `answer`, not on a native's stack, while
    // the engine (which may throw) takes it.
    static duk_ret_t pushAnswer(duk_context* ctx) {
        Impl& self = of(ctx);
        if (!self.answer) {
            duk_push_null(ctx);
            return 1;
        }
        pushText(ctx, *self.answer);
        self.answer.reset();
        return 1;
    }
    static duk_ret_t nGetItem(duk_context* ctx) {
        duk_to_string(ctx, 0);
        Impl& self = of(ctx);
        blocking(ctx, [&] {
            self.answer = self.options.host->storageItem(argText(ctx, 0));
            return true;
        });
        return pushAnswer(ctx);
    }
    static duk_ret_t nSetItem(duk_context* ctx) {
        // Both coerced first: the second coercion may throw while the first key's string exists.
        duk_to_string(ctx, 0);
        duk_to_string(ctx, 1);
        Impl& self = of(ctx);
        const bool stored = blocking(ctx, [&] { return self.options.host->setStorageItem(argText(ctx, 0), argText(ctx, 1)); });
        if (!stored) return duk_error(ctx, DUK_ERR_RANGE_ERROR, "QuotaExceededError: the page storage is full");
        return 0;
    }
    static duk_ret_t nRemoveItem(duk_context* ctx) {
        duk_to_string(ctx, 0);  // coerced (the page's code may run) before the disk is waited on
        Impl& self = of(ctx);
        blocking(ctx, [&] {
            self.options.host->removeStorageItem(argText(ctx, 0));
            return true;
        });
        return 0;
    }
    static duk_ret_t nClear(duk_context* ctx) {
        Impl& self = of(ctx);
        blocking(ctx, [&] {
            self.options.host->clearStorage();
            return true;
        });
        return 0;
    }
    static duk_ret_t nKey(duk_context* ctx) {
        const double index = duk_to_number(ctx, 0);
        Impl& self = of(ctx);
        self.answer.reset();
        if (index >= 0 && index < 4294967296.0)
            blocking(ctx, [&] {
                self.answer = self.options.host->storageKey(static_cast<size_t>(index));
                return true;
            });
        return pushAnswer(ctx);
    }
    static duk_ret_t nLength(duk_context* ctx) {
        Impl& self = of(ctx);
        size_t length = 0;
        blocking(ctx, [&] {
            length = self.options.host->storageLength();
            return true;
        });
        duk_push_uint(ctx, static_cast<duk_uint_t>(length));
        return 1;
    }
    static duk_ret_t nAddTimer(duk_context* ctx) {
        const double milliseconds = duk_to_number(ctx, 0);
        const bool repeats = duk_to_boolean(ctx, 1);
        const int id = of(ctx).addTimer(milliseconds, repeats);
        if (id == 0) return duk_error(ctx, DUK_ERR_RANGE_ERROR, "too many timers on this page");
        duk_push_int(ctx, id);
        return 1;
    }
    static duk_ret_t nClearTimer(duk_context* ctx) {
        const double id = duk_to_number(ctx, 0);
        if (id >= 1 && id <= 2147483647.0) of(ctx).clearTimer(static_cast<int>(id));
        return 0;
    }
    static duk_ret_t nLog(duk_context* ctx) {
        duk_to_string(ctx, 0);
        Impl& self = of(ctx);
        blocking(ctx, [&] {
            self.log(argText(ctx, 0));
            return true;
        });
        return 0;
    }

    // Compiling the prelude is half the cost of a page's engine: it is compiled once per process
    // and each engine loads the engine's own bytecode of it (made here, never read from outside).
    static void pushPrelude(duk_context* ctx) {
        static std::string bytecode;  // main thread only, as every page engine
        if (bytecode.empty()) {
            duk_compile_string(ctx, DUK_COMPILE_EVAL, kPrelude);
            duk_dup_top(ctx);
            duk_dump_function(ctx);
            duk_size_t size = 0;
            const void* data = duk_get_buffer_data(ctx, -1, &size);
            bytecode.assign(static_cast<const char*>(data), size);
            duk_pop(ctx);
        } else {
            void* data = duk_push_fixed_buffer(ctx, bytecode.size());
            std::memcpy(data, bytecode.data(), bytecode.size());
            duk_load_function(ctx);
        }
        duk_call(ctx, 0);  // the eval code gives back the prelude's function
    }

    // Makes the heap and the page; false when the engine could not start.
    bool start() {
        if (!ScriptTimer::forThisThread().made())
            log("page script: no CPU-time timer for this thread; scripts are checked at their own pace");
        ctx = duk_create_heap(&Impl::allocate, &Impl::reallocate, &Impl::deallocate, this, &Impl::fatal);
        if (!ctx) {
            stopped = true;
            log("page script engine could not start");
            return false;
        }
        capped = true;
        bool built = false;
        guarded(
            [](Impl& self, void* arg) {
                // In a safe call, so that a memory shortage while the page is built is an error,
                // not the engine's end.
                const auto build = [](duk_context* ctx, void*) -> duk_ret_t {
                    Impl& self = of(ctx);
                    pushPrelude(ctx);
                    duk_push_global_object(ctx);
                    duk_idx_t natives = duk_push_object(ctx);
                    static const duk_function_list_entry functions[] = {
                        {"parts", nParts, 0},       {"navigate", nNavigate, 2}, {"title", nTitle, 0},
                        {"setTitle", nSetTitle, 1}, {"domain", nDomain, 0},     {"setDomain", nSetDomain, 1},
                        {"getItem", nGetItem, 1},   {"setItem", nSetItem, 2},   {"removeItem", nRemoveItem, 1},
                        {"clear", nClear, 0},       {"key", nKey, 1},           {"length", nLength, 0},
                        {"addTimer", nAddTimer, 2}, {"clearTimer", nClearTimer, 1}, {"log", nLog, 1},
                        {nullptr, nullptr, 0}};
                    duk_put_function_list(ctx, natives, functions);
                    pushText(ctx, self.options.userAgent);
                    duk_put_prop_string(ctx, natives, "userAgent");
                    duk_push_boolean(ctx, self.options.hasStorage);
                    duk_put_prop_string(ctx, natives, "hasStorage");
                    duk_call(ctx, 2);  // the prelude gives back the timers' dispatcher
                    duk_push_global_stash(ctx);
                    duk_swap_top(ctx, -2);
                    duk_put_prop_string(ctx, -2, "fire");
                    duk_pop(ctx);
                    return 0;
                };
                const bool ok = duk_safe_call(self.ctx, build, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
                if (!ok) self.logError(self.thrownText(-1));
                duk_pop(self.ctx);
                *static_cast<bool*>(arg) = ok;
            },
            &built);
        if (!built) {
            if (!stopped) log("page script engine: the page could not be built");
            stop();
        }
        return built;
    }
};

PageScript::PageScript(Options options) : impl_(std::make_shared<Impl>(std::move(options))) { impl_->start(); }

PageScript::~PageScript() = default;

PageScript::Result PageScript::evaluate(std::string_view source) {
    auto impl = impl_;  // the owner may let go of this engine when the navigation is delivered
    Result result;
    if (impl->stopped || !impl->ctx) {
        impl->log("page script: the scripts of " + impl->pageAddress() + " are stopped (" +
                     (impl->pastBudget ? "it ran past its budget" : "its engine stopped") + "); a script is not run");
        result.error = "the page's script engine has stopped";
        return result;
    }
    if (impl->running) {
        result.error = "a script of this page is running";
        return result;
    }
    struct Job {
        std::string_view source;
        Result* result;
        bool answered;  // the script ran and its answer is in `result`
    } job{source, &result, false};
    const bool alive = impl->guarded(
        [](Impl& self, void* arg) {
            auto* j = static_cast<Job*>(arg);
            duk_context* ctx = self.ctx;
            // The completion value becomes text inside the same call, under the script's budget:
            // its toString is the page's own code.
            const auto run = [](duk_context* c, void* udata) -> duk_ret_t {
                auto* job = static_cast<Job*>(udata);
                // (A null source would make the engine read its source from the stack.)
                duk_eval_lstring(c, job->source.empty() ? "" : job->source.data(), job->source.size());
                if (duk_is_null_or_undefined(c, -1)) {
                    duk_pop(c);
                    duk_push_string(c, "");
                } else {
                    duk_to_string(c, -1);
                }
                return 1;
            };
            const bool ok = duk_safe_call(ctx, run, j, 0, 1) == DUK_EXEC_SUCCESS;
            if (ok) {
                duk_size_t length = 0;
                const char* text = duk_get_lstring(ctx, -1, &length);
                j->result->text = text ? pageText(text, length) : std::string();
            } else {
                j->result->error = self.thrownText(-1);
                self.logError(j->result->error);
            }
            j->result->ok = ok;
            j->answered = true;
            duk_pop(ctx);
        },
        &job);
    if (!alive && !job.answered) {
        result.ok = false;
        result.text.clear();
        result.error = "the page's script engine has stopped";
    }
    impl->deliverNavigation();
    return result;
}

void PageScript::fireTimers(const std::vector<int>& ids) {
    auto impl = impl_;
    for (int id : ids) {
        if (impl->stopped) return;
        impl->fire(id);
    }
}

void PageScript::beginTurn() { impl_->turnSpent = 0; }

const std::string& PageScript::url() const { return impl_->options.url; }
const std::string& PageScript::title() const { return impl_->title; }
bool PageScript::isStopped() const { return impl_->stopped; }
bool PageScript::ranPastBudget() const { return impl_->pastBudget; }
size_t PageScript::memoryInUse() const { return impl_->used; }
size_t PageScript::pendingTimers() const { return impl_->timers.size(); }

}  // namespace platform::ui::web

// The engine's execution time-out hook and its native loops' steps (see cmake/Dependencies.cmake);
// `udata` is the heap's.
extern "C" int quendle_script_timed_out(void* udata) {
    return udata && static_cast<platform::ui::web::PageScript::Impl*>(udata)->timedOut() ? 1 : 0;
}

namespace platform::ui::web {
namespace {

void onScriptTimerSignal(int) {
    const int saved = errno;
    if (PageScript::Impl* running = tRunning) {
        running->stepsLeft.store(0, std::memory_order_relaxed);
        if (running->ctx) quendle_script_check_soon(running->ctx);
    }
    errno = saved;
}

}  // namespace
}  // namespace platform::ui::web

extern "C" int quendle_script_native_step(void* udata, unsigned long cost) {
    return udata && static_cast<platform::ui::web::PageScript::Impl*>(udata)->nativeStep(cost) ? 1 : 0;
}
