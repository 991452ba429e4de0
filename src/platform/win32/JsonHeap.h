// The allocator of the JSON library in the Windows build: its calls of the
// C library's malloc, calloc, realloc, free, strdup and vasprintf are
// renamed to these when the build makes its copy of the library
// (cmake/WinDependencies.cmake). Blocks come from a few private heaps, one
// chosen per thread, so that releasing a large parse tree on one thread does
// not hold the process heap's lock against the allocations of another; a
// block records its heap and may be freed or resized on any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
void* JsonHeap_Malloc(size_t size);
void* JsonHeap_Calloc(size_t count, size_t size);
void* JsonHeap_Realloc(void* block, size_t size);
void JsonHeap_Free(void* block);
char* JsonHeap_Strdup(const char* text);
int JsonHeap_Vasprintf(char** out, const char* format, va_list args);
}
