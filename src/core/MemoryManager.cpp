#include "core/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/BlockPool.h"
#include "core/CoreServices.h"
#include "core/DebugOutput.h"
#include "platform/Thread.h"

#ifndef VORREL_SYSTEM_ALLOCATOR
#define VORREL_SYSTEM_ALLOCATOR 0
#endif

namespace {

constexpr uint32_t kGuard1 = 0xdeadc0deu;
constexpr uint32_t kGuard2 = 0xbaadb00bu;
constexpr uint64_t kHeaderSize = 32;
constexpr uint32_t kAlignedMarker = 0x1234abcdu;
constexpr unsigned char kChunkFill = 0x78;

struct BlockHeader {
    uint64_t reserved0;
    uint32_t size;      // low 32 bits of the size
    uint32_t guard1;
    uint32_t guard2;
    uint32_t sizeHigh;  // high 32 bits: blocks of 4 GiB and more keep their size
    uint64_t reserved2;
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "block header is 32 bytes");

constinit AllocatorLock g_heapLock;
constinit uint64_t g_bytesInUse = 0;
constinit uint64_t g_peakBytes = 0;
constinit std::atomic<int> g_failNext{0};
constinit std::atomic<int> g_failNextNew{0};
constinit std::atomic<bool> g_poolsEnabled{false};
constinit std::atomic<int64_t> g_checkedFreeBlocks{0};
// Each lock on a cache line of its own: threads taking different stripes
// or pools do not pass one line back and forth.
struct alignas(64) PaddedLock {
    AllocatorLock lock;
};
constinit PaddedLock g_stripeLocks[32];

// Chunk table: sorted pairs {first byte, last byte} of every pool chunk.
// Writers (chunk registration, rare) take the lock; lookups (every release)
// take none: they read under a sequence count that a writer makes odd while
// it moves entries, and retry when it changed. Entries are read and written
// as relaxed atomics. A table that grows is copied, never freed: a lookup
// may still be reading it. Each table has two words in front of its pairs:
// the table it replaced (so the old ones stay reachable) and its capacity.
constinit AllocatorLock g_chunkTableLock;
constinit std::atomic<uintptr_t*> g_chunkTable{nullptr};  // the pairs: 2 * capacity words
constinit std::atomic<int32_t> g_chunkCount{0};
int32_t g_chunkCapacity = 0;  // under the lock
constinit std::atomic<uint32_t> g_chunkSequence{0};
constinit std::atomic<bool> g_chunkTableCreated{false};

// Entry stores release (they come after the odd count that announces them)
// and entry loads acquire (the check of the count comes after them).
uintptr_t LoadWord(uintptr_t* w) { return std::atomic_ref<uintptr_t>(*w).load(std::memory_order_acquire); }
void StoreWord(uintptr_t* w, uintptr_t v) { std::atomic_ref<uintptr_t>(*w).store(v, std::memory_order_release); }

uintptr_t* NewChunkTable(int32_t capacity, uintptr_t* previous) {
    auto* table = static_cast<uintptr_t*>(std::malloc((size_t(capacity) * 2 + 2) * sizeof(uintptr_t)));
    if (!table) return nullptr;
    table[0] = reinterpret_cast<uintptr_t>(previous ? previous - 2 : nullptr);
    table[1] = uintptr_t(capacity);
    return table + 2;
}

// The size classes, each pool on cache lines of its own. 48 bytes (an array
// record) sits between 32 and 64; its blocks are 16-byte aligned. 96 bytes
// holds a script object.
constexpr int kPoolCount = 10;
struct alignas(64) PoolSlot {
    BlockPool pool;
};
// Chunks of about 64 KiB (16384-byte blocks: 7 to a chunk), so that a chunk
// can empty while a pool is in use and go back.
constinit PoolSlot g_pools[kPoolCount] = {
    {BlockPool(8, 8192)}, {BlockPool(16, 4096)}, {BlockPool(32, 2048)}, {BlockPool(48, 1366)}, {BlockPool(64, 1024)},
    {BlockPool(96, 682)}, {BlockPool(128, 512)}, {BlockPool(256, 256)}, {BlockPool(512, 128)}, {BlockPool(16384, 8)}};

// Class index of a request, or -1 for the heap.
int ClassForSize(uint64_t size) {
    if (size == 16384) return 9;
    if (size > 512) return -1;
    if (size <= 8) return 0;
    if (size <= 16) return 1;
    if (size <= 32) return 2;
    if (size <= 48) return 3;
    if (size <= 64) return 4;
    if (size <= 96) return 5;
    if (size <= 128) return 6;
    if (size <= 256) return 7;
    return 8;
}

// Class index of one of the manager's pools, or -1 for another pool.
int ClassOfPool(const BlockPool* pool) {
    for (int i = 0; i < kPoolCount; ++i)
        if (&g_pools[i].pool == pool) return i;
    return -1;
}

// ---- Per-thread block caches ------------------------------------------------
//
// Each thread keeps a short chain of free blocks per class and allocates
// from it and releases into it without a lock; it takes blocks from its
// pool, and gives them back, a batch at a time under the pool's lock. A
// thread that ends gives back everything it holds (thread-exit call). Cached
// blocks are free blocks of their pool: the usage report counts them as
// free.
//
// The cache records live on the C heap, not in thread-local storage (which
// some runtimes free before the thread's last calls): the thread-local
// part is one pointer. A record whose thread has ended is marked gone and
// kept (the thread may still release a block on its way out: that goes
// straight to the pool); it is never handed to another thread.
constexpr int32_t kCacheLimit[kPoolCount] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 8};

