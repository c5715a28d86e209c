/*
 * Captures call stacks as addresses written into the caller's buffer, mainly through libunwind.
 * captureSignalStack() unwinds a copy of the signal context and turns to walkFramePointers() when
 * that yields at most one frame. captureInterruptedStack() instead walks the handler's own stack,
 * looks for the interrupted program counter in it, and unwinds the context if it is not found. On
 * processors other than x86-64 and AArch64 the program counter and frame pointer read as 0.
 */
#include "platform/diagnostics/SignalSafe.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>

namespace platform::diagnostics {

size_t unwindContext(void* context, bool signalFrame, uintptr_t* out, size_t max, int skip) {
    unw_cursor_t cursor;
    auto* unwContext = static_cast<unw_context_t*>(context);
    // The first address of a signal frame is the interrupted instruction itself, not a return
    // address, and the flag tells libunwind to look it up as such.
    const int rc = signalFrame ? unw_init_local2(&cursor, unwContext, UNW_INIT_SIGNAL_FRAME)
                               : unw_init_local(&cursor, unwContext);
    if (rc < 0 || max == 0) return 0;
    size_t n = 0;
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
        if (skip > 0) {
            --skip;
            // In a do-while loop this jumps to the condition, so the cursor still steps past the
            // skipped frame.
            continue;
        }
        out[n++] = static_cast<uintptr_t>(ip);
    } while (n < max && unw_step(&cursor) > 0);
    return n;
}

uintptr_t contextProgramCounter(const void* ucontext) {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t contextFramePointer(const void* ucontext) {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.regs[29]);
#else
    (void)uc;
    return 0;
#endif
}

bool readMemory(uintptr_t address, void* into, size_t bytes) {
    iovec local{into, bytes};
    iovec remote{reinterpret_cast<void*>(address), bytes};
    // A partial read counts as failure, and may already have changed part of the destination.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
}

size_t walkFramePointers(uintptr_t pc, uintptr_t fp, uintptr_t* out, size_t max) {
    if (max == 0) return 0;
    size_t n = 0;
    out[n++] = pc;
    while (n < max) {
        uintptr_t pair[2];
        // A zero return address marks the end of the chain and is not stored.
        if (!readMemory(fp, pair, sizeof pair) || pair[1] == 0) break;
        out[n++] = pair[1];
        if (pair[0] <= fp) break;  // the chain runs towards older frames, at higher addresses
        fp = pair[0];
    }
    return n;
}

// The kernel's context is shorter than the library's ucontext_t; the tail read here is other
// signal-frame bytes, which the address sanitizer's shadow does not describe.
__attribute__((no_sanitize("address"))) static void copyBytes(void* into, const void* from, size_t bytes) {
    // The volatile accesses keep the loop from becoming a memcpy call, which the address sanitizer
    // would check.
    auto* d = static_cast<volatile unsigned char*>(into);
    const auto* s = static_cast<const volatile unsigned char*>(from);
    for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
}

void copySignalContext(ucontext_t& into, const void* from) {
    copyBytes(&into, from, sizeof(ucontext_t));
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(from);
    if (uc->uc_mcontext.fpregs) {
        copyBytes(&into.__fpregs_mem, uc->uc_mcontext.fpregs, sizeof(into.__fpregs_mem));
        // The kernel's pointer leads into the signal frame, which is gone once the handler
        // returns.
        into.uc_mcontext.fpregs = &into.__fpregs_mem;
    }
#endif
}

size_t captureSignalStack(const void* ucontext, uintptr_t* out, size_t max) {
    // libunwind reads the context in place; a copy keeps the kernel's frame untouched.
    ucontext_t copy;
    copySignalContext(copy, ucontext);
    size_t n = unwindContext(&copy, true, out, max, 0);
    // This walk starts again at out[0], so it replaces the libunwind result and does not add to
    // it.
    if (n <= 1) n = walkFramePointers(contextProgramCounter(ucontext), contextFramePointer(ucontext), out, max);
    return n;
}

__attribute__((noinline)) size_t captureInterruptedStack(const void* ucontext, uintptr_t* out, size_t max) {
    // Room for the handler's own frames and the signal trampoline above the interrupted ones.
    constexpr size_t kHandlerFrames = 32;
    constexpr size_t kCapacity = 256 + kHandlerFrames;
    void* walked[kCapacity];
    const uintptr_t pc = contextProgramCounter(ucontext);
    // For a max of 128 this asks for 160 entries, and 288 is the ceiling. An unknown program
    // counter skips the walk and goes straight to the fallback.
    const int n = pc ? unw_backtrace(walked, static_cast<int>(std::min(max + kHandlerFrames, kCapacity))) : 0;
    for (int i = 0; i < n && i < static_cast<int>(kHandlerFrames); ++i) {
        if (reinterpret_cast<uintptr_t>(walked[i]) != pc) continue;
        size_t count = 0;
        // Entries before the match belong to the handler side and are dropped: with the match at 3
        // and n at 40, entries 3 to 39 are copied if max allows.
        for (int f = i; f < n && count < max; ++f) out[count++] = reinterpret_cast<uintptr_t>(walked[f]);
        return count;
    }
    return unwindContext(const_cast<void*>(ucontext), true, out, max, 0);
}

__attribute__((noinline)) size_t captureCurrentStack(uintptr_t* out, size_t max) {
    unw_context_t context;
    unw_getcontext(&context);
    // Skipping one frame drops this function's own; noinline guarantees that it has one to drop.
    return unwindContext(&context, false, out, max, 1);
}

}  // namespace platform::diagnostics
