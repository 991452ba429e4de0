// The per-frame scratch arena, and the memory services of the extension
// interface.
#pragma once

#include <cstdint>

void FrameArena_Lock();
void FrameArena_Unlock();
// n bytes valid until the end of the frame (16-byte aligned).
void* FrameArena_Alloc(uint64_t n);
// A value slot (undefined) valid until the end of the frame; whatever it
// holds then is released. Null when memory runs out.
struct RValue;
RValue* FrameArena_AllocValue();
// Gives the most recent allocation back at once.
void FrameArena_GiveBackLast();
// End of frame: releases the values handed out, frees the overflow blocks
// and resizes the base block.
void FrameArena_EndFrame();
// Bytes of the base block (tests).
uint64_t FrameArena_BaseSize();

// ---- memory services of the extension interface -----------------------------

void* Mem_AllocReport(uint64_t n);
void* Mem_Realloc(void* block, uint64_t n);
void Mem_Free(void* block);