enum : int32_t { CACHE_ACTIVE = 1, CACHE_GONE = 2 };

struct ThreadCache {
    void* first[kPoolCount];  // newest block
    void* last[kPoolCount];   // oldest block
    std::atomic<int32_t> count[kPoolCount];  // written by the owner only
    ThreadCache* next;
    ThreadCache* previous;
    int32_t state;
};

// The caches of the running threads (the usage report sums their counts),
// and those of ended threads.
constinit AllocatorLock g_cacheListLock;
ThreadCache* g_cacheList = nullptr;
ThreadCache* g_goneCaches = nullptr;
std::int32_t g_cacheExitKey = -1;
constinit std::atomic<bool> g_cacheExitKeyMade{false};

thread_local constinit ThreadCache* t_cache = nullptr;
// Set when no cache could be made for this thread: it uses the pools
// directly.
thread_local constinit bool t_cacheRefused = false;

// Blocks this thread was handed (MemoryManager_ThreadAllocations).
thread_local constinit uint64_t t_allocations = 0;

void ReleaseThreadCache(void* value) {
    auto* c = static_cast<ThreadCache*>(value);
    if (!c || c->state != CACHE_ACTIVE) return;
    std::lock_guard<AllocatorLock> lock(g_cacheListLock);
    for (int i = 0; i < kPoolCount; ++i) {
        const int32_t n = c->count[i].load(std::memory_order_relaxed);
        if (n > 0) g_pools[i].pool.ReturnBlocks(c->first[i], c->last[i], n);
        c->first[i] = c->last[i] = nullptr;
        c->count[i].store(0, std::memory_order_relaxed);
    }
    if (c->previous) c->previous->next = c->next;
    else g_cacheList = c->next;
    if (c->next) c->next->previous = c->previous;
    c->previous = nullptr;
    c->next = g_goneCaches;
    g_goneCaches = c;
    c->state = CACHE_GONE;
}

// The calling thread's cache, made on first use; null when the thread uses
// the pools directly.
ThreadCache* ThreadCacheOfThisThread() {
    ThreadCache* c = t_cache;
    if (c) return c->state == CACHE_ACTIVE ? c : nullptr;
    if (t_cacheRefused) return nullptr;
    t_cacheRefused = true;  // until the cache below is in place
    if (!g_cacheExitKeyMade.load(std::memory_order_acquire)) {
        std::lock_guard<AllocatorLock> lock(g_cacheListLock);
        if (!g_cacheExitKeyMade.load(std::memory_order_relaxed)) {
            g_cacheExitKey = Thread_CreateExitKey(ReleaseThreadCache);
            g_cacheExitKeyMade.store(true, std::memory_order_release);
        }
    }
    // Without a thread-exit call the blocks would stay with an ended thread.
    if (g_cacheExitKey < 0) return nullptr;
    c = static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache)));
    if (!c) return nullptr;
    new (c) ThreadCache{};
    c->state = CACHE_ACTIVE;
    if (!Thread_SetExitValue(g_cacheExitKey, c)) {
        std::free(c);
        return nullptr;
    }
    {
        std::lock_guard<AllocatorLock> lock(g_cacheListLock);
        c->next = g_cacheList;
        if (g_cacheList) g_cacheList->previous = c;
        g_cacheList = c;
    }
    t_cache = c;
    t_cacheRefused = false;
    return c;
}

// Blocks of a class held by the threads' caches.
int64_t CachedBlocks(int cls) {
    int64_t total = 0;
    std::lock_guard<AllocatorLock> lock(g_cacheListLock);
    for (ThreadCache* c = g_cacheList; c; c = c->next) total += c->count[cls].load(std::memory_order_relaxed);
    return total;
}

void* CachedAlloc(int cls, bool zero) {
    BlockPool& pool = g_pools[cls].pool;
    ThreadCache* cache = ThreadCacheOfThisThread();
    if (!cache) return pool.Alloc(zero);
    ThreadCache& c = *cache;
    int32_t n = c.count[cls].load(std::memory_order_relaxed);
    if (n == 0) {
        n = pool.TakeBlocks(kCacheLimit[cls] / 2, &c.first[cls], &c.last[cls]);
        if (n == 0) return nullptr;
    }
    void* block = c.first[cls];
    std::memcpy(&c.first[cls], block, sizeof(void*));
    if (--n == 0) c.first[cls] = c.last[cls] = nullptr;
    // The next call reads the next block's link: start fetching it.
    else __builtin_prefetch(c.first[cls]);
    c.count[cls].store(n, std::memory_order_relaxed);
    if (zero) std::memset(block, 0, pool.BlockSize());
    return block;
}

