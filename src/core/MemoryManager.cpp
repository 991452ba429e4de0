#include "core/MemoryManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/CoreServices.h"

namespace {

constexpr uint32_t kGuard1 = 0xdeadc0deu;
constexpr uint32_t kGuard2 = 0xbaadb00bu;
constexpr uint64_t kHeaderSize = 32;

struct BlockHeader {
    uint64_t reserved0;
    uint32_t size;      // low 32 bits of the size
    uint32_t guard1;
    uint32_t guard2;
    uint32_t sizeHigh;  // high 32 bits: blocks of 4 GiB and more keep their size
    uint64_t reserved2;
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "block header is 32 bytes");

std::mutex g_heapLock;
uint64_t g_bytesInUse = 0;
uint64_t g_peakBytes = 0;
std::atomic<int> g_failNext{0};

BlockHeader* HeaderOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - kHeaderSize);
}

uint64_t SizeOf(const BlockHeader* h) { return (uint64_t(h->sizeHigh) << 32) | h->size; }

bool IsOwnBlock(void* p) {
    const BlockHeader* h = HeaderOf(p);
    return h->guard1 == kGuard1 && h->guard2 == kGuard2;
}

}  // namespace

void* MemoryManager_AllocBlock(uint64_t size, const char*, int, bool zero) {
    if (size > UINT64_MAX - kHeaderSize || size + kHeaderSize > SIZE_MAX) return nullptr;
    if (g_failNext.load() > 0 && g_failNext.fetch_sub(1) > 0) return nullptr;
    void* raw = std::malloc(static_cast<size_t>(size + kHeaderSize));
    if (!raw) return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    h->reserved0 = 0;
    h->size = static_cast<uint32_t>(size);
    h->sizeHigh = static_cast<uint32_t>(size >> 32);
    h->guard1 = kGuard1;
    h->guard2 = kGuard2;
    h->reserved2 = 0;
    void* user = static_cast<unsigned char*>(raw) + kHeaderSize;
    if (zero) std::memset(user, 0, static_cast<size_t>(size));
    {
        std::lock_guard<std::mutex> lock(g_heapLock);
        g_bytesInUse += size;
        if (g_bytesInUse > g_peakBytes) g_peakBytes = g_bytesInUse;
    }
    return user;
}

void MemoryManager_ReportFailure(uint64_t size) {
    Core_RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                    static_cast<unsigned long long>(size));
}

void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool zero) {
    if (size == 0) return nullptr;
    void* p = MemoryManager_AllocBlock(size, file, line, zero);
    if (!p) MemoryManager_ReportFailure(size);
    return p;
}

void MemoryManager_Free(void* p, bool) {
    if (!p) return;
    if (!IsOwnBlock(p)) {
        std::free(p);
        return;
    }
    BlockHeader* h = HeaderOf(p);
    {
        std::lock_guard<std::mutex> lock(g_heapLock);
        g_bytesInUse -= SizeOf(h);
    }
    h->guard1 = 0;
    h->guard2 = 0;
    std::free(h);
}

void* MemoryManager_Realloc(void* p, uint64_t size, const char* file, int line, bool zero) {
    if (!p) return MemoryManager_Alloc(size, file, line, zero);
    if (!IsOwnBlock(p)) {
        Core_DebugPrintf("Why are we reallocing a block that we didn't alloc?!\n");
        std::abort();
    }
    const uint64_t oldSize = SizeOf(HeaderOf(p));
    if (size == oldSize) return p;
    if (size == 0) {
        MemoryManager_Free(p, true);
        return nullptr;
    }
    void* n = MemoryManager_Alloc(size, file, line, false);
    if (!n) return nullptr;
    const uint64_t keep = size < oldSize ? size : oldSize;
    std::memcpy(n, p, static_cast<size_t>(keep));
    if (zero && size > oldSize)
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

uint64_t MemoryManager_BytesInUse() {
    std::lock_guard<std::mutex> lock(g_heapLock);
    return g_bytesInUse;
}

uint64_t MemoryManager_PeakBytesInUse() {
    std::lock_guard<std::mutex> lock(g_heapLock);
    return g_peakBytes;
}

void MemoryManager_FailNextAllocations(int count) { g_failNext.store(count); }
