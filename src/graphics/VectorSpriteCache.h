// The cache of finished vector-sprite shapes: a byte budget over a list of
// entries in order of use (oldest first), trimmed once per paced frame and
// pruned of entries unused for a number of frames. Each entry is charged
// its data size plus 72 bytes. Vector sprites fill it; the anti-aliasing
// settings of vector sprites live beside it.
#pragma once

#include <cstdint>
#include <list>

constexpr int32_t kVectorCacheEntryOverhead = 72;

struct VectorCacheEntry {
    int32_t byteSize = 0;      // data bytes (the budget adds the overhead)
    int64_t lastUseFrame = 0;  // the frame counter at its last draw
    // The shape that owns the entry; null once detached. Detaching leaves
    // the entry in the list and in the budget until a trim frees it.
    void* owner = nullptr;
    // Frees the entry's data for its owner (null: nothing to free).
    void (*release)(VectorCacheEntry& entry) = nullptr;
    // Takes the entry out of its owner's lookup so that no draw finds it
    // again; its data stays until a trim frees it (null: nothing to do).
    void (*detach)(VectorCacheEntry& entry) = nullptr;
};

struct VectorSpriteSettings {
    bool swfAntialias = false;  // off until draw_enable_swf_aa
    float swfAntialiasLevel = 1.0f;
    bool svgAntialias = false;  // off until draw_enable_svg_aa
    float svgAntialiasLevel = 1.0f;
};
extern VectorSpriteSettings g_VectorSpriteSettings;

struct VectorSpriteCache {
    int32_t limit = 33554432;
    float pruneFraction = 0.01f;
    int32_t pruneAge = 1800;
    int32_t used = 0;
    int32_t peakUsed = 0;
    int32_t pruneCredit = 0;
    std::list<VectorCacheEntry> entries;  // oldest use first
};
extern VectorSpriteCache g_VectorSpriteCache;

// Back to the start values (settings included), the entries released.
void VectorSpriteCache_Reset();
// Adds an entry used in `frame` at the end of the list (tests and the
// vector-sprite drawing code); the budget grows by its size plus 72.
VectorCacheEntry& VectorSpriteCache_Add(int32_t byteSize, int64_t frame, void* owner);
// Frees entries oldest first until `bytes` more (a negative count: the
// whole limit) fit under the limit, never one used in the last three frames
// nor, with maxFrame >= 0, one used after maxFrame. True when that much fits.
bool VectorSprite_TrimCache(int32_t bytes, int64_t maxFrame);
// The new limit: a smaller one sheds entries at once; when the trim cannot
// (entries used in the last three frames, whose buffers frames in flight
// may still read), enough of them are detached from their owners and left
// for the frame upkeep to free. The peak figure starts again.
void VectorSpriteCache_SetLimit(int32_t limit);
// Once per paced main-loop pass: trim to the limit, prune old entries.
void VectorSprite_FrameMaintenance(int64_t frame);
// The frames since the oldest entry was used; -1 when the cache is empty.
int64_t VectorSpriteCache_OldestEntryAge(int64_t frame);