void CachedFree(int cls, void* block) {
    BlockPool& pool = g_pools[cls].pool;
    ThreadCache* cache = ThreadCacheOfThisThread();
    if (!cache) {
        pool.Free(block);
        return;
    }
    ThreadCache& c = *cache;
    int32_t n = c.count[cls].load(std::memory_order_relaxed);
    std::memcpy(block, &c.first[cls], sizeof(void*));
    c.first[cls] = block;
    if (n == 0) c.last[cls] = block;
    ++n;
    if (n > kCacheLimit[cls]) {
        // Keep the newest blocks (the warmest), give back the oldest half
        // of the limit: a chain of exactly the size TakeBlocks asks for.
        const int32_t keep = n - kCacheLimit[cls] / 2;
        void* split = c.first[cls];
        for (int32_t i = 1; i < keep; ++i) std::memcpy(&split, split, sizeof(void*));
        void* rest;
        std::memcpy(&rest, split, sizeof(void*));
        pool.ReturnBlocks(rest, c.last[cls], n - keep);
        c.last[cls] = split;
        n = keep;
    }
    c.count[cls].store(n, std::memory_order_relaxed);
}

BlockHeader* HeaderAt(void* user) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(user) - kHeaderSize);
}

uint64_t SizeOf(const BlockHeader* h) { return (uint64_t(h->sizeHigh) << 32) | h->size; }

bool HasGuards(const BlockHeader* h) { return h->guard1 == kGuard1 && h->guard2 == kGuard2; }

// Distance from the user address of the underlying block to an aligned
// address, or 0 when p carries no aligned-block marker.
uint32_t AlignedDistance(const void* p) {
    uint32_t words[2];
    std::memcpy(words, static_cast<const unsigned char*>(p) - 8, sizeof words);
    if (words[0] != kAlignedMarker || static_cast<int32_t>(words[1]) >= 0) return 0;
    return words[1] & 0x7fffffffu;
}

// The header of a heap block of the manager that p points into (directly or
// through the aligned-block convention), or null for a foreign block.
BlockHeader* OwnHeader(void* p, uint32_t* distance) {
    *distance = 0;
    BlockHeader* h = HeaderAt(p);
    if (HasGuards(h)) return h;
    const uint32_t d = AlignedDistance(p);
    if (d == 0) return nullptr;
    h = HeaderAt(static_cast<unsigned char*>(p) - d);
    if (!HasGuards(h)) return nullptr;
    *distance = d;
    return h;
}

