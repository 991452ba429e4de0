// Paths: the path record (control points and the polyline sampled from
// them), the game's path table and the PATH chunk that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PathPoint {
    float x = 0, y = 0, speed = 100;
};

// A point of the sampled polyline; `length` is the distance along the
// samples from the first one.
struct PathSample {
    float x = 0, y = 0, speed = 0, length = 0;
};

struct PathPosition {
    float x = 0, y = 0, speed = 100;
};

constexpr int32_t PATH_KIND_STRAIGHT = 0;
constexpr int32_t PATH_KIND_SMOOTH = 1;

bool PATH_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);

// The deepest curve subdivision: 255 samples per curve piece.
constexpr int32_t PATH_MAX_PRECISION = 8;

class CPath {
public:
    int32_t PointCount() const { return m_pointCount; }
    const PathPoint* Points() const { return m_points.data(); }
    int32_t SampleCount() const { return m_sampleCount; }
    const PathSample* Samples() const { return m_samples.data(); }
    int32_t PointCapacity() const { return int32_t(m_points.size()); }
    int32_t SampleCapacity() const { return int32_t(m_samples.size()); }
    float Length() const { return m_length; }
    int32_t Kind() const { return m_kind; }
    bool Closed() const { return m_closed; }
    int32_t Precision() const { return m_precision; }

    // Each setter stores the value and recomputes the samples.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);

    void AddSample(float x, float y, float speed);
    void SubdivideCurve(int32_t depth, const PathPoint& start, const PathPoint& control, const PathPoint& end);
    void ComputeSmooth();
    // Rebuilds the samples (smooth for kind 1, else straight) and the lengths.
    void Compute();
    // Takes kind, closed, precision and a copy of the other's points.
    void Assign(const CPath& other);
    // Releases points and samples; kind, closed and precision stay.
    void Clear();
    // Releases points and samples without recomputing anything: the length
    // drops to 0 with them.
    void ClearPoints() { Clear(); }
    // Inserts before index (index = count appends); outside 0..count nothing.
    void InsertPoint(int32_t index, float x, float y, float speed);
    void AddPoint(float x, float y, float speed) { InsertPoint(m_pointCount, x, y, speed); }
    // Appends without recomputing: the caller calls Compute once it is done.
    void AppendPointUncomputed(float x, float y, float speed);
    // Replaces point index (0..count-1) and recomputes; false outside.
    bool ChangePoint(int32_t index, float x, float y, float speed);
    // Drops point index (0..count-1) and recomputes; false outside.
    bool DeletePoint(int32_t index);
    // Appends a copy of the other's points (itself allowed) and recomputes.
    void AppendPoints(const CPath& other);
    // Changes every control point in place (the caller recomputes).
    template <typename F>
    void ForEachPoint(F&& change) {
        for (int32_t i = 0; i < m_pointCount; ++i) change(m_points[size_t(i)]);
    }

    PathPosition GetPosition(float fraction) const;
    void GetCentre(float* cx, float* cy) const;
    void Reverse();
    void Shift(float dx, float dy);
    // Draws the path as a line strip in the batch: its start on (x, y), or
    // offset by (x, y) when absolute.
    void Draw(float x, float y, bool absolute) const;

private:
    friend bool PATH_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
    void ComputeLengths();

    std::vector<PathPoint> m_points;    // size is the capacity
    std::vector<PathSample> m_samples;  // size is the capacity
    int32_t m_pointCount = 0;
    int32_t m_kind = PATH_KIND_STRAIGHT;
    bool m_closed = true;
    int32_t m_precision = 4;
    int32_t m_sampleCount = 0;
    float m_length = 0;
};

// ---- the path table -----------------------------------------------------------------------

// Number of slots (some may be empty).
int32_t Path_Count();
// The path of a slot; null for an empty slot or an index out of range.
CPath* Path_Get(int32_t id);
bool Path_Exists(int32_t id);
// "<undefined>" out of range or for an empty slot; "" for a path without a name.
const char* Path_GetName(int32_t id);
// Appends a new empty path "__newpath<id>"; its id.
int32_t Path_Add();
// Appends a copy of path id named "__newpath<new id>"; -1 when id names no path.
int32_t Path_Duplicate(int32_t id);
// Frees the path and the name of a slot; false when the slot holds no path.
bool Path_Delete(int32_t id);
// An empty slot in range gets a new empty path without a name; the slot's path.
CPath* Path_Revive(int32_t id);
void Path_FreeAll();

// The PATH chunk reader: refuses a chunk whose counts, offsets or point
// lists do not lie in the file.
bool PATH_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
