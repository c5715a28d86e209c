#include "platform/diagnostics/ThreadDump.h"

#define UNW_LOCAL_ONLY
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <libunwind.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/diagnostics/SignalSafe.h"
#include "platform/diagnostics/Symbolizer.h"

#if defined(__SANITIZE_THREAD__)
#define QUENDLE_DUMP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDLE_DUMP_UNDER_TSAN 1
#endif
#endif

namespace platform::diagnostics {

namespace {

// ------------------------------------------------------------------------------------------------
// State shared with the signal handler: fixed storage, atomics and futex words only.

enum SlotState : uint32_t { kFree = 0, kRequested, kCapturing, kCaptured, kAbandoned };

struct Slot {
    std::atomic<uint32_t> generation{0};
    std::atomic<int32_t> tid{0};
    std::atomic<uint32_t> state{kFree};
    uint32_t frameCount = 0;
    uintptr_t frames[kMaxFrames];
    ucontext_t context;
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit atomics");

// Static storage: zero pages until a capture touches them, and never freed, so that a handler that
// answers late (after its capture gave up on it) still writes into valid memory.
Slot gSlots[kMaxThreads];
std::atomic<uint32_t> gSlotLimit{0};      // slots [0, limit) may be in use
std::atomic<uint32_t> gGeneration{0};     // the capture in progress (0: none yet)
std::atomic<uint32_t> gAnswerWord{0};     // bumped by every answer; the capturing thread waits on it
std::atomic<uint32_t> gReleased{0};       // generation released
std::atomic<uint32_t> gMaxFrames{128};
std::atomic<int64_t> gReleaseTimeoutNanos{5'000'000'000};
std::atomic<bool> gHoldUntilReleased{true};  // of the current capture
std::atomic<uint32_t> gActiveHandlers{0};  // threads inside the handler right now

std::mutex gCaptureMutex;  // capturing threads only, never the handler

#if defined(QUENDLE_DUMP_UNDER_TSAN)
// Where the thread sanitizer's runtime and the C library lie in memory (found once, outside any
// handler). The sanitizer runs a held-back handler from inside one of its interceptors, either
// before the call or from its own signal handler during it (then with the C library's frames of
// the call between), so the frames above the interrupted code differ from one delivery to the next.
// The capture starts at the code that called the interceptor (the first frame after a runtime frame
// that is neither the runtime's nor the C library's), so that a thread asked twice at the same
// place gives the same stack.
struct ImageRange {
    std::atomic<uintptr_t> start{0}, end{0};
    bool contains(uintptr_t address) const {
        return address >= start.load(std::memory_order_relaxed) && address < end.load(std::memory_order_relaxed);
    }
};
ImageRange gRuntime, gCLibrary;

struct RangeProbe {
    uintptr_t address;
    ImageRange* into;
};

int findImage(dl_phdr_info* info, size_t, void* data) {
    auto* probe = static_cast<RangeProbe*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (probe->address < low || probe->address >= high) return 0;
    probe->into->start.store(low, std::memory_order_relaxed);
    probe->into->end.store(high, std::memory_order_relaxed);
    return 1;
}

void findImageOf(const char* symbol, ImageRange& into) {
    if (void* address = ::dlsym(RTLD_DEFAULT, symbol)) {
        RangeProbe probe{reinterpret_cast<uintptr_t>(address), &into};
        ::dl_iterate_phdr(findImage, &probe);
    }
}

// Frames [0, n) from the interceptor's caller on; all of them when there is none among the first few.
uint32_t dropRuntimeFrames(uintptr_t* frames, uint32_t n) {
    uint32_t first = 0;
    for (uint32_t i = 1; i < n && i < 32; ++i) {
        if (gRuntime.contains(frames[i - 1]) && !gRuntime.contains(frames[i]) && !gCLibrary.contains(frames[i])) {
            first = i;
            break;
        }
    }
    if (first == 0) return n;
    for (uint32_t i = first; i < n; ++i) frames[i - first] = frames[i];
    return n - first;
}
#endif

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

int64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

timespec relative(int64_t nanos) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    return ts;
}

bool generationReached(uint32_t value, uint32_t generation) {
    return static_cast<int32_t>(value - generation) >= 0;
}

uint32_t unwindFrom(unw_context_t* context, bool signalFrame, uintptr_t* out, uint32_t max, int skip) {
    return static_cast<uint32_t>(unwindContext(context, signalFrame, out, max, skip));
}

void waitForRelease(uint32_t generation) {
    const int64_t deadline = monotonicNanos() + gReleaseTimeoutNanos.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t released = gReleased.load(std::memory_order_acquire);
        if (generationReached(released, generation)) return;
        const int64_t now = monotonicNanos();
        if (now >= deadline) return;
        const timespec ts = relative(deadline - now);
        futex(&gReleased, FUTEX_WAIT_PRIVATE, released, &ts);
    }
}

// The handler's work: find this thread's slot of the current capture, keep the context, unwind,
// answer, wait to be released. Everything here is async-signal-safe: syscalls, atomics, the
// preallocated slot and the local unwinder.
__attribute__((noinline)) void answer(ucontext_t* uc) {
    const uint32_t generation = gGeneration.load(std::memory_order_acquire);
    const auto self = static_cast<int32_t>(syscall(SYS_gettid));
    const uint32_t limit = gSlotLimit.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < limit; ++i) {
        Slot& slot = gSlots[i];
        if (slot.tid.load(std::memory_order_acquire) != self ||
            slot.generation.load(std::memory_order_acquire) != generation)
            continue;
        uint32_t expected = kRequested;
        if (!slot.state.compare_exchange_strong(expected, kCapturing, std::memory_order_acq_rel)) return;
        // The slot may have been given to a newer capture between the checks and the claim.
        if (slot.tid.load(std::memory_order_acquire) != self ||
            slot.generation.load(std::memory_order_acquire) != generation) {
            slot.state.store(kRequested, std::memory_order_release);
            return;
        }
        const uint32_t max = std::min<uint32_t>(gMaxFrames.load(std::memory_order_relaxed), kMaxFrames);
#if defined(QUENDLE_DUMP_UNDER_TSAN)
        // The thread sanitizer delivers signals late, with a context saved at arrival that no longer
        // matches the stack; unwind the stack as it is now, past this handler's two frames.
        (void)uc;
        slot.context = {};
        unw_context_t now;
        unw_getcontext(&now);
        slot.frameCount = dropRuntimeFrames(slot.frames, unwindFrom(&now, false, slot.frames, kMaxFrames, 2));
        slot.frameCount = std::min(slot.frameCount, max);
#else
        copySignalContext(slot.context, uc);
        slot.frameCount = static_cast<uint32_t>(captureInterruptedStack(uc, slot.frames, max));
#endif
        slot.state.store(kCaptured, std::memory_order_release);
        gAnswerWord.fetch_add(1, std::memory_order_acq_rel);
        futex(&gAnswerWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
        if (gHoldUntilReleased.load(std::memory_order_relaxed)) waitForRelease(generation);
        return;
    }
}

void onDumpSignal(int, siginfo_t* info, void* uc) {
    const int savedErrno = errno;
    gActiveHandlers.fetch_add(1, std::memory_order_acq_rel);
    // Only our own tgkill stops a thread; the same signal from elsewhere is ignored.
    if (info && info->si_code == SI_TKILL && info->si_pid == getpid()) answer(static_cast<ucontext_t*>(uc));
    gActiveHandlers.fetch_sub(1, std::memory_order_acq_rel);
    errno = savedErrno;
}

// Threads released by the previous capture may not have left the handler yet, and while they
// are in it the signal is blocked for them; give them a moment (bounded) before reading masks.
void awaitHandlersLeft() {
    const int64_t deadline = monotonicNanos() + 100'000'000;
    while (gActiveHandlers.load(std::memory_order_acquire) != 0 && monotonicNanos() < deadline) {
        const timespec pause = relative(50'000);
        ::nanosleep(&pause, nullptr);
    }
}

std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// The process's threads: the initial thread first, then by id.
std::vector<pid_t> listThreads() {
    std::vector<pid_t> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return tids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    const pid_t pid = ::getpid();
    std::sort(tids.begin(), tids.end(), [pid](pid_t a, pid_t b) {
        if ((a == pid) != (b == pid)) return a == pid;
        return a < b;
    });
    return tids;
}

StackFrame frameAt(uintptr_t address) {
    StackFrame frame;
    frame.address = address;
    return frame;
}

}  // namespace

// ---------------------------------------------------------------------------------------- public

int threadDumpSignal() {
    return SIGRTMIN + 5;
}

bool installThreadDumpHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onDumpSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        // Each thread keeps what it learnt about the code it unwound through: a thread asked
        // again (the main thread at every stall check) unwinds from memory, not from the images'
        // unwind tables. The project unloads no library, so nothing cached goes stale.
        unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
#if !defined(QUENDLE_DUMP_UNDER_TSAN)
        // The trace cache's one-time set-up (its thread key) happens here, not in a handler.
        void* warm[4];
        unw_backtrace(warm, 4);
#else
        findImageOf("__tsan_init", gRuntime);
        findImageOf("gnu_get_libc_version", gCLibrary);
        // Under the thread sanitizer no handler takes the trace (answer() unwinds step by step),
        // and no thread may make a trace cache: the unwinder frees it from a thread-specific
        // destructor that puts itself off to the last destructor round and then takes a mutex,
        // while the sanitizer tears down the thread's own state in that round first, so the
        // mutex's interceptor runs without it and the ending thread crashes.
#endif
        return ::sigaction(threadDumpSignal(), &action, nullptr) == 0;
    }();
    return installed;
}

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