bool ConsumeInjectedFailure(std::atomic<int>& counter = g_failNext) {
    int n = counter.load(std::memory_order_relaxed);
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void* HeapAlloc(uint64_t size, bool zero) {
    if (size > UINT64_MAX - kHeaderSize || size + kHeaderSize > SIZE_MAX) return nullptr;
    ++t_allocations;
    // calloc hands fresh pages of a large block over zeroed without writing
    // them, so that the part never used stays out of memory.
    void* raw = zero ? std::calloc(1, static_cast<size_t>(size + kHeaderSize))
                     : std::malloc(static_cast<size_t>(size + kHeaderSize));
    if (!raw) return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    h->reserved0 = 0;
    h->size = static_cast<uint32_t>(size);
    h->sizeHigh = static_cast<uint32_t>(size >> 32);
    h->guard1 = kGuard1;
    h->guard2 = kGuard2;
    h->reserved2 = 0;
    void* user = static_cast<unsigned char*>(raw) + kHeaderSize;
    std::lock_guard<AllocatorLock> lock(g_heapLock);
    g_bytesInUse += size;
    if (g_bytesInUse > g_peakBytes) g_peakBytes = g_bytesInUse;
    return user;
}

// Resizes a heap block (no aligned one) through the C library, which can
// grow it in place or move its pages without copying them; null when the
// library refuses (the block is left as it was).
void* HeapRealloc(void* p, uint64_t oldSize, uint64_t size, bool zero) {
    if (size > UINT64_MAX - kHeaderSize || size + kHeaderSize > SIZE_MAX) return nullptr;
    ++t_allocations;
    void* raw = std::realloc(HeaderAt(p), static_cast<size_t>(size + kHeaderSize));
    if (!raw) return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    h->size = static_cast<uint32_t>(size);
    h->sizeHigh = static_cast<uint32_t>(size >> 32);
    void* user = static_cast<unsigned char*>(raw) + kHeaderSize;
    if (zero && size > oldSize)
        std::memset(static_cast<unsigned char*>(user) + oldSize, 0, static_cast<size_t>(size - oldSize));
    std::lock_guard<AllocatorLock> lock(g_heapLock);
    g_bytesInUse = g_bytesInUse - oldSize + size;
    if (g_bytesInUse > g_peakBytes) g_peakBytes = g_bytesInUse;
    return user;
}

void HeapFree(void* p) {
    uint32_t distance = 0;
    BlockHeader* h = OwnHeader(p, &distance);
    if (!h) {
        std::free(p);
        return;
    }
    {
        std::lock_guard<AllocatorLock> lock(g_heapLock);
        g_bytesInUse -= SizeOf(h);
    }
    h->guard1 = 0;
    h->guard2 = 0;
    std::free(h);
}

bool CreateChunkTable() {
    std::lock_guard<AllocatorLock> lock(g_chunkTableLock);
    if (g_chunkTableCreated.load(std::memory_order_acquire)) return true;
    uintptr_t* table = NewChunkTable(16, nullptr);
    if (!table) return false;
    g_chunkCapacity = 16;
    g_chunkCount.store(0, std::memory_order_relaxed);
    g_chunkTable.store(table, std::memory_order_release);
    g_chunkTableCreated.store(true, std::memory_order_release);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pools

void AllocatorLock::Contended() {
    // The holder keeps the flag for a few instructions: watch it (reads
    // leave the line shared) for a while before giving up the time slice.
    for (;;) {
        for (int spin = 0; spin < 128 && m_flag.test(std::memory_order_relaxed); ++spin) {
        }
        if (!m_flag.test_and_set(std::memory_order_acquire)) return;
        std::this_thread::yield();
    }
}

namespace {

[[noreturn]] void PoolCorrupt(uint32_t blockSize) {
    Core_DebugPrintf("Memory pool of %u-byte blocks is corrupt\n", blockSize);
    std::abort();
}

void* LinkOf(const void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void SetLink(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

// Start of the registered chunk that holds p, or 0.
uintptr_t FindChunkStart(const void* p) {
    if (!p || !g_chunkTableCreated.load(std::memory_order_acquire)) return 0;
    const auto address = reinterpret_cast<uintptr_t>(p);
    for (;;) {
        const uint32_t before = g_chunkSequence.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        uintptr_t* table = g_chunkTable.load(std::memory_order_acquire);
        // A count newer than the table (it grew meanwhile) is cut to what
        // the table holds; the sequence check below then retries.
        const int32_t words = 2 * std::min<int32_t>(g_chunkCount.load(std::memory_order_acquire), int32_t(table[-1]));
        // Lower bound: the first stored address >= p.
        int32_t lo = 0, hi = words;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (LoadWord(&table[mid]) < address) lo = mid + 1;
            else hi = mid;
        }
        // p lies in a chunk when that is the second word of a pair:
        // first < p <= last.
        const uintptr_t chunk = (lo < words && (lo & 1) == 1) ? LoadWord(&table[lo - 1]) : 0;
        if (g_chunkSequence.load(std::memory_order_acquire) != before) continue;
        return chunk;
    }
}

// Takes a chunk out of the chunk table (before its memory goes).
void UnregisterPoolChunk(const void* first) {
    std::lock_guard<AllocatorLock> lock(g_chunkTableLock);
    uintptr_t* table = g_chunkTable.load(std::memory_order_relaxed);
    const int32_t count = g_chunkCount.load(std::memory_order_relaxed);
    const auto lo = reinterpret_cast<uintptr_t>(first);
    int32_t at = 0;
    while (at < 2 * count && LoadWord(&table[at]) != lo) at += 2;
    if (at >= 2 * count) return;
    const uint32_t sequence = g_chunkSequence.load(std::memory_order_relaxed);
    g_chunkSequence.store(sequence + 1, std::memory_order_relaxed);
    for (int32_t i = at; i + 2 < 2 * count; ++i) StoreWord(&table[i], LoadWord(&table[i + 2]));
    g_chunkCount.store(count - 1, std::memory_order_release);
    g_chunkSequence.store(sequence + 2, std::memory_order_release);
}

constexpr uint64_t kChunkHeaderSize = (sizeof(BlockPool::Chunk) + 15) & ~uint64_t(15);
static_assert(offsetof(BlockPool::Chunk, pool) == sizeof(void*), "a chunk's pool is its second word");

}  // namespace

bool BlockPool::Refill() {
    const uint64_t request = kChunkHeaderSize + uint64_t(m_blocksPerChunk + 1) * m_blockSize;
    // Neither cleared nor filled here: each block is filled as it is first
    // handed out, so that the pages of the part of a chunk no block has
    // reached yet stay untouched. A heap block always (the pools' own
    // requests never come back to a pool), taken without the failure report:
    // the report reads every pool's count under its lock, and this one's is
    // held.
    if (ConsumeInjectedFailure()) return false;
    auto* raw = static_cast<unsigned char*>(HeapAlloc(request, false));
    if (!raw) return false;
    auto* c = reinterpret_cast<Chunk*>(raw);
    const uintptr_t align = Alignment();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(raw) + kChunkHeaderSize + align - 1) & ~(align - 1);
    *c = Chunk{m_chunks, this, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<unsigned char*>(first),
               0,        0,    false,   false};
    if (m_chunks) m_chunks->previous = c;
    m_chunks = c;
    ++m_chunkCount;
    m_freshChunk = c;
    m_fresh = c->blocks;
    m_freshEnd = m_fresh + uint64_t(m_blocksPerChunk - 1) * m_blockSize;
    m_free += static_cast<int32_t>(m_blocksPerChunk - 1);
    MemoryManager_RegisterPoolChunk(raw, raw + request - 1);
    return true;
}

void* BlockPool::CarveFresh() {
    m_freshEnd -= m_blockSize;
    std::memset(m_freshEnd, kChunkFill, m_blockSize);
    return m_freshEnd;
}

BlockPool::Chunk* BlockPool::ChunkOf(const void* block, Chunk* hint) const {
    const auto* b = static_cast<const unsigned char*>(block);
    const uint64_t span = uint64_t(m_blocksPerChunk - 1) * m_blockSize;
    if (hint && b >= hint->blocks && b < hint->blocks + span) return hint;
    auto* c = reinterpret_cast<Chunk*>(FindChunkStart(block));
    if (!c || c->pool != this || b < c->blocks || b >= c->blocks + span || uint64_t(b - c->blocks) % m_blockSize != 0)
        PoolCorrupt(m_blockSize);
    return c;
}

void BlockPool::MakeAvailable(Chunk* c) {
    if (c->available) return;
    c->available = true;
    c->previousAvailable = nullptr;
    c->nextAvailable = m_available;
    if (m_available) m_available->previousAvailable = c;
    m_available = c;
}

void BlockPool::MakeUnavailable(Chunk* c) {
    if (!c->available) return;
    c->available = false;
    if (c->previousAvailable) c->previousAvailable->nextAvailable = c->nextAvailable;
    else m_available = c->nextAvailable;
    if (c->nextAvailable) c->nextAvailable->previousAvailable = c->previousAvailable;
    c->nextAvailable = c->previousAvailable = nullptr;
}

void BlockPool::Took(Chunk* c, int32_t n) {
    c->used += n;
    m_used += n;
    m_free -= n;
    if (c->spare) {
        c->spare = false;
        --m_spareCount;
    }
    if (c->listed == 0) MakeUnavailable(c);
}

void BlockPool::Release(Chunk* c) {
    if (c->spare) {
        c->spare = false;
        --m_spareCount;
    }
    MakeUnavailable(c);
    m_free -= c->listed;
    if (c == m_freshChunk) {
        m_free -= static_cast<int32_t>((m_freshEnd - m_fresh) / int64_t(m_blockSize));
        m_freshChunk = nullptr;
        m_fresh = m_freshEnd = nullptr;
    }
    if (c->previous) c->previous->next = c->next;
    else m_chunks = c->next;
    if (c->next) c->next->previous = c->previous;
    --m_chunkCount;
    UnregisterPoolChunk(c);
    HeapFree(c);
}

int32_t BlockPool::SpareLimit() const {
    return std::max<int32_t>(1, m_used / 2 / static_cast<int32_t>(m_blocksPerChunk - 1));
}

void BlockPool::Emptied(Chunk* c) {
    const int32_t limit = SpareLimit();
    if (m_spareCount >= limit) {
        Release(c);
    } else {
        c->spare = true;
        ++m_spareCount;
    }
    // Spares kept while more blocks were in use than now.
    for (Chunk* k = m_available; k && m_spareCount > limit;) {
        Chunk* next = k->nextAvailable;
        if (k->spare) Release(k);
        k = next;
    }
}

void BlockPool::Return(Chunk* c, void* first, void* last, int32_t n) {
    SetLink(last, c->freeList);
    c->freeList = first;
    c->listed += n;
    c->used -= n;
    m_used -= n;
    m_free += n;
    if (c->used < 0) PoolCorrupt(m_blockSize);
    MakeAvailable(c);
    if (c->used == 0) Emptied(c);
}

void* BlockPool::Alloc(bool zero) {
    void* block;
    {
        std::lock_guard<AllocatorLock> lock(m_lock);
        if (Chunk* c = m_available) {
            block = c->freeList;
            c->freeList = LinkOf(block);
            --c->listed;
            Took(c, 1);
        } else {
            if (m_fresh == m_freshEnd && !Refill()) return nullptr;
            block = CarveFresh();
            Took(m_freshChunk, 1);
        }
    }
    if (zero) std::memset(block, 0, m_blockSize);
    return block;
}

int32_t BlockPool::TakeBlocks(int32_t max, void** first, void** last) {
    if (max <= 0) return 0;
    std::lock_guard<AllocatorLock> lock(m_lock);
    void* head;
    void* tail;
    int32_t n = 1;
    if (Chunk* c = m_available) {
        // Blocks handed back before (their pages are in use already) go
        // ahead of blocks not handed out yet.
        head = tail = c->freeList;
        const int32_t want = std::min(max, c->listed);
        while (n < want) {
            tail = LinkOf(tail);
            ++n;
        }
        c->freeList = n < c->listed ? LinkOf(tail) : nullptr;
        c->listed -= n;
        Took(c, n);
    } else {
        if (m_fresh == m_freshEnd && !Refill()) return 0;
        // Blocks not handed out before, highest first, linked as they are
        // carved; the chain's last link is left null.
        head = tail = CarveFresh();
        while (n < max && m_freshEnd != m_fresh) {
            void* below = CarveFresh();
            SetLink(tail, below);
            tail = below;
            ++n;
        }
        SetLink(tail, nullptr);
        Took(m_freshChunk, n);
    }
    *first = head;
    *last = tail;
    return n;
}

int32_t BlockPool::FreeCountLocked() {
    std::lock_guard<AllocatorLock> lock(m_lock);
    return m_free;
}

int32_t BlockPool::ChunkCount() {
    std::lock_guard<AllocatorLock> lock(m_lock);
    return m_chunkCount;
}

int32_t BlockPool::SpareChunkCount() {
    std::lock_guard<AllocatorLock> lock(m_lock);
    return m_spareCount;
}

void BlockPool::ReturnBlocks(void* first, void* last, int32_t count) {
    if (!first || !last || count <= 0) return;
    std::lock_guard<AllocatorLock> lock(m_lock);
    // The chain ends by its count: the last block's link is not read.
    Chunk* c = ChunkOf(first, nullptr);
    void* runFirst = first;
    void* block = first;
    int32_t run = 1;
    for (int32_t i = 1; i < count; ++i) {
        void* next = LinkOf(block);
        Chunk* owner = ChunkOf(next, c);
        if (owner == c) {
            ++run;
        } else {
            Return(c, runFirst, block, run);
            c = owner;
            runFirst = next;
            run = 1;
        }
        block = next;
    }
    Return(c, runFirst, block, run);
}

bool BlockPool::Free(void* block) {
    std::lock_guard<AllocatorLock> lock(m_lock);
    Return(ChunkOf(block, nullptr), block, block, 1);
    return true;
}

void BlockPool::CheckFreeList() {
    std::lock_guard<AllocatorLock> lock(m_lock);
    const uint64_t span = uint64_t(m_blocksPerChunk - 1) * m_blockSize;
    int64_t count = 0;
    int32_t chunks = 0;
    for (Chunk* c = m_chunks; c; c = c->next) {
        ++chunks;
        int32_t listed = 0;
        for (void* block = c->freeList; block; block = LinkOf(block)) {
            const auto* b = static_cast<const unsigned char*>(block);
            // A list longer than its count has a loop or a stray block.
            if (b < c->blocks || b >= c->blocks + span || ++listed > c->listed) PoolCorrupt(m_blockSize);
        }
        if (listed != c->listed || c->available != (listed > 0)) PoolCorrupt(m_blockSize);
        count += listed;
    }
    if (chunks != m_chunkCount) PoolCorrupt(m_blockSize);
    // The newest chunk's blocks not handed out yet.
    count += (m_freshEnd - m_fresh) / int64_t(m_blockSize);
    if (count != m_free) PoolCorrupt(m_blockSize);
    g_checkedFreeBlocks.fetch_add(count);
}

void MemoryManager_RegisterPoolChunk(const void* first, const void* last) {
    std::lock_guard<AllocatorLock> lock(g_chunkTableLock);
    uintptr_t* table = g_chunkTable.load(std::memory_order_relaxed);
    const int32_t count = g_chunkCount.load(std::memory_order_relaxed);
    if (count + 1 >= g_chunkCapacity) {
        const int32_t capacity = g_chunkCapacity * 3 / 2;
        uintptr_t* grown = NewChunkTable(capacity, table);
        if (!grown) {
            // The chunk stays unregistered: its blocks would be released as
            // heap blocks. Nothing can recover from this; stop here.
            Core_DebugPrintf("Memory allocation failed: the pool chunk table cannot grow\n");
            std::abort();
        }
        for (int32_t i = 0; i < 2 * count; ++i) StoreWord(&grown[i], LoadWord(&table[i]));
        table = grown;
        g_chunkCapacity = capacity;
        g_chunkTable.store(table, std::memory_order_release);
    }
    const auto lo = reinterpret_cast<uintptr_t>(first);
    const auto hi = reinterpret_cast<uintptr_t>(last);
    int32_t at = 0;
    while (at < 2 * count && LoadWord(&table[at]) < lo) at += 2;
    const uint32_t sequence = g_chunkSequence.load(std::memory_order_relaxed);
    g_chunkSequence.store(sequence + 1, std::memory_order_relaxed);
    for (int32_t i = 2 * count - 1; i >= at; --i) StoreWord(&table[i + 2], LoadWord(&table[i]));
    StoreWord(&table[at], lo);
    StoreWord(&table[at + 1], hi);
    g_chunkCount.store(count + 1, std::memory_order_release);
    g_chunkSequence.store(sequence + 2, std::memory_order_release);
}

BlockPool* MemoryManager_FindPool(const void* p) {
    const uintptr_t chunk = FindChunkStart(p);
    if (!chunk) return nullptr;
    BlockPool* pool;
    std::memcpy(&pool, reinterpret_cast<const unsigned char*>(chunk) + sizeof(void*), sizeof pool);
    return pool;
}

void* MemoryManager_PoolAlloc(uint64_t size, bool zero) {
    if (!g_chunkTableCreated.load(std::memory_order_acquire)) {
        if (!g_poolsEnabled.load(std::memory_order_relaxed)) return nullptr;
        if (!CreateChunkTable()) return nullptr;
    }
    const int cls = ClassForSize(size);
    return cls >= 0 ? CachedAlloc(cls, zero) : nullptr;
}

int64_t MemoryManager_CheckedFreeBlocks() { return g_checkedFreeBlocks.load(); }

void MemoryManager_CheckPools() {
    for (PoolSlot& slot : g_pools) slot.pool.CheckFreeList();
}

uint64_t MemoryManager_PoolFreeBytes() {
    uint64_t total = 0;
    for (int i = 0; i < kPoolCount; ++i) {
        BlockPool& pool = g_pools[i].pool;
        const int64_t free = int64_t(pool.FreeCountLocked()) + CachedBlocks(i);
        total += uint64_t(std::max<int64_t>(free, 0)) * pool.BlockSize();
    }
    return total;
}

// ---------------------------------------------------------------------------
// Allocation

namespace {

void* PoolOrHeapAlloc(uint64_t size, bool zero) {
    if (void* p = MemoryManager_PoolAlloc(size, zero)) {
        ++t_allocations;
        return p;
    }
    return HeapAlloc(size, zero);
}

}  // namespace

void* MemoryManager_AllocBlock(uint64_t size, const char*, int, bool zero) {
    if (ConsumeInjectedFailure()) return nullptr;
    return PoolOrHeapAlloc(size, zero);
}

void MemoryManager_ReportFailure(uint64_t size) {
    MemoryManager_DumpUsage();
    Core_RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                    static_cast<unsigned long long>(size));
}

void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool zero) {
    if (size == 0) return nullptr;
    void* p = MemoryManager_AllocBlock(size, file, line, zero);
    if (!p) MemoryManager_ReportFailure(size);
    return p;
}

