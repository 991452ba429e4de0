// The global table that gives every live script object a slot, so that the
// collector can mark in a bitmap over slots.
#pragma once

#include <cstdint>

class CScriptObject;

// Enters the object in a free slot and returns the slot index.
int32_t GC_AllocObjectSlot(CScriptObject* obj);
// Gives a slot back: entry cleared, one-slot range pushed, hint lowered.
void GC_FreeObjectSlot(int32_t slot);
// The same without the range: the collector gives back runs of slots and
// pushes one range per run (ObjectTable_PushFreeRange).
void ObjectTable_ReleaseSlot(int32_t slot);
void ObjectTable_PushFreeRange(int32_t first, int32_t last);

CScriptObject* ObjectTable_Get(int32_t slot);
// The live object at `address`, or null when no live object is there (a
// walk of the table: for values that claim to point at an object, such as a
// ptr value used as a struct, never for the values of kind object).
CScriptObject* ObjectTable_FindLive(const void* address);
// The entries, Capacity() of them (null: free); valid until the table grows.
CScriptObject* const* ObjectTable_Entries();
int32_t ObjectTable_Capacity();
int32_t ObjectTable_LiveCount();
// Slots handed out since the start of the program (the allocation pace the
// collector keeps up with).
int64_t ObjectTable_SlotsTaken();
// Occupancy bitmap, (capacity + 31) / 32 words.
const uint32_t* ObjectTable_Bitmap();
// Moves the object of slot `from` to the free slot `to` (entry, occupancy
// bit and the object's GC slot); the compaction of the collector.
void ObjectTable_MoveSlot(int32_t from, int32_t to);
// Test builds can watch every such move (null: nobody watches).
extern void (*g_GCSlotMoveWatch)(int32_t from, int32_t to);
// Replaces the free-range stack by the one range {first, last}, or empties
// it when first > last.
void ObjectTable_SetFreeRange(int32_t first, int32_t last);

// Prints the thread-safety report when the caller is not the main thread;
// returns true on the main thread.
bool GC_CheckMainThread(const char* what);
