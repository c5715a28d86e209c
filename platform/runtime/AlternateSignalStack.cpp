/*
 * Maps a signal stack for the calling thread and records it in a thread-local, whose destructor
 * takes it down at thread exit.
 */
#include "platform/runtime/AlternateSignalStack.h"

#include <signal.h>
#include <sys/mman.h>

namespace platform {

namespace {

struct AlternateStack {
    void* memory = nullptr;
    size_t bytes = 0;
    ~AlternateStack() {
        // Null when this code installed nothing, so a stack set by someone else is left alone.
        if (!memory) return;
        // Disabled before unmapping, or a late signal could run on unmapped memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, bytes);
    }
};

thread_local AlternateStack tlStack;

}  // namespace

bool ensureAlternateSignalStack(size_t bytes) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = bytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, bytes);
        return false;
    }
    tlStack.memory = memory;
    tlStack.bytes = bytes;
    return true;
}

}  // namespace platform