void* MemoryManager_Malloc(uint64_t size) { return MemoryManager_Alloc(size, __FILE__, __LINE__, false); }

void* MemoryManager_Calloc(uint64_t count, uint64_t size) {
    if (count != 0 && size > UINT64_MAX / count) {
        MemoryManager_ReportFailure(UINT64_MAX);
        return nullptr;
    }
    return MemoryManager_Alloc(count * size, __FILE__, __LINE__, true);
}

void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, bool zero) {
    if (alignment < 8 || (alignment & (alignment - 1)) != 0 || alignment > 0x40000000u) return nullptr;
    if (size > UINT64_MAX - alignment) return nullptr;
    // Always a heap block: the marker words need the room in front.
    if (ConsumeInjectedFailure()) return nullptr;
    auto* base = static_cast<unsigned char*>(HeapAlloc(size + alignment, zero));
    if (!base) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + alignment - 1) & ~uintptr_t(alignment - 1);
    const auto distance = static_cast<uint32_t>(aligned - reinterpret_cast<uintptr_t>(base));
    if (distance != 0) {
        const uint32_t words[2] = {kAlignedMarker, 0x80000000u | distance};
        std::memcpy(reinterpret_cast<unsigned char*>(aligned) - 8, words, sizeof words);
    }
    return reinterpret_cast<void*>(aligned);
}

