/*
 * Keeps the window state behind one pointer, aimed at the process-local block until a mapping
 * replaces it.
 */
#include "platform/SharedBlock.h"

SharedVorrelBlock SharedBlock_Default() {
    SharedVorrelBlock b{};
    b.clientWidth = 640;
    b.clientHeight = 480;
    b.windowWidth = 640;
    b.windowHeight = 480;
    b.windowedWidth = -1;
    b.windowedHeight = -1;
    b.minWidth = -1;
    b.maxWidth = -1;
    b.minHeight = -1;
    b.maxHeight = -1;
    b.focus = 1;
    return b;
}

namespace {
SharedVorrelBlock g_local = SharedBlock_Default();
SharedVorrelBlock* g_block = &g_local;
}  // namespace

SharedVorrelBlock& SharedBlock() { return *g_block; }

// Only the pointer moves: neither block's contents are copied into the other.
void SharedBlock_Use(SharedVorrelBlock* mapped) { g_block = mapped ? mapped : &g_local; }
