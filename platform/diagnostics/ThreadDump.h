// ThreadDump: the stacks of every thread of the running process, taken live.
//
//     auto dump = platform::diagnostics::captureAllThreads();   // unwound and symbolised
//     log(platform::diagnostics::formatThreadDump(dump));
//
// How a capture works:
//   1. The threads are listed from /proc/self/task (the process's initial thread first, then by
//      id; names from each task's comm). Every result buffer is allocated now.
//   2. The capturing thread unwinds its own stack directly.
//   3. Every other thread gets the dump signal (a real-time signal, `threadDumpSignal()`, sent with
//      tgkill). Its handler keeps the interrupted machine context, unwinds its own stack from it
//      with libunwind into a preallocated slot, reports back through a futex word and then waits,
//      bounded, to be released. The handler allocates nothing and takes no lock of its own.
//      A thread whose signal mask (/proc/self/task/<tid>/status) blocks the signal is asked too,
//      but waited for only briefly (`blockedThreadGraceSeconds`).
//   4. The capturing thread waits, bounded (`answerTimeoutSeconds`), until every thread answered;
//      during that window it neither allocates nor locks (a stopped thread may hold the allocator's
//      lock). Then it releases them all, and a thread that did not answer in time (it blocks the
//      signal, or is stuck somewhere the signal cannot reach) is reported as such with an empty
//      stack. Nobody waits for an answer that comes after the release.
//   5. Symbols come afterwards, outside any signal handler (see Symbolizer.h).
//
// The handler is installed with SA_RESTART, so most blocking calls resume; calls that the kernel
// never restarts (poll, epoll_wait, nanosleep, ...) return EINTR in the interrupted thread, as
// they do for any signal.
//
// Captures are serialised: a second caller waits for the first. The thread snapshot keeps the
// interrupted machine context (registers), so a later reader can add register and image
// information without capturing again.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::diagnostics {

struct StackFrame {
    // The program counter: the interrupted instruction for frame 0, a return address above it.
    uintptr_t address = 0;
    // Filled in by symbolisation (empty / 0 when unknown).
    std::string image;         // file name of the module holding the address
    uintptr_t imageBase = 0;   // its load address
    std::string symbol;        // function name, demangled
    uintptr_t symbolOffset = 0;  // address - start of the function
};

struct ThreadSnapshot {
    pid_t tid = 0;
    std::string name;         // from /proc/self/task/<tid>/comm (at most 15 bytes)
    bool isMain = false;      // the process's initial thread
    bool isCurrent = false;   // the capturing thread itself (unwound without a signal)
    bool answered = false;    // the stack was taken (always true for the capturing thread)
    bool blocksSignal = false;  // the thread had the dump signal blocked when the capture began
    std::vector<StackFrame> frames;
    // The machine context at the interruption; valid when `hasContext` (answered threads other
    // than the capturing one). Its floating-point pointer points into the copy itself.
    bool hasContext = false;
    ucontext_t context{};
};

struct ThreadDumpOptions {
    // How long the capturing thread waits for all threads to answer, in real seconds.
    double answerTimeoutSeconds = 1.0;
    // How long a stopped thread waits to be released before it returns on its own.
    double releaseTimeoutSeconds = 5.0;
    // Frames kept per thread (at most kMaxFrames).
    size_t maxFrames = 128;
    // Look up images and function names after the capture.
    bool symbolise = true;
    // A thread that blocks the dump signal when the capture begins is asked too, but waited for
    // only this long once the others have answered: it may be just leaving the handler of the
    // previous capture, while one that really blocks it would cost every capture its whole bound.
    // At `answerTimeoutSeconds` or more it is waited for like the others.
    double blockedThreadGraceSeconds = 0.02;
    // Threads not listed at all (a capture's own helper thread).
    std::vector<pid_t> leaveOut;
    // When not empty, only these threads are listed and stopped (one thread's stack, taken with
    // the others running on).
    std::vector<pid_t> only;
    // Whether a thread that answered waits, stopped, until every thread answered, so that the
    // stacks are of one moment. A capture of a single thread's stack can let it go on at once.
    bool holdUntilAllAnswered = true;
    // Threads whose snapshot the caller already has (a crashed thread that unwound itself in its
    // fault handler and waits there): kept in their place in the list, never signalled. Their
    // frames are symbolised with the others.
    std::vector<ThreadSnapshot> given;
};

struct ThreadDump {
    std::vector<ThreadSnapshot> threads;  // initial thread first, then by thread id
    // Non-empty when the capture could not be made at all (threads unlistable, signal not
    // installable); `threads` is then empty.
    std::string error;
    // Real seconds the threads were held stopped (from the first signal to the release; threads
    // not held until all answered went on at their answer, within this time).
    double stoppedSeconds = 0;
    // The bounds the capture ran with.
    double answerTimeoutSeconds = 0;
    double blockedThreadGraceSeconds = 0;

    size_t unanswered() const;
    const ThreadSnapshot* find(pid_t tid) const;
};

inline constexpr size_t kMaxFrames = 256;
inline constexpr size_t kMaxThreads = 1024;

// The real-time signal that stops a thread for its stack.
int threadDumpSignal();
// Installs the dump signal's handler (once; captureAllThreads does it). False when it cannot.
bool installThreadDumpHandler();

ThreadDump captureAllThreads(const ThreadDumpOptions& options = {});

// The text of a dump, one block per thread:
//     Thread 0 name:  quendle
//     Thread 0:
//     0   quendle                       	0x000055d0c0a1b2c3 main + 20
//     1   libc.so.6                     	0x00007f2a1c02724a 0x7f2a1c000000 + 156234
// A thread that did not answer gets "Thread N: did not answer within S s" (or "Thread N: did not
// answer: it blocks the dump signal") and no frames.
std::string formatThreadDump(const ThreadDump& dump);

// The calling thread's id, a thread's name, and whether it blocks `signal` right now (helpers
// shared with later readers).
pid_t currentThreadId();
std::string threadName(pid_t tid);
bool threadBlocksSignal(pid_t tid, int signal);

}  // namespace platform::diagnostics