void MemoryManager_Free(void* p, bool lockHeld) {
    if (!p) return;
    MemoryAddressGuard guard;
    MemoryManager_LockAddress(&guard, p, !lockHeld);
    if (BlockPool* pool = MemoryManager_FindPool(p)) {
        const int cls = ClassOfPool(pool);
        if (cls >= 0) CachedFree(cls, p);
        else pool->Free(p);
    } else {
        HeapFree(p);
    }
    MemoryManager_UnlockAddress(&guard);
}

void MemoryManager_FreeHook(void* p) { MemoryManager_Free(p, false); }

void* MemoryManager_Realloc(void* p, uint64_t size, const char* file, int line, bool zero) {
    if (!p) return MemoryManager_Alloc(size, file, line, zero);
    uint64_t oldSize;
    BlockPool* const pool = MemoryManager_FindPool(p);
    const bool heapBlock = pool == nullptr;
    if (pool) {
        oldSize = pool->BlockSize();
    } else {
        uint32_t distance = 0;
        BlockHeader* h = OwnHeader(p, &distance);
        if (!h) {
            g_DebugOutputChannel.Printf("Why are we reallocing a block that we didn't alloc?!\n");
            std::abort();
        }
        // An aligned block keeps what lies between the aligned address and
        // the end of its underlying block.
        const uint64_t whole = SizeOf(h);
        oldSize = whole > distance ? whole - distance : 0;
        if (distance != 0) {
            if (size == 0) {
                MemoryManager_Free(p, true);
                return nullptr;
            }
            void* n = MemoryManager_Alloc(size, file, line, zero);
            if (!n) return nullptr;
            std::memcpy(n, p, static_cast<size_t>(std::min(size, oldSize)));
            MemoryManager_Free(p, true);
            return n;
        }
    }
    if (size == oldSize) return p;
    if (size == 0) {
        MemoryManager_Free(p, true);
        return nullptr;
    }
    // A heap block that stays one (a growing array, a text buffer) is
    // resized by the C library: no copy through fresh pages at every step.
    if (heapBlock && ClassForSize(size) < 0) {
        void* n = ConsumeInjectedFailure() ? nullptr : HeapRealloc(p, oldSize, size, zero);
        if (!n) MemoryManager_ReportFailure(size);
        return n;
    }
    // A pool block is cleared whole: a later resize within its class keeps
    // the block and counts its whole size as old contents, so the slack past
    // the size asked for now must not hold what an earlier owner left there.
    const bool clearWhole = zero && ClassForSize(size) >= 0;
    void* n = MemoryManager_Alloc(size, file, line, clearWhole);
    if (!n) return nullptr;
    const uint64_t keep = size < oldSize ? size : oldSize;
    std::memcpy(n, p, static_cast<size_t>(keep));
    if (zero && !clearWhole && size > oldSize)
        std::memset(static_cast<unsigned char*>(n) + oldSize, 0, static_cast<size_t>(size - oldSize));
    MemoryManager_Free(p, true);
    return n;
}

