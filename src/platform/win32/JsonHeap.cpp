// Windows: the JSON library's blocks in private heaps (see JsonHeap.h).
#include "platform/win32/JsonHeap.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Each block starts with its heap's handle; the header keeps the block's
// 16-byte alignment.
constexpr size_t kHeader = 16;
// Threads share these heaps in turn (the first ones to allocate, the main
// thread and the parse thread, each get one of their own).
constexpr uint32_t kHeaps = 4;

HANDLE g_heaps[kHeaps] = {};
std::atomic<uint32_t> g_nextHeap{0};

// The calling thread's heap; the process heap when a private one cannot be
// made.
HANDLE ThreadHeap() {
    static const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) return GetProcessHeap();
    if (void* heap = TlsGetValue(slot)) return heap;
    static const bool made = [] {
        for (HANDLE& heap : g_heaps) heap = HeapCreate(0, 0, 0);
        return true;
    }();
    (void)made;
    HANDLE heap = g_heaps[g_nextHeap.fetch_add(1, std::memory_order_relaxed) % kHeaps];
    if (!heap) heap = GetProcessHeap();
    TlsSetValue(slot, heap);
    return heap;
}

void* Give(HANDLE heap, void* raw) {
    if (!raw) return nullptr;
    std::memcpy(raw, &heap, sizeof heap);
    return static_cast<char*>(raw) + kHeader;
}

HANDLE HeapOf(void* block, void** raw) {
    *raw = static_cast<char*>(block) - kHeader;
    HANDLE heap;
    std::memcpy(&heap, *raw, sizeof heap);
    return heap;
}

}  // namespace

extern "C" {

void* JsonHeap_Malloc(size_t size) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    HANDLE heap = ThreadHeap();
    return Give(heap, HeapAlloc(heap, 0, size + kHeader));
}

void* JsonHeap_Calloc(size_t count, size_t size) {
    if (size != 0 && count > (SIZE_MAX - kHeader) / size) return nullptr;
    HANDLE heap = ThreadHeap();
    return Give(heap, HeapAlloc(heap, HEAP_ZERO_MEMORY, count * size + kHeader));
}

void* JsonHeap_Realloc(void* block, size_t size) {
    if (!block) return JsonHeap_Malloc(size);
    if (size == 0) {
        // As the C library's realloc: the block goes, no block comes.
        JsonHeap_Free(block);
        return nullptr;
    }
    if (size > SIZE_MAX - kHeader) return nullptr;
    void* raw;
    HANDLE heap = HeapOf(block, &raw);
    return Give(heap, HeapReAlloc(heap, 0, raw, size + kHeader));
}

void JsonHeap_Free(void* block) {
    if (!block) return;
    void* raw;
    HANDLE heap = HeapOf(block, &raw);
    HeapFree(heap, 0, raw);
}

char* JsonHeap_Strdup(const char* text) {
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(JsonHeap_Malloc(length));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}

int JsonHeap_Vasprintf(char** out, const char* format, va_list args) {
    *out = nullptr;
    va_list measure;
    va_copy(measure, args);
    const int length = __mingw_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return -1;
    char* text = static_cast<char*>(JsonHeap_Malloc(static_cast<size_t>(length) + 1));
    if (!text) return -1;
    __mingw_vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    *out = text;
    return length;
}

}  // extern "C"
