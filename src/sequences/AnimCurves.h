// Animation curves: named sets of channels, each a list of points with a
// linear, Catmull-Rom or Bezier interpolation, sampled into a point cache
// that readers interpolate linearly. Curves come from the ACRV chunk, from
// sequence tracks and from scripts; the global curve table holds the ones
// that have an asset index. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequences/SequenceObject.h"

constexpr int32_t ANIMCURVE_TYPE_LINEAR = 0;
constexpr int32_t ANIMCURVE_TYPE_CATMULL_ROM = 1;
constexpr int32_t ANIMCURVE_TYPE_BEZIER = 2;
constexpr int32_t ANIMCURVE_DEFAULT_ITERATIONS = 16;
// Samples one channel's cache may hold: more iterations than this allows
// are refused (a script error for a write, an empty cache for loaded data).
constexpr int64_t ANIMCURVE_MAX_SAMPLES = int64_t{1} << 22;

class CurvePoint : public SequenceBaseObject {
public:
    // A new point, all values 0; null when memory runs out.
    static CurvePoint* Create();

    float posx = 0, value = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;

private:
    CurvePoint();
};

struct CurveSample {
    float x, y;
};

class AnimationCurveChannel : public SequenceBaseObject {
public:
    static AnimationCurveChannel* Create();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Evaluate(int64_t stamp) override;

    // Replaces the points (each stored through the write barrier), empties
    // the cache and touches the channel.
    void SetPoints(std::vector<CurvePoint*> points);
    // Empty, or a point changed after the cache was built.
    bool IsCacheStale();
    void RebuildCache();
    // The reading protocol: rebuilds a stale cache, then gives it.
    const std::vector<CurveSample>& Samples();
    // The value at a position in [0, 1] (clamped), interpolated along the
    // cache: 0 with no sample, the sample's y with one.
    float EvaluateAt(float position);

    std::string name;
    bool hasName = false;
    int32_t type = ANIMCURVE_TYPE_LINEAR;
    int32_t iterations = ANIMCURVE_DEFAULT_ITERATIONS;
    std::vector<CurvePoint*> points;
    std::vector<CurveSample> cache;

private:
    AnimationCurveChannel();
};

class AnimationCurve : public SequenceBaseObject {
public:
    static AnimationCurve* Create();
    ~AnimationCurve() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    void DetachWeakRefs() override;
    void Evaluate(int64_t stamp) override;

    // Replaces the channels (each stored through the write barrier).
    void SetChannels(std::vector<AnimationCurveChannel*> channels);

    int32_t index = -1;
    std::string name;
    bool hasName = false;
    std::vector<AnimationCurveChannel*> channels;
    bool asset = false;

    // Takes the curve out of the table (when it is there) and unpins it.
    void LeaveTable();

private:
    AnimationCurve();
};

// ---- the curve table --------------------------------------------------------------------

struct AnimCurveTable {
    int32_t count = 0;  // filled slots, empty ACRV entries included
    std::vector<AnimationCurve*> items;
    int32_t Capacity() const { return static_cast<int32_t>(items.size()); }
    AnimationCurve* At(int64_t i) const { return i >= 0 && i < Capacity() ? items[static_cast<size_t>(i)] : nullptr; }
};
extern AnimCurveTable g_AnimCurveTable;

// A new curve in the lowest empty slot (the table doubles when full),
// pinned; null when no slot is free.
AnimationCurve* AnimCurve_Create();
// Takes a script-made curve out of the table and unpins it.
void AnimCurve_Destroy(AnimationCurve* curve);
// True when the curve sits in a slot of the table.
bool AnimCurve_InTable(const AnimationCurve* curve);
// Unpins every curve and empties the table.
void AnimCurve_FreeAll();
// The ACRV chunk reader: every record checked against the image before
// anything is built; a refused chunk leaves the table empty.
bool AnimCurve_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart);

// Reads one channel record at an image offset: false (the load refused,
// naming the chunk) when it does not fit; *next is the offset after it.
class ChunkReader;
AnimationCurveChannel* AnimCurve_ReadChannel(const ChunkReader& r, uint64_t at, uint64_t* next);

// Drops the classes' shared prototypes (the game that made them ended).
void AnimCurve_ResetClasses();
