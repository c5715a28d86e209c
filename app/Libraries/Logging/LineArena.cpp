#include "app/Libraries/Logging/LineArena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace quendle::logging_detail {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kAlignment = alignof(std::max_align_t);
// Used blocks kept warm for reuse once the writer has gone idle (trimLineBlocks); while lines are
// flowing every used block is kept, up to kBusyPoolBlocks.
constexpr size_t kPooledBlocks = 64;
constexpr size_t kBusyPoolBlocks = 4096;

struct alignas(64) Block {
    // One reference for the thread cutting lines from it, one for each line not yet released.
    std::atomic<size_t> references{1};
    size_t used = 0;  // the owning thread's cursor
};
constexpr size_t kBlockHeader = (sizeof(Block) + kAlignment - 1) / kAlignment * kAlignment;

// In front of every line: its block, or none for a line on the heap.
struct alignas(kAlignment) Prefix {
    Block* block;
};

constexpr size_t rounded(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

struct Pool {
    std::mutex mutex;
    std::vector<Block*> blocks;
};
Pool& pool() {
    static Pool* p = new Pool;  // threads may give blocks back while the process exits
    return *p;
}

Block* takeBlock() {
    void* memory = nullptr;
    {
        std::lock_guard lock(pool().mutex);
        if (!pool().blocks.empty()) {
            memory = pool().blocks.back();
            pool().blocks.pop_back();
        }
    }
    if (!memory) {
        memory = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
    }
    return new (memory) Block;
}

// Unmapping a block makes the kernel interrupt every processor running one of the process's
// threads (to flush their address translations): several microseconds for each calling thread in
// the middle of a line. So blocks are not unmapped while lines flow, only when the writer is idle.
void giveBack(Block* block) {
    block->~Block();
    {
        std::lock_guard lock(pool().mutex);
        if (pool().blocks.size() < kBusyPoolBlocks) {
            pool().blocks.push_back(block);
            return;
        }
    }
    ::munmap(block, kBlockSize);
}

void drop(Block* block) {
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) giveBack(block);
}

struct Cursor {
    Block* block = nullptr;
    ~Cursor() {
        if (block) drop(block);
    }
};
thread_local Cursor tlCursor;

}  // namespace

void* allocateLine(size_t bytes) {
    const size_t need = sizeof(Prefix) + rounded(bytes);
    if (need <= kBlockSize - kBlockHeader) {
        Cursor& cursor = tlCursor;
        if (!cursor.block || cursor.block->used + need > kBlockSize - kBlockHeader) {
            if (cursor.block) drop(cursor.block);
            cursor.block = takeBlock();
        }
        if (Block* block = cursor.block) {
            block->references.fetch_add(1, std::memory_order_relaxed);
            auto* prefix = reinterpret_cast<Prefix*>(reinterpret_cast<char*>(block) + kBlockHeader + block->used);
            block->used += need;
            prefix->block = block;
            return prefix + 1;
        }
    }
    auto* prefix = static_cast<Prefix*>(::operator new(need, std::align_val_t(kAlignment)));
    prefix->block = nullptr;
    return prefix + 1;
}

void trimLineBlocks() {
    std::vector<Block*> surplus;
    {
        std::lock_guard lock(pool().mutex);
        auto& blocks = pool().blocks;
        if (blocks.size() <= kPooledBlocks) return;
        surplus.assign(blocks.begin() + kPooledBlocks, blocks.end());
        blocks.resize(kPooledBlocks);
    }
    for (Block* block : surplus) ::munmap(block, kBlockSize);
}

void releaseLine(void* memory) {
    auto* prefix = static_cast<Prefix*>(memory) - 1;
    if (prefix->block)
        drop(prefix->block);
    else
        ::operator delete(prefix, std::align_val_t(kAlignment));
}

}  // namespace quendle::logging_detail
