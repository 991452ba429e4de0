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
// count - 1 blocks aligned to the block size (to its largest power-of-two
// factor when it is none: 16 for 48-byte blocks), the highest first, each filled
// with 0x78 as it is first handed out. Every chunk keeps its own free list
// and the number of its blocks off it, so that a chunk whose last block comes
// back is wholly free: the pool keeps such chunks as spares (see Emptied) and
// gives every further one back to the heap.
class BlockPool {
public:
    constexpr BlockPool(uint32_t blockSize, uint32_t blocksPerChunk)
        : m_blockSize(blockSize), m_blocksPerChunk(blocksPerChunk) {}
    virtual ~BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Checks that every free block lies inside the chunk that counts it and
    // that each chunk's count matches its list; a fault stops the process.
    virtual void CheckFreeList();
    virtual uint32_t BlockSize() const { return m_blockSize; }
    virtual bool Free(void* block);

    // A block, or null when a needed chunk could not be obtained.
    void* Alloc(bool zero);
    // Takes up to `max` blocks of one chunk in one go (a new chunk when no
    // chunk has free blocks): a chain linked through the blocks' first
    // words, from *first to *last. Returns how many; 0 when a needed chunk
    // could not be obtained.
    int32_t TakeBlocks(int32_t max, void** first, void** last);
    // Puts a chain of `count` blocks, first to last, back in one go; each
    // run of the chain's blocks that lies in one chunk goes to the head of
    // that chunk's list in its order.
    void ReturnBlocks(void* first, void* last, int32_t count);
    // Blocks off the free lists (handed out, or held by a thread's block
    // cache of the memory manager) and blocks on them.
    int32_t UsedCount() const { return m_used; }
    int32_t FreeCount() const { return m_free; }
    // The free count read under the pool's lock (while other threads use
    // the pool).
    int32_t FreeCountLocked();
    // Chunks the pool holds, and how many of them are wholly free.
    int32_t ChunkCount();
    int32_t SpareChunkCount();

    // The head of every chunk, in front of its blocks. `pool` stays the
    // second word: the memory manager reads it to find a block's pool.
    struct Chunk {
        Chunk* next;  // every chunk of the pool
        BlockPool* pool;
        Chunk* previous;
        Chunk* nextAvailable;  // chunks with blocks on their free lists
        Chunk* previousAvailable;
        void* freeList;         // linked through each free block's first 8 bytes
        unsigned char* blocks;  // first block; count - 1 of them
        int32_t listed;         // blocks on freeList
        int32_t used;           // blocks off the list and carved
        bool available;         // on the list of chunks with free blocks
        bool spare;             // wholly free and kept
    };

private:
    uintptr_t Alignment() const { return uintptr_t(m_blockSize) & (~uintptr_t(m_blockSize) + 1); }
    bool Refill();
    // The highest block of the newest chunk not handed out yet, filled
    // (there is one).
    void* CarveFresh();
    // The chunk of one of this pool's blocks (*hint first: the chunk of the
    // block before).
    Chunk* ChunkOf(const void* block, Chunk* hint) const;
    // Puts a run of n blocks of chunk c, first to last, at the head of its
    // list, and lets the chunk go when that emptied it.
    void Return(Chunk* c, void* first, void* last, int32_t n);
    // After c handed out blocks: whether it stays available or spare.
    void Took(Chunk* c, int32_t n);
    void MakeAvailable(Chunk* c);
    void MakeUnavailable(Chunk* c);
    // A chunk with no block handed out: kept as a spare, or given back when
    // the pool has its spares already. A pool keeps one spare, and more
    // while many blocks are in use (up to half as many free blocks), so
    // that a steady churn does not give back and take chunks over and over.
    void Emptied(Chunk* c);
    int32_t SpareLimit() const;
    // Gives a chunk back to the heap (out of the chunk table first).
    void Release(Chunk* c);

    Chunk* m_chunks = nullptr;
    Chunk* m_available = nullptr;
    // Blocks of the newest chunk not handed out yet: [m_fresh, m_freshEnd),
    // free blocks too (counted in m_free).
    Chunk* m_freshChunk = nullptr;
    unsigned char* m_fresh = nullptr;
    unsigned char* m_freshEnd = nullptr;
    int32_t m_used = 0;
    int32_t m_free = 0;
    int32_t m_chunkCount = 0;
    int32_t m_spareCount = 0;
    AllocatorLock m_lock;
    uint32_t m_blockSize;
    uint32_t m_blocksPerChunk;
};
