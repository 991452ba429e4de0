/*
 * Drops debugger text and opens files by path, refusing null arguments.
 */
#include "platform/DebugSinks.h"

void Platform_DebuggerOutput(const char* text) { (void)text; }

std::FILE* Platform_OpenFileUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}
