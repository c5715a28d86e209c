/*
 * Captures fatal signals and uncaught C++ exceptions, sharing the work between the faulting thread
 * and a worker thread that sleeps from install on. The first application thread to fault claims
 * gOwner, fills gSlot and writes a byte to the wake pipe; the worker builds the crash record from
 * the slot and answers on the done pipe. A fault on the worker itself is captured in place, from
 * gWorkerSlot. The terminate hook puts the exception in the same record and aborts, so that the
 * SIGABRT capture completes it. The worker and its pipes must exist before the signal actions are
 * set.
 */
#include "sdk/crix/CrixSignals.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "platform/core/Exception.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/diagnostics/SignalSafe.h"
#include "platform/diagnostics/Symbolizer.h"
#include "platform/diagnostics/ThreadDump.h"
#include "platform/runtime/AlternateSignalStack.h"
#include "platform/text/Format.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

const int CrixSigHandler::kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGPIPE, SIGSYS};
const size_t CrixSigHandler::kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

namespace {

// ------------------------------------------------------------------ state shared with the handler

constexpr size_t kSignalCount = 8;
constexpr size_t kWorkerAltStack = 1 << 20;  // the worker captures on it when it faults itself

std::atomic<bool> gInstalled{false};
std::atomic<int> gFatalCount{0};
// gSaved[i] holds the action that kFatalSignals[i] had before install, so both arrays must keep
// the same length and order.
struct sigaction gSaved[kSignalCount];
std::atomic<bool> gHandlerRunning{false};

// An alternate stack is registered per thread, so the record names the thread that has it. A stack
// that was found in place has owned false and must not be unmapped.
struct AltStack {
    void* memory = nullptr;
    bool owned = false;
    pid_t owner = 0;
} gAltStack;

// What the faulting thread leaves for the worker.
struct CrashSlot {
    int signal = 0;
    int count = 0;
    pid_t tid = 0;
    siginfo_t info{};
    ucontext_t context{};
    uintptr_t frames[CrixStackCollector::kMaxFrames];
    size_t frameCount = 0;
};
CrashSlot gSlot;        // a thread of the application
CrashSlot gWorkerSlot;  // the worker itself, when it faults while capturing
// 0 until the first application thread faults. The claim is never given up, so a single thread
// writes gSlot.
std::atomic<pid_t> gOwner{0};
std::atomic<pid_t> gWorkerTid{0};
std::atomic<int64_t> gWaitNanos{20'000'000'000};
// Index 0 is the read end, 1 the write end. A byte in the first pipe starts a capture, a byte in
// the second ends the wait for it.
int gWakePipe[2] = {-1, -1};
int gDonePipe[2] = {-1, -1};
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::once_flag> gWorkerOnceHeld;
std::once_flag& gWorkerOnce = gWorkerOnceHeld.value;

std::atomic<std::terminate_handler> gPreviousTerminate{nullptr};

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int64_t monotonicNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Must run on the faulting thread, because the thread id and the stack are the caller's own.
// Without a context the slot keeps a frameCount of 0.
void fillSlot(CrashSlot& slot, int signal, const siginfo_t* info, void* context, int count) {
    slot.signal = signal;
    slot.count = count;
    slot.tid = currentTid();
    if (info) slot.info = *info;
    if (context) {
        platform::diagnostics::copySignalContext(slot.context, context);
        slot.frameCount = platform::diagnostics::captureSignalStack(context, slot.frames, CrixStackCollector::kMaxFrames);
    }
}

// Waits (bounded by the same deadline for every waiter) until the worker reports the capture done.
void waitForWorker(int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - monotonicNanos();
        if (left <= 0) return;
        // The byte is polled for but not read: it stays in the pipe, so each thread that waits,
        // now or later, sees that the capture is done.
        pollfd fd{gDonePipe[0], POLLIN, 0};
        // Rounded up by 1 ms: with 400,000 ns left the division gives 0, and a timeout of 0 would
        // turn the end of the wait into a busy loop.
        const int rc = ::poll(&fd, 1, static_cast<int>(left / 1'000'000) + 1);
        if (rc > 0) return;
        if (rc < 0 && errno != EINTR) return;
    }
}

// The previous actions and exception hook back (async-signal-safe: no log, no allocation).
void restoreHandlers() {
    if (gInstalled.exchange(false))
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(CrixSigHandler::kFatalSignals[i], &gSaved[i], nullptr);
    if (std::get_terminate() == crixUncaughtExceptionHandler) std::set_terminate(gPreviousTerminate.load());
}

// Lets the signal end the process through the action now in place: a fault re-executes when the
// handler returns, anything else is raised again (it stays pending until the handler returns).
void endWithSignal(int signal, const siginfo_t* info) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    // Our own action can still be in place when the signal comes before install has finished or
    // while another thread is restoring; raising the signal into it again would loop. An ignored
    // signal would let the process live on. Both cases get the default action.
    const bool ours = (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == crixSignalHandler;
    if (ours || (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
    }
    // A positive si_code means that the kernel raised the signal. SIGSEGV with SEGV_MAPERR (1)
    // faults again at the same instruction, while the SIGABRT of abort carries SI_TKILL (-6) and
    // has to be sent again. SIGTRAP is not listed, because execution can resume past a breakpoint.
    const bool refaults = info && info->si_code > 0 &&
                          (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE);
    if (!refaults) ::syscall(SYS_tgkill, ::getpid(), currentTid(), signal);
}

void signalDone() {
    const char byte = 'd';
    [[maybe_unused]] ssize_t n = ::write(gDonePipe[1], &byte, 1);
}

// ------------------------------------------------------------------------ the worker's part

const char* faultAddressText(const CrashSlot& slot, char* buffer, size_t size) {
    // si_addr shares its storage with the sender's pid and uid, so it is read as an address just
    // for faults that the kernel raised; otherwise the address is 0.
    const bool hasAddress = slot.info.si_code > 0 && (slot.signal == SIGSEGV || slot.signal == SIGBUS ||
                                                      slot.signal == SIGILL || slot.signal == SIGFPE ||
                                                      slot.signal == SIGTRAP);
    const auto address = hasAddress ? reinterpret_cast<uintptr_t>(slot.info.si_addr) : 0;
    // The width of 18 includes the prefix: 0x10 gives 0x0000000000000010. The # flag adds no
    // prefix to zero, so a missing address prints as 18 zeros.
    std::snprintf(buffer, size, "%#018llx", static_cast<unsigned long long>(address));
    return buffer;
}

// Runs on the worker's normal stack for an application fault, and inside the signal handler for
// the worker's own. leaveOut is the worker's id in the first case and 0 in the second, where the
// worker is the crashed thread.
void processCrash(const CrashSlot& slot, pid_t leaveOut) {
    crixInfo("catch a fatal signal: %d [%d, %d, %d]", slot.signal, slot.info.si_signo, slot.info.si_errno,
             slot.info.si_code);
    auto record = CrixCrashData::expData();
    const std::string event = platform::stringWithFormat("sdk handle signal: %d info(%d, %d, %d)", slot.signal,
                                                         slot.info.si_signo, slot.info.si_errno, slot.info.si_code);
    if (slot.count >= 2) {
        record->crashOnceMore = true;
        crixWarn("maybe error for sdk!");
    }
    record->appendSessionEvent(event);
    record->time = CrixDeviceUtil::nowMillis();
    record->handler = "Sig Handler";
    char buffer[32];
    const char* name = nullptr;
    const char* code = nullptr;
    // The terminate hook may have set type and error already: an uncaught std::runtime_error
    // becomes std::runtime_error(SIGABRT) and keeps its reason as the error. A plain bad access
    // gets both from the tables, such as SIGSEGV and SEGV_MAPERR.
    crixSignalNameAndCode(&slot.info, buffer, &name, &code);
    if (record->type.empty())
        record->type = name;
    else if (!record->isUnityException())
        record->type = record->type + "(" + name + ")";
    if (record->error.empty()) record->error = code;
    char address[32];
    record->address = faultAddressText(slot, address, sizeof address);
    record->crashThread = slot.tid;
    if (!record->crashOnceMore)
        record->addLastExceptionInfo("Exception Type: " + record->type + "\nException Codes: " + record->error +
                                     " at " + record->address);
    CrixCrashModule::sharedInstance()->initCrashProperties();
    CrixStackCollector::sharedInstance()->setProcName(CrixModelBase::getDefualtAnaModel()->processName);
    crixCollectCrashContext({slot.tid, &slot.context, slot.frames, slot.frameCount}, leaveOut);
    CrixCrashHandler::sharedInstance()->crashHapped();
}

void* workerMain(void*) {
    // The handler tells the worker from application threads by this id, so it has to be set before
    // the fatal signals are unblocked below.
    gWorkerTid = currentTid();
    ::pthread_setname_np(::pthread_self(), "CrixCrashWorker");
    // Asks for 1 MiB, because a fault on the worker runs the whole of processCrash on this stack,
    // not just the copying that application threads do.
    platform::ensureAlternateSignalStack(kWorkerAltStack);
    // Started with every signal blocked, so that no signal meant for the process lands here; the
    // fatal ones are opened again: a fault while capturing (or in the application's callback,
    // which runs here) must reach the handler, which captures it on this thread. Blocked, the
    // kernel would end the process at once with the default action, and nothing recorded.
    sigset_t fatal;
    sigemptyset(&fatal);
    for (size_t i = 0; i < CrixSigHandler::kFatalSignalCount; ++i) sigaddset(&fatal, CrixSigHandler::kFatalSignals[i]);
    ::pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(gWakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return nullptr;
        processCrash(gSlot, currentTid());
        signalDone();
    }
}

bool startWorker() {
    static bool started = false;
    // Tried once per process: later calls return the first result, and an install after an
    // uninstall goes on with the same worker and pipes.
    std::call_once(gWorkerOnce, [] {
        if (::pipe2(gWakePipe, O_CLOEXEC) != 0 || ::pipe2(gDonePipe, O_CLOEXEC) != 0) return;
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        ::pthread_attr_setstacksize(&attributes, 4 << 20);
        // The worker starts with every signal blocked (it opens the fatal ones itself).
        sigset_t all, old;
        // A new thread inherits its creator's signal mask, so the caller's mask is filled just
        // around the create call and put back afterwards.
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_t thread;
        started = ::pthread_create(&thread, &attributes, workerMain, nullptr) == 0;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::pthread_attr_destroy(&attributes);
    });
    return started;
}

// A fault on the worker while it captures: it is never handed to the worker itself.
void onWorkerFault(int signal, siginfo_t* info, void* context, int count) {
    auto record = CrixCrashData::expData();
    // fillSlot stores a count of at least 1, so a non-zero count marks gWorkerSlot as used. An
    // application crash (1) followed by a fault in its capture (2) is still recorded; the next
    // entry (3) just sets the flag, which keeps captures from nesting without end.
    if (count >= 3 || gWorkerSlot.count != 0) {
        record->crashOnceMore = true;
        crixWarn("fatal error for sdk, break it !!!");
    } else {
        fillSlot(gWorkerSlot, signal, info, context, count);
        processCrash(gWorkerSlot, 0);
    }
    signalDone();
    restoreHandlers();
    endWithSignal(signal, info);
}

// ------------------------------------------------------------------------------- the tables

struct NameRow {
    int signal;
    const char* name;
};
// Searched from the top, and the first match wins: SIGIOT has the same number as SIGABRT on Linux,
// so that signal reads SIGABRT.
const NameRow kSignalNames[] = {
    {SIGHUP, "SIGHUP"},     {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},   {SIGABRT, "SIGABRT"},     {SIGIOT, "SIGIOT"},     {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},     {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"},   {SIGSEGV, "SIGSEGV"},
    {SIGUSR2, "SIGUSR2"},   {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGCHLD, "SIGCHLD"},   {SIGCONT, "SIGCONT"},   {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},   {SIGURG, "SIGURG"},
    {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},         {SIGPWR, "SIGPWR"},     {SIGSYS, "SIGSYS"},
};

struct CodeRow {
    int signal;
    int code;
    const char* name;
};
// The numbers start again for each signal: ILL_ILLOPC, FPE_INTDIV, SEGV_MAPERR and BUS_ADRALN are
// all 1. A row therefore has to match on signal and code together.
const CodeRow kCodeNames[] = {
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},  {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},  {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},  {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},  {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"},  {SIGILL, ILL_BADSTK, "ILL_BADSTK"},  {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},  {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},  {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},  {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},  {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},  {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},  {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},  {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"}, {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
};

// Decimal text without the C library's formatting (async-signal-safe).
void decimal(int value, char* out) {
    char digits[16];
    int n = 0;
    // Negated as unsigned, since the smallest int has no positive counterpart: -2147483648 gives
    // 2147483648.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && n < 15);
    if (value < 0) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------------- public

int crixFatalSignalCount() { return gFatalCount.load(); }

// The decimal texts are written first as the fallback, and a table hit then replaces the pointer.
// The results may point into buffer, which must outlive their use. The SIGABRT of abort gives
// "SIGABRT" and "-6", as no row has that code; a null info gives "0" twice.
void crixSignalNameAndCode(const siginfo_t* info, char* buffer, const char** name, const char** code) {
    const int signal = info ? info->si_signo : 0;
    const int value = info ? info->si_code : 0;
    decimal(signal, buffer);
    decimal(value, buffer + 15);
    *name = buffer;
    *code = buffer + 15;
    for (const auto& row : kSignalNames)
        if (row.signal == signal) {
            *name = row.name;
            break;
        }
    for (const auto& row : kCodeNames)
        if (row.signal == signal && row.code == value) {
            *code = row.name;
            break;
        }
}

void crixSignalHandler(int signal, siginfo_t* info, void* context) {
    // A re-executed fault returns into the interrupted code, which must find its errno unchanged.
    const int savedErrno = errno;
    const int count = gFatalCount.fetch_add(1) + 1;
    gHandlerRunning = true;
    const pid_t self = currentTid();
    // install sets the actions before gInstalled, and restoreHandlers clears gInstalled before it
    // puts them back. A signal that falls into either gap ends the process without a capture.
    if (!gInstalled.load()) {
        endWithSignal(signal, info);
    } else if (self == gWorkerTid.load()) {
        onWorkerFault(signal, info, context, count);
    } else {
        const int64_t deadline = monotonicNanos() + gWaitNanos.load();
        pid_t expected = 0;
        // On failure expected holds the present owner. If that is this thread, it has faulted
        // again while handling its own crash, and it ends the process without waiting.
        if (gOwner.compare_exchange_strong(expected, self)) {
            fillSlot(gSlot, signal, info, context, count);
            const char byte = 'c';
            if (::write(gWakePipe[1], &byte, 1) == 1) waitForWorker(deadline);
        } else if (expected != self) {
            // Another thread's capture is under way: this one ends with it.
            waitForWorker(deadline);
        }
        restoreHandlers();
        endWithSignal(signal, info);
    }
    errno = savedErrno;
}

void crixUncaughtExceptionHandler() {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) std::abort();
    std::string name = "std::exception", reason;
    std::shared_ptr<platform::Exception> exception;
    // Empty when terminate was called with no exception active; the name then stays std::exception
    // and the reason empty.
    if (auto current = std::current_exception()) {
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            name = platform::diagnostics::demangle(type->name());
        // Rethrown to learn its kind: a platform exception is copied, another std::exception gives
        // its what(), and any other type keeps its demangled name with no reason.
        try {
            std::rethrow_exception(current);
        } catch (const platform::Exception& e) {
            exception = std::make_shared<platform::Exception>(e);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
    }
    // Made here, the exception's return addresses are this stack's: the throw's frames are below.
    if (!exception) exception = std::make_shared<platform::Exception>(name, reason);
    std::string symbols;
    for (const auto& line : exception->callStackSymbols()) symbols += line + "\n";
    crixInfo("Catch uncaught exception:\n\n%@ %@ \n %@\n", exception->name(), exception->reason(), symbols);
    auto record = CrixCrashData::expData();
    record->exp = exception;
    record->type = exception->name();
    record->error = exception->reason();
    // Other code may have taken over the signals since install; the reset puts our handler back
    // before the abort below raises SIGABRT.
    if (CrixNSExpHandler::sharedInstance()->isSignalHandlerCheckEnable()) CrixSigHandler::sharedInstance()->reset();
    if (auto previous = gPreviousTerminate.load(); previous && previous != crixUncaughtExceptionHandler) {
        crixWarn("Note: there is another uncaught exception handler in the project, please check it!");
        previous();
    }
    std::abort();
}

std::shared_ptr<CrixSigHandler> CrixSigHandler::sharedInstance() {
    static const auto shared = std::make_shared<CrixSigHandler>();
    return shared;
}

bool CrixSigHandler::isInstalled() const { return gInstalled.load(); }

bool CrixSigHandler::InitAltStack() {
    if (gAltStack.memory) return false;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        // This thread has one already (its platform thread set, or a sanitizer's): keep it.
        gAltStack = {current.ss_sp, false, currentTid()};
        return true;
    }
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    // Registered for the calling thread alone. The handler needs it when that thread has
    // overflowed its normal stack.
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    gAltStack = {memory, true, currentTid()};
    return ::sigaltstack(&stack, nullptr) == 0;
}

bool CrixSigHandler::UnInitAltStack() {
    if (!gAltStack.memory) return true;
    // Inside the handler the stack is in use: it stays, and so does the record of it.
    if (gHandlerRunning) return true;
    if (gAltStack.owner != currentTid()) {
        // Another thread's registration cannot be withdrawn from here, so its block stays
        // registered (and mapped) on that thread, which keeps a stack for its own faults. The
        // record is forgotten all the same: kept, it would refuse every later install.
        gAltStack = {};
        return true;
    }
    // Disabled before it is unmapped, or the kernel would still switch to the freed memory. A
    // stack that was found in place belongs to someone else and is just forgotten.
    if (gAltStack.owned) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(gAltStack.memory, kAltStackSize);
    }
    gAltStack = {};
    return true;
}

bool CrixSigHandler::install() {
    if (!handlerEnable_) {
        crixWarn("signal handler disable");
        return false;
    }
    if (gInstalled) {
        crixError("signal handler already installed");
        return false;
    }
    if (!InitAltStack()) return false;
    // What the crash path must not do at crash time is done now: the image list, the worker, the
    // thread-dump signal.
    CrixBinaryImageCollector::sharedInstance()->loadBinarys();
    platform::diagnostics::installThreadDumpHandler();
    if (!startWorker()) {
        crixError("install sighandler fialed, uninstall it");
        return false;
    }
    gWaitNanos = static_cast<int64_t>(CrixSettings::current().crashWaitSeconds * 1e9);
    struct sigaction action {};
    action.sa_sigaction = crixSignalHandler;
    // SA_ONSTACK moves the handler to the alternate stack, without which an overflow of the normal
    // stack could not be handled. SA_SIGINFO selects the three-argument handler.
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    // With an empty mask just the signal being handled is blocked, so a different fatal signal can
    // still enter the handler during a capture.
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        // A failure undoes the actions already set: at index 2 it puts back 1 and then 0.
        if (::sigaction(kFatalSignals[i], &action, &gSaved[i]) != 0) {
            while (i-- > 0) ::sigaction(kFatalSignals[i], &gSaved[i], nullptr);
            crixError("install sighandler fialed, uninstall it");
            uninstall();
            return false;
        }
    }
    // Set last, so that a capture starts only once all actions and their saved copies are in
    // place.
    gInstalled = true;
    return true;
}

bool CrixSigHandler::uninstall() {
    if (!gInstalled) {
        crixError("sighandler already uninstalled");
        return false;
    }
    UnInitAltStack();
    // The saved actions go back without a look at the present ones, so a handler that was set over
    // ours is removed too.
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &gSaved[i], nullptr);
    gInstalled = false;
    return true;
}

