/*
 * Keeps finished vector shapes within a byte budget. Additions go to the back of the list and grow
 * the used count; trims free from the front and stop at the first entry that is too recent, so the
 * list must stay ordered by last use. A lower limit, the frame upkeep and outside callers share
 * one trim routine, which protects recently used entries.
 */
#include "graphics/VectorSpriteCache.h"

#include <algorithm>

#include "runtime/MainLoop.h"

VectorSpriteSettings g_VectorSpriteSettings;
VectorSpriteCache g_VectorSpriteCache;

namespace {

int32_t Charge(const VectorCacheEntry& e) { return e.byteSize + kVectorCacheEntryOverhead; }

// Frees the oldest entry.
void FreeOldest() {
    VectorSpriteCache& c = g_VectorSpriteCache;
    VectorCacheEntry& e = c.entries.front();
    if (e.release) e.release(e);
    c.entries.pop_front();
}

bool Trim(int32_t bytes, int64_t maxFrame, int64_t frame) {
    VectorSpriteCache& c = g_VectorSpriteCache;
    const int64_t need = bytes < 0 ? c.limit : bytes;
    // With limit 1000, used 900 and 300 more wanted, 200 must go.
    const int64_t toFree = need + int64_t(c.used) - c.limit;
    if (toFree <= 0) return true;
    // At frame 100 an entry last used in frame 97 may go, one from 98 may not.
    int64_t stampLimit = frame - 3;
    if (maxFrame >= 0 && maxFrame < stampLimit) stampLimit = maxFrame;
    int64_t freed = 0;
    while (!c.entries.empty() && freed < toFree && c.entries.front().lastUseFrame <= stampLimit) {
        freed += Charge(c.entries.front());
        FreeOldest();
    }
    c.used = int32_t(std::max<int64_t>(0, c.used - freed));
    return freed >= toFree;
}

}  // namespace

// Entries are released one by one first; overwriting the cache alone would drop them without
// calling their release functions.
void VectorSpriteCache_Reset() {
    while (!g_VectorSpriteCache.entries.empty()) FreeOldest();
    g_VectorSpriteCache = VectorSpriteCache();
    g_VectorSpriteSettings = VectorSpriteSettings();
}

VectorCacheEntry& VectorSpriteCache_Add(int32_t byteSize, int64_t frame, void* owner) {
    VectorSpriteCache& c = g_VectorSpriteCache;
    // A std::list keeps this reference valid while other entries come and go, until this one is
    // freed.
    VectorCacheEntry& e = c.entries.emplace_back();
    e.byteSize = std::max(0, byteSize);
    e.lastUseFrame = frame;
    e.owner = owner;
    c.used += Charge(e);
    c.peakUsed = std::max(c.peakUsed, c.used);
    return e;
}

bool VectorSprite_TrimCache(int32_t bytes, int64_t maxFrame) {
    return Trim(bytes, maxFrame, g_FrameTiming.frameNumber);
}

void VectorSpriteCache_SetLimit(int32_t limit) {
    VectorSpriteCache& c = g_VectorSpriteCache;
    const int32_t old = c.limit;
    if (limit != old) c.peakUsed = 0;
    if (limit >= old) {
        c.limit = limit;
        return;
    }
    limit = std::max(0, limit);
    // The old limit is still in force here, so the difference is passed: old 100, new 60, used 90
    // asks for 40, and the trim frees 40 + 90 - 100 = 30.
    if (c.used > limit && !VectorSprite_TrimCache(int32_t(std::min<int64_t>(INT32_MAX, int64_t(old) - limit)), -1)) {
        // Entries too recent for the trim: detached from their owners now,
        // freed by the trims of later frames once they are old enough.
        const int64_t target = int64_t(c.used) - limit;
        int64_t sum = 0;
        for (auto it = c.entries.begin(); it != c.entries.end() && sum < target; ++it) {
            sum += Charge(*it);
            if (it->owner && it->detach) it->detach(*it);
        }
    }
    c.limit = limit;
}

void VectorSprite_FrameMaintenance(int64_t frame) {
    VectorSpriteCache& c = g_VectorSpriteCache;
    int32_t prune = int32_t(float(c.limit) * c.pruneFraction);
    if (prune == 0) prune = 1;
    const int64_t ageFrame = frame - c.pruneAge;
    const int32_t usedBefore = c.used;
    if (ageFrame >= 0) {
        const int32_t b = std::min(prune, c.used);
        // Whole entries are freed, so pruning can overshoot; the negative credit carries over and
        // delays later pruning, while unused positive credit never exceeds one frame's share.
        c.pruneCredit = int32_t(std::min<int64_t>(int64_t(c.pruneCredit) + b, b));
    }
    if (c.used > c.limit) {
        Trim(0, -1, frame);
        c.peakUsed = c.used;
    }
    if (ageFrame >= 0) {
        c.pruneCredit -= usedBefore - c.used;
        if (c.pruneCredit > 0) {
            const int32_t before = c.used;
            // Chosen so that the trim's own sum yields the credit: limit 1000, used 600, credit 10
            // passes 410, and 410 + 600 - 1000 = 10.
            Trim(int32_t(std::clamp<int64_t>(int64_t(c.pruneCredit) - c.used + c.limit, INT32_MIN, INT32_MAX)),
                 ageFrame, frame);
            c.pruneCredit -= before - c.used;
        }
    }
}

int64_t VectorSpriteCache_OldestEntryAge(int64_t frame) {
    const VectorSpriteCache& c = g_VectorSpriteCache;
    return c.entries.empty() ? -1 : frame - c.entries.front().lastUseFrame;
}