std::string threadName(pid_t tid) {
    return readSmallFile("/proc/self/task/" + std::to_string(tid) + "/comm");
}

bool threadBlocksSignal(pid_t tid, int signal) {
    const std::string status = readSmallFile("/proc/self/task/" + std::to_string(tid) + "/status");
    const auto at = status.find("\nSigBlk:");
    if (at == std::string::npos || signal < 1 || signal > 64) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
    return (mask >> (signal - 1)) & 1u;
}

size_t ThreadDump::unanswered() const {
    return static_cast<size_t>(
        std::count_if(threads.begin(), threads.end(), [](const ThreadSnapshot& t) { return !t.answered; }));
}

const ThreadSnapshot* ThreadDump::find(pid_t tid) const {
    for (const auto& t : threads)
        if (t.tid == tid) return &t;
    return nullptr;
}

ThreadDump captureAllThreads(const ThreadDumpOptions& options) {
    ThreadDump dump;
    dump.answerTimeoutSeconds = options.answerTimeoutSeconds;
    dump.blockedThreadGraceSeconds = options.blockedThreadGraceSeconds;
    if (!installThreadDumpHandler()) {
        dump.error = std::string("the thread dump signal could not be installed: ") + std::strerror(errno);
        return dump;
    }
    std::lock_guard captureLock(gCaptureMutex);
    awaitHandlersLeft();

    std::vector<pid_t> tids = listThreads();
    std::erase_if(tids, [&](pid_t tid) {
        const auto listed = [tid](const std::vector<pid_t>& list) {
            return std::find(list.begin(), list.end(), tid) != list.end();
        };
        return listed(options.leaveOut) || (!options.only.empty() && !listed(options.only));
    });
    if (tids.empty()) {
        dump.error = "the threads of the process could not be listed from /proc/self/task";
        return dump;
    }
    const pid_t pid = ::getpid();
    const pid_t self = currentThreadId();
    const uint32_t maxFrames = static_cast<uint32_t>(std::clamp<size_t>(options.maxFrames, 1, kMaxFrames));

    // Everything the stop window needs is allocated here, before the first signal.
    dump.threads.resize(tids.size());
    std::vector<int64_t> slotOf(tids.size(), -1);
    std::vector<char> sent(tids.size(), 0);
    std::vector<char> isGiven(tids.size(), 0);
    for (size_t i = 0; i < tids.size(); ++i) {
        auto& t = dump.threads[i];
        t.tid = tids[i];
        t.name = threadName(tids[i]);
        t.isMain = tids[i] == pid;
        t.isCurrent = tids[i] == self;
        t.blocksSignal = !t.isCurrent && threadBlocksSignal(tids[i], threadDumpSignal());
        for (const auto& known : options.given)
            if (known.tid == tids[i]) {
                t = known;
                t.isMain = tids[i] == pid;
                t.isCurrent = false;
                t.answered = true;
                if (t.name.empty()) t.name = threadName(tids[i]);
                isGiven[i] = 1;
            }
    }

    // The capturing thread's own stack, before any other thread is stopped (one of them may hold
    // a lock the unwinder needs).
    {
        uintptr_t frames[kMaxFrames];
        unw_context_t context;
        unw_getcontext(&context);
        const uint32_t n = unwindFrom(&context, false, frames, maxFrames, 0);
        for (size_t i = 0; i < tids.size(); ++i) {
            if (!dump.threads[i].isCurrent) continue;
            dump.threads[i].answered = true;
            for (uint32_t f = 0; f < n; ++f) dump.threads[i].frames.push_back(frameAt(frames[f]));
        }
    }

    // Slots for the other threads. A slot still being written by a late handler of an earlier
    // capture is passed over.
    uint32_t generation = gGeneration.load(std::memory_order_relaxed) + 1;
    if (generation == 0) generation = 1;
    uint32_t next = 0, limit = gSlotLimit.load(std::memory_order_relaxed);
    for (size_t i = 0; i < tids.size(); ++i) {
        if (tids[i] == self || isGiven[i]) continue;
        while (next < kMaxThreads && gSlots[next].state.load(std::memory_order_acquire) == kCapturing) ++next;
        if (next >= kMaxThreads) break;  // more threads than slots: the rest are reported unanswered
        Slot& slot = gSlots[next];
        slot.state.store(kFree, std::memory_order_release);
        slot.generation.store(generation, std::memory_order_release);
        slot.tid.store(tids[i], std::memory_order_release);
        slot.frameCount = 0;
        slot.state.store(kRequested, std::memory_order_release);
        slotOf[i] = next++;
    }
    limit = std::max(limit, next);
    gSlotLimit.store(limit, std::memory_order_release);
    gMaxFrames.store(maxFrames, std::memory_order_relaxed);
    gReleaseTimeoutNanos.store(static_cast<int64_t>(std::max(0.0, options.releaseTimeoutSeconds) * 1e9),
                               std::memory_order_relaxed);
    gHoldUntilReleased.store(options.holdUntilAllAnswered, std::memory_order_relaxed);
    gGeneration.store(generation, std::memory_order_release);

    // ---- Stop window: no allocation and no lock until the release. ----
    const int signal = threadDumpSignal();
    const int64_t start = monotonicNanos();
    const int64_t deadline = start + static_cast<int64_t>(std::max(0.0, options.answerTimeoutSeconds) * 1e9);
    for (size_t i = 0; i < tids.size(); ++i) {
        if (slotOf[i] < 0) continue;
        if (syscall(SYS_tgkill, pid, tids[i], signal) == 0) {
            sent[i] = 1;
        } else {
            // The thread has ended since it was listed.
            uint32_t expected = kRequested;
            gSlots[slotOf[i]].state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
        }
    }
    const auto grace = static_cast<int64_t>(std::max(0.0, options.blockedThreadGraceSeconds) * 1e9);
    int64_t graceEnd = 0;
    for (;;) {
        const uint32_t word = gAnswerWord.load(std::memory_order_acquire);
        size_t open = 0, blocked = 0;
        for (size_t i = 0; i < tids.size(); ++i) {
            if (!sent[i] || gSlots[slotOf[i]].state.load(std::memory_order_acquire) == kCaptured) continue;
            ++(dump.threads[i].blocksSignal ? blocked : open);
        }
        const int64_t now = monotonicNanos();
        if (open + blocked == 0 || now >= deadline) break;
        int64_t until = deadline;
        if (open == 0) {
            // Only threads that blocked the signal are left: a short grace, not the whole bound.
            if (graceEnd == 0) graceEnd = now + grace;
            if (now >= graceEnd) break;
            until = std::min(deadline, graceEnd);
        }
        const timespec ts = relative(until - now);
        futex(&gAnswerWord, FUTEX_WAIT_PRIVATE, word, &ts);
    }
    // A thread that has not begun to answer never will for this capture; one that is still
    // unwinding keeps its slot until it is done, and is reported unanswered.
    for (size_t i = 0; i < tids.size(); ++i) {
        if (!sent[i]) continue;
        uint32_t expected = kRequested;
        gSlots[slotOf[i]].state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
    }
    gReleased.store(generation, std::memory_order_release);
    futex(&gReleased, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    dump.stoppedSeconds = static_cast<double>(monotonicNanos() - start) / 1e9;
    // ---- End of the stop window. ----

    std::vector<ThreadSnapshot> kept;
    kept.reserve(tids.size());
    for (size_t i = 0; i < tids.size(); ++i) {
        auto& t = dump.threads[i];
        if (slotOf[i] >= 0 && !sent[i]) continue;  // ended before it could be asked
        if (isGiven[i]) {
            kept.push_back(std::move(t));
            continue;
        }
        if (sent[i]) {
            Slot& slot = gSlots[slotOf[i]];
            if (slot.state.load(std::memory_order_acquire) == kCaptured) {
                t.answered = true;
                t.frames.reserve(slot.frameCount);
                for (uint32_t f = 0; f < slot.frameCount; ++f) t.frames.push_back(frameAt(slot.frames[f]));
#if !defined(QUENDLE_DUMP_UNDER_TSAN)
                t.hasContext = true;
                t.context = slot.context;
#if defined(__x86_64__)
                if (t.context.uc_mcontext.fpregs) t.context.uc_mcontext.fpregs = &t.context.__fpregs_mem;
#endif
#endif
            }
        }
        kept.push_back(std::move(t));
    }
    dump.threads = std::move(kept);
    if (options.symbolise) Symbolizer().symbolise(dump);
    return dump;
}

std::string formatThreadDump(const ThreadDump& dump) {
    std::string out;
    char line[1024];
    for (size_t i = 0; i < dump.threads.size(); ++i) {
        const auto& t = dump.threads[i];
        if (i > 0) out += '\n';
        std::snprintf(line, sizeof line, "Thread %zu name:  %s\n", i, t.name.c_str());
        out += line;
        if (!t.answered && t.blocksSignal && dump.blockedThreadGraceSeconds < dump.answerTimeoutSeconds) {
            std::snprintf(line, sizeof line, "Thread %zu: did not answer: it blocks the dump signal\n", i);
            out += line;
            continue;
        }
        if (!t.answered) {
            std::snprintf(line, sizeof line, "Thread %zu: did not answer within %.2f s\n", i,
                          dump.answerTimeoutSeconds);
            out += line;
            continue;
        }
        std::snprintf(line, sizeof line, "Thread %zu:\n", i);
        out += line;
        for (size_t f = 0; f < t.frames.size(); ++f) {
            const auto& frame = t.frames[f];
            const std::string image = frame.image.empty() ? "???" : frame.image;
            std::snprintf(line, sizeof line, "%-4zu%-30s\t0x%016" PRIxPTR " ", f, image.c_str(), frame.address);
            out += line;
            if (!frame.symbol.empty()) {
                out += frame.symbol;
                std::snprintf(line, sizeof line, " + %" PRIuPTR "\n", frame.symbolOffset);
            } else {
                std::snprintf(line, sizeof line, "0x%" PRIxPTR " + %" PRIuPTR "\n", frame.imageBase,
                              frame.address - frame.imageBase);
            }
            out += line;
        }
    }
    return out;
}

}  // namespace platform::diagnostics
