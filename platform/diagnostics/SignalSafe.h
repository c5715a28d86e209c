// Stack and memory helpers that may run inside a signal handler: no allocation, no lock of ours.
//
//     uintptr_t frames[256];
//     size_t n = captureSignalStack(ucontext, frames, 256);   // in a SA_SIGINFO handler
//
// Unwinding uses libunwind (the C library is built without frame pointers); when it finds no more
// than the interrupted frame, a frame-pointer walk whose every read is checked (process_vm_readv
// on the process's own memory, so an unreadable frame ends the walk instead of faulting) follows.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace platform::diagnostics {

// The interrupted stack of a signal's user context: frame 0 is the interrupted instruction, the
// others are return addresses.
size_t captureSignalStack(const void* ucontext, uintptr_t* out, size_t max);
// The same from inside the handler of that signal, quicker when the thread is asked again: the
// walk of the handler's own stack (libunwind's per-thread trace cache, no unwind-table lookups
// once the code was seen) through the signal frame, from the interrupted instruction on. When
// that walk does not reach the interrupted instruction, the walk from the context.
size_t captureInterruptedStack(const void* ucontext, uintptr_t* out, size_t max);
// The calling thread's own stack (frame 0 is the caller of this function).
size_t captureCurrentStack(uintptr_t* out, size_t max);
// libunwind from a machine context (a ucontext_t, which is libunwind's context type on Linux).
size_t unwindContext(void* context, bool signalFrame, uintptr_t* out, size_t max, int skip);
// The frame-pointer chain from `pc` and `fp`: pairs (next fp, return address) read at each fp.
size_t walkFramePointers(uintptr_t pc, uintptr_t fp, uintptr_t* out, size_t max);
// Copies `bytes` at `address` of this process into `into`; false (nothing faults) when unreadable.
bool readMemory(uintptr_t address, void* into, size_t bytes);

// Copies a signal's user context so that the copy stands on its own (its floating-point state
// pointer points into the copy).
void copySignalContext(ucontext_t& into, const void* from);

// The program counter and frame pointer of a signal's user context (0 when unknown).
uintptr_t contextProgramCounter(const void* ucontext);
uintptr_t contextFramePointer(const void* ucontext);

}  // namespace platform::diagnostics
