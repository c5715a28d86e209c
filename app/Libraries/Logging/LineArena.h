// LineArena: the memory of log lines on their way from the caller to the writer thread.
//
// Each calling thread cuts its lines out of its own 64 KiB block, whose pages are made present when
// the block is made (or come back warm from a pool of used blocks): a caller never pays for a
// fresh page or an allocator lock, whatever the writer thread is doing. A block goes back to the
// pool once its thread has moved on and the writer has released its last line; the pool gives
// blocks back to the system only when the writer goes idle (trimLineBlocks), since unmapping
// interrupts every running thread of the process. Lines too large for a block use the ordinary heap.
#pragma once

#include <cstddef>

namespace quendle::logging_detail {

// Memory for `bytes` (aligned for any object), on the calling thread's block.
void* allocateLine(size_t bytes);
// Gives back memory from allocateLine (any thread).
void releaseLine(void* memory);
// Returns the pool's blocks beyond a few to the system (the writer, before it sleeps).
void trimLineBlocks();

}  // namespace quendle::logging_detail