bool CrixSigHandler::checkHandler() {
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    // SIGSEGV is looked at as a sample for the whole set.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == crixSignalHandler) return true;
    crixWarn("&&&&&&crix sighandler is overwrited");
    return false;
}

bool CrixSigHandler::reset() {
    if (checkHandler()) {
        crixInfo("the signal handler exist");
        return true;
    }
    // Has to come first, because install refuses while gInstalled is set.
    uninstall();
    const bool installed = install();
    crixWarn("reset the signal handler %@ ", std::string(installed ? "SUCC" : "FAILED"));
    return installed;
}

std::shared_ptr<CrixNSExpHandler> CrixNSExpHandler::sharedInstance() {
    static const auto shared = std::make_shared<CrixNSExpHandler>();
    return shared;
}

bool CrixNSExpHandler::enableSignalHandlerCheck(bool value) {
    signalHandlerResetable_ = value;
    return value;
}

bool CrixNSExpHandler::install() {
    const std::terminate_handler current = std::get_terminate();
    // A repeated install keeps the hook found first: ours is never recorded as the previous one.
    if (current != crixUncaughtExceptionHandler) gPreviousTerminate = current;
    if (handlerEnable_)
        std::set_terminate(crixUncaughtExceptionHandler);
    else
        crixWarn("NSException handler disable");
    return true;
}

bool CrixNSExpHandler::uninstall() {
    // Put back only while ours is the current hook; one that other code set later stays.
    if (std::get_terminate() == crixUncaughtExceptionHandler) std::set_terminate(gPreviousTerminate.load());
    return true;
}

bool CrixNSExpHandler::checkHandler() {
    if (std::get_terminate() == crixUncaughtExceptionHandler) return true;
    crixWarn("&&&&&& sdk NSException handler is overwrited");
    return false;
}

}  // namespace crixsdk
