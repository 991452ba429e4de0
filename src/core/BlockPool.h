// The memory manager's fixed-size block pools and the lock they share with
// the rest of the allocator.
#pragma once

#include <atomic>
#include <cstdint>

// The allocator's lock: constant-initialised, so that allocations made by
// constructors that run before this module's own (operator new is ours)
// already find it usable. Held only for a few instructions.
class AllocatorLock {
public:
    constexpr AllocatorLock() = default;
    void lock() {
        if (m_flag.test_and_set(std::memory_order_acquire)) Contended();
    }
    bool try_lock() { return !m_flag.test_and_set(std::memory_order_acquire); }
    void unlock() { m_flag.clear(std::memory_order_release); }

private:
    void Contended();  // spins on reads, then yields, until the flag is ours
    std::atomic_flag m_flag;
};

// Fixed-size block pool. Chunks of (count + 1) * size bytes are carved into
// count - 1 blocks aligned to the block size, the highest first, each filled
// with 0x78 as it is first handed out; chunks are never returned.
class BlockPool {
public:
    constexpr BlockPool(uint32_t blockSize, uint32_t blocksPerChunk)
        : m_blockSize(blockSize), m_blocksPerChunk(blocksPerChunk) {}
    virtual ~BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Checks that every free block lies inside one of the pool's chunks;
    // a block outside them stops the process.
    virtual void CheckFreeList();
    virtual uint32_t BlockSize() const { return m_blockSize; }
    virtual bool Free(void* block);

    // A block, or null when a needed chunk could not be obtained.
    void* Alloc(bool zero);
    // Takes up to `max` blocks off the free list in one go (refilling it
    // when empty): a chain linked through the blocks' first words, from
    // *first (the old head) to *last. Returns how many; 0 when a needed
    // chunk could not be obtained.
    int32_t TakeBlocks(int32_t max, void** first, void** last);
    // Puts a chain of `count` blocks, first to last, back at the head of the
    // free list in one go.
    void ReturnBlocks(void* first, void* last, int32_t count);
    // Blocks off the free list (handed out, or held by a thread's block
    // cache of the memory manager) and blocks on it.
    int32_t UsedCount() const { return m_used; }
    int32_t FreeCount() const { return m_free; }
    // The free count read under the pool's lock (while other threads use
    // the pool).
    int32_t FreeCountLocked();

private:
    bool Refill();
    // The highest block of the newest chunk not handed out yet, filled
    // (there is one).
    void* CarveFresh();
    // Moves the newest whole chain onto the free list (the list is empty).
    void SpillChain();

    // A chain handed back by ReturnBlocks, kept whole so that the next
    // TakeBlocks hands it out again without walking it: a walk reads every
    // block, and blocks released by another thread are all cache misses.
    struct Chain {
        void* first;
        void* last;
        int32_t count;
    };

    void* m_chunks = nullptr;    // chunk list: each chunk starts with {next chunk, owning pool}
    void* m_freeList = nullptr;  // linked through each free block's first 8 bytes
    // Blocks of the newest chunk not handed out yet: [m_fresh, m_freshEnd),
    // free blocks too (counted in m_free).
    unsigned char* m_fresh = nullptr;
    unsigned char* m_freshEnd = nullptr;
    // Free blocks too, newest chain last; a C heap array that only grows
    // (when it cannot, a returned chain joins the free list).
    Chain* m_chains = nullptr;
    int32_t m_chainCount = 0;
    int32_t m_chainCapacity = 0;
    int32_t m_used = 0;
    int32_t m_free = 0;
    AllocatorLock m_lock;
    uint32_t m_blockSize;
    uint32_t m_blocksPerChunk;
};