char* MemoryManager_Strdup(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(MemoryManager_Alloc(n, __FILE__, __LINE__, true));
    if (p) std::memcpy(p, text, n);
    return p;
}

void* MemoryHook_Alloc(size_t size) { return MemoryManager_Alloc(size, __FILE__, __LINE__, false); }
void MemoryHook_Free(void* p) { MemoryManager_Free(p, false); }
void* MemoryHook_Realloc(void* p, size_t size) { return MemoryManager_Realloc(p, size, __FILE__, __LINE__, true); }

// ---------------------------------------------------------------------------
// Statistics, switches, stripe locks

uint64_t MemoryManager_BytesInUse() {
    std::lock_guard<AllocatorLock> lock(g_heapLock);
    return g_bytesInUse;
}

uint64_t MemoryManager_ThreadAllocations() { return t_allocations; }

uint64_t MemoryManager_PeakBytesInUse() {
    std::lock_guard<AllocatorLock> lock(g_heapLock);
    return g_peakBytes;
}

void MemoryManager_DumpUsage(void (*print)(const char* line),
                             void (*key)(const char* name, int64_t value, void* context), void* context,
                             bool printLines) {
    const struct {
        const char* label;
        const char* key;
        uint64_t value;
    } lines[] = {
        {"Total memory used", "totalUsed", MemoryManager_BytesInUse()},
        {"Free memory", "free", MemoryManager_PoolFreeBytes()},
        {"Peak memory used", "peakUsage", MemoryManager_PeakBytesInUse()},
    };
    for (const auto& line : lines) {
        if (key) key(line.key, static_cast<int64_t>(line.value), context);
        if (line.value == 0 || !printLines) continue;
        const float megabytes = static_cast<float>(line.value) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
        char text[160];
        std::snprintf(text, sizeof text, "%s = %lld (0x%08llx) bytes %.2fMB\n", line.label,
                      static_cast<long long>(line.value), static_cast<unsigned long long>(line.value),
                      static_cast<double>(megabytes));
        if (print) print(text);
        else g_OutputChannel.Printf("%s", text);
    }
}

