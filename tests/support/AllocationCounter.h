// Counts the bytes that operator new hands out while counting is on, for tests and benchmarks that
// show how little a hostile input can make the code allocate.
//
// This header replaces the global operator new and delete: include it in exactly one source file
// of an executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testsupport::allocations {

inline std::atomic<bool> counting{false};
inline std::atomic<size_t> bytes{0};

// Starts counting from zero.
inline void start() {
    bytes.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_relaxed);
}

// Stops counting; the bytes allocated since start.
inline size_t stop() {
    counting.store(false, std::memory_order_relaxed);
    return bytes.load(std::memory_order_relaxed);
}

}  // namespace testsupport::allocations

// A replacement pair: memory from this operator new goes back through this operator delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (testsupport::allocations::counting.load(std::memory_order_relaxed))
        testsupport::allocations::bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
