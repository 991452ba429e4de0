// Sprites made, changed and saved while the game runs: new slots of the
// sprite table, loads from files and "data:" URLs, replace, delete,
// duplicate, assign, and the PNG export of frames and strips. Main thread.
#pragma once

#include <cstdint>

class CSprite;

// Appends an empty sprite slot holding a new sprite named by `name` (a copy)
// or, for null, "__newsprite" and its index; the name is not yet entered in
// the name map (Sprite_EnterName). Returns the index.
int32_t Sprite_AppendSlot(const char* name);
// Gives up the slot just appended by a failed add (the table shrinks again).
void Sprite_GiveUpSlot(int32_t index);
// Enters the slot's name into the name map.
void Sprite_EnterName(int32_t index);

// sprite_add: a new sprite from a file (save area first, then beside the
// game) or a "data:" URL; -1 when it cannot be made.
int32_t Sprite_Add(const char* name, int32_t frames, bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin);
// sprite_replace: reloads a sprite in place, keeping its index, name and
// speed; false for a bad index or a failed load.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool removeBack, bool smooth, int32_t xorigin,
                    int32_t yorigin);
// sprite_delete: frees a sprite and empties its slot and name; false for a
// bad index or an empty slot. The index is never reused.
bool Sprite_Delete(int32_t index);
// sprite_duplicate: a new sprite with its own bitmaps, pages and entries;
// -1 for a bad index.
int32_t Sprite_Duplicate(int32_t index);
// Every instance of the running room whose mask (or, without a mask, whose
// sprite) is the index gets its bounding box recomputed before the next query.
void Sprite_InvalidateInstances(int32_t index);

// sprite_save: one frame as a PNG in the save area; prints the failure line
// and gives false when the frame has no bitmap.
bool Sprite_SaveFrame(const CSprite* sprite, int32_t frame, const char* name);
// sprite_save_strip: every frame side by side as one PNG.
bool Sprite_SaveStrip(const CSprite* sprite, const char* name);