bool MemoryManager_IsSystemAllocatorBuild() { return VORREL_SYSTEM_ALLOCATOR != 0; }

void MemoryManager_StartUp() {
    if (!MemoryManager_IsSystemAllocatorBuild()) MemoryManager_SetPoolsEnabled(true);
}

void MemoryManager_SetPoolsEnabled(bool enabled) { g_poolsEnabled.store(enabled); }

bool MemoryManager_PoolsEnabled() { return g_poolsEnabled.load(); }

void MemoryManager_LockAddress(MemoryAddressGuard* guard, const void* p, bool take) {
    if (!take) {
        guard->stripe = -1;
        return;
    }
    const auto address = reinterpret_cast<uintptr_t>(p);
    guard->stripe = static_cast<int32_t>((((address >> 8) ^ address) * 7) & 31);
    g_stripeLocks[guard->stripe].lock.lock();
}

void MemoryManager_UnlockAddress(MemoryAddressGuard* guard) {
    if (guard->stripe >= 0) g_stripeLocks[guard->stripe].lock.unlock();
    guard->stripe = -1;
}

void MemoryManager_FailNextAllocations(int count) { g_failNext.store(count); }
void MemoryManager_FailNextNew(int count) { g_failNextNew.store(count); }

// ---------------------------------------------------------------------------
// The program's operator new and delete. Storage from new is always zeroed;
// a request of 0 bytes still yields a unique block, and a refused request is
// reported and thrown as std::bad_alloc rather than returned as null.

#if !VORREL_SYSTEM_ALLOCATOR
namespace {

void* NewBlock(size_t size) {
    void* p = ConsumeInjectedFailure(g_failNextNew) ? nullptr : PoolOrHeapAlloc(size ? size : 1, true);
    if (!p) {
        MemoryManager_ReportFailure(size);
        throw std::bad_alloc();
    }
    return p;
}

void* NewBlockNoThrow(size_t size) noexcept {
    void* p = ConsumeInjectedFailure(g_failNextNew) ? nullptr : PoolOrHeapAlloc(size ? size : 1, true);
    if (!p) MemoryManager_ReportFailure(size);
    return p;
}

}  // namespace

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size); }
void operator delete(void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
#endif
