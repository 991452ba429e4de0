/*
 * Keeps paths as control points and derives from them a polyline of samples with running lengths,
 * which position lookups and drawing read. The editing methods change the points and then call
 * Compute, which rebuilds the samples as straight lines or curves and measures them;
 * AppendPointUncomputed leaves that call to its caller. Points and samples sit in arrays with
 * spare room, so the separate counts, not the vector sizes, say how many are in use. A global
 * table owns the paths by id, and deleting one only empties its slot, so other ids stay put.
 * PATH_Load checks a whole chunk before it replaces that table.
 */
#include "collision/planning/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "gamedata/GameDataImage.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"

namespace {

PathPoint Mid(const PathPoint& a, const PathPoint& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

// Left squared to spare a root; callers compare it with a squared limit.
float SquaredDistance(const PathPoint& a, const PathPoint& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

// ---- the path record ---------------------------------------------------------------------------

void CPath::SetKind(int32_t kind) {
    m_kind = kind;
    Compute();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Compute();
}

void CPath::SetPrecision(int32_t precision) {
    m_precision = precision;
    Compute();
}

// Grows the array by 11 entries when it is full. The length is written as 0 here and filled in
// later by ComputeLengths.
void CPath::AddSample(float x, float y, float speed) {
    if (m_sampleCount >= int32_t(m_samples.size())) m_samples.resize(size_t(m_sampleCount) + 1 + 10);
    m_samples[size_t(m_sampleCount++)] = {x, y, speed, 0};
}

// Splits a quadratic Bezier curve at its middle and recurses into both halves. The middle is (s +
// 2c + e) / 4: for s (0,0), c (10,0), e (10,10) it is (7.5, 2.5). Left half, middle, right half is
// the order that keeps samples running along the curve. The end points s and e are not added, so
// the caller supplies them if it needs them. Depth d gives at most 2^d - 1 samples, 15 for depth
// 4.
void CPath::SubdivideCurve(int32_t depth, const PathPoint& s, const PathPoint& c, const PathPoint& e) {
    if (depth <= 0) return;
    const PathPoint m{(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4, (s.speed + 2 * c.speed + e.speed) / 4};
    // 16 is a squared distance: a half whose control point lies within 4 units of its outer end is
    // not split further.
    if (SquaredDistance(c, s) > 16) SubdivideCurve(depth - 1, s, Mid(s, c), m);
    AddSample(m.x, m.y, m.speed);
    if (SquaredDistance(c, e) > 16) SubdivideCurve(depth - 1, m, Mid(c, e), e);
}

// Each inner control point bends one curve that runs between the midpoints of its two neighbouring
// segments, so consecutive curves meet without a corner. An open path adds its first and last
// points itself, as the curves do not reach them.
void CPath::ComputeSmooth() {
    m_sampleCount = 0;
    const int32_t n = m_pointCount;
    if (n == 0) return;
    const PathPoint* p = m_points.data();
    if (!m_closed) AddSample(p[0].x, p[0].y, p[0].speed);
    // A closed path has one curve per point, with indices wrapping through % n; an open one has n
    // - 2. With 5 points that is 5 curves or 3. With one or two open points the loop does not run
    // and only the end points are sampled.
    const int32_t last = m_closed ? n - 1 : n - 3;
    for (int32_t i = 0; i <= last; ++i) {
        const PathPoint& a = p[i % n];
        const PathPoint& b = p[(i + 1) % n];
        const PathPoint& c = p[(i + 2) % n];
        // A stored precision beyond the deepest level (a PATH record may hold
        // any) subdivides no deeper, so huge coordinates cannot blow up.
        SubdivideCurve(std::min(m_precision, PATH_MAX_PRECISION), Mid(a, b), b, Mid(b, c));
    }
    if (m_closed) {
        // Without curve samples (precision 0) there is no first sample to repeat.
        if (m_sampleCount > 0) {
            const PathSample first = m_samples[0];
            AddSample(first.x, first.y, first.speed);
        }
    } else {
        AddSample(p[n - 1].x, p[n - 1].y, p[n - 1].speed);
    }
}

// Stores the running distance in each sample: samples (0,0), (3,4), (3,10) get lengths 0, 5, 11
// and the path length 11. GetPosition relies on these values never decreasing.
void CPath::ComputeLengths() {
    m_length = 0;
    if (m_sampleCount > 0) m_samples[0].length = 0;
    for (int32_t k = 1; k < m_sampleCount; ++k) {
        const PathSample& a = m_samples[size_t(k - 1)];
        PathSample& b = m_samples[size_t(k)];
        const float dx = b.x - a.x, dy = b.y - a.y;
        m_length += std::sqrt(dx * dx + dy * dy);
        b.length = m_length;
    }
}

// Must run after any change to points, kind, closed or precision, or the samples and length
// describe the old shape. Any kind other than smooth is sampled as straight lines. Only the count
// is reset, so the sample memory is reused.
void CPath::Compute() {
    if (m_kind == PATH_KIND_SMOOTH) {
        ComputeSmooth();
    } else {
        m_sampleCount = 0;
        for (int32_t i = 0; i < m_pointCount; ++i) {
            const PathPoint& p = m_points[size_t(i)];
            AddSample(p.x, p.y, p.speed);
        }
        if (m_closed && m_pointCount > 0) AddSample(m_points[0].x, m_points[0].y, m_points[0].speed);
    }
    ComputeLengths();
}

void CPath::Assign(const CPath& other) {
    // Assigning a vector from its own range is not allowed, hence the early return.
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    // Copies just the points in use, not the spare entries behind them.
    m_points.assign(other.m_points.begin(), other.m_points.begin() + other.m_pointCount);
    m_pointCount = other.m_pointCount;
    Compute();
}

// Swapping with empty vectors gives the memory back, which clear() would not do.
void CPath::Clear() {
    std::vector<PathPoint>().swap(m_points);
    std::vector<PathSample>().swap(m_samples);
    m_pointCount = 0;
    m_sampleCount = 0;
    m_length = 0;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index > m_pointCount) return;
    if (index == m_pointCount) {
        AppendPointUncomputed(x, y, speed);
    } else {
        // The placeholder makes room for one more point and raises the count. The tail then moves
        // up from the back, so no point is overwritten before it is copied: inserting X at 1 in A
        // B C gives A B B C, then A X B C.
        AppendPointUncomputed(0, 0, 0);
        for (int32_t i = m_pointCount - 1; i > index; --i) m_points[size_t(i)] = m_points[size_t(i - 1)];
        m_points[size_t(index)] = {x, y, speed};
    }
    Compute();
}

void CPath::AppendPointUncomputed(float x, float y, float speed) {
    if (m_pointCount >= int32_t(m_points.size())) m_points.resize(size_t(m_pointCount) + 1 + 5);
    m_points[size_t(m_pointCount++)] = {x, y, speed};
}

bool CPath::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= m_pointCount) return false;
    m_points[size_t(index)] = {x, y, speed};
    Compute();
    return true;
}

bool CPath::DeletePoint(int32_t index) {
    if (index < 0 || index >= m_pointCount) return false;
    // Closes the gap by moving later points down one place; the array keeps its size and only the
    // count drops.
    for (int32_t i = index; i + 1 < m_pointCount; ++i) m_points[size_t(i)] = m_points[size_t(i + 1)];
    --m_pointCount;
    Compute();
    return true;
}

void CPath::AppendPoints(const CPath& other) {
    const int32_t add = other.m_pointCount;
    if (add == 0) return;
    // Copied first: the other path may be this one.
    const std::vector<PathPoint> copy(other.m_points.begin(), other.m_points.begin() + add);
    const size_t need = size_t(m_pointCount) + size_t(add);
    if (m_points.size() < need) m_points.resize(need);
    std::copy(copy.begin(), copy.end(), m_points.begin() + m_pointCount);
    m_pointCount += add;
    Compute();
}

PathPosition CPath::GetPosition(float f) const {
    PathPosition out;
    const int32_t s = m_sampleCount;
    if (s == 0) return out;
    const PathSample* p = m_samples.data();
    auto at = [&](int32_t k) { return PathPosition{p[k].x, p[k].y, p[k].speed}; };
    if (s == 1 || m_length == 0) return at(0);
    // NaN counts as the start.
    if (!(f > 0)) return at(0);
    if (f >= 1) return at(s - 1);
    const float d = m_length * f;
    // Starts on the last segment, so rounding that puts d at or past the final length still finds
    // one. The search is linear in the number of samples.
    int32_t a = s - 2;
    for (int32_t k = 0; k <= s - 3; ++k) {
        if (d < p[k + 1].length) {
            a = k;
            break;
        }
    }
    const float g = p[a + 1].length - p[a].length;
    // Coinciding samples make a segment of length 0, which would otherwise divide by zero below.
    if (g == 0) return at(a);
    const float t = (d - p[a].length) / g;
    out.x = p[a].x + (p[a + 1].x - p[a].x) * t;
    out.y = p[a].y + (p[a + 1].y - p[a].y) * t;
    out.speed = p[a].speed + (p[a + 1].speed - p[a].speed) * t;
    return out;
}

// Gives the centre of the bounding box of the control points, not their average: x values 0, 0, 10
// give 5. Curve samples play no part.
void CPath::GetCentre(float* cx, float* cy) const {
    if (m_pointCount == 0) {
        *cx = *cy = 0;
        return;
    }
    float maxX = -100000000.0f, maxY = -100000000.0f, minX = 100000000.0f, minY = 100000000.0f;
    for (int32_t i = 0; i < m_pointCount; ++i) {
        const PathPoint& p = m_points[size_t(i)];
        maxX = std::max(maxX, p.x), minX = std::min(minX, p.x);
        maxY = std::max(maxY, p.y), minY = std::min(minY, p.y);
    }
    *cx = (maxX + minX) / 2;
    *cy = (maxY + minY) / 2;
}

void CPath::Reverse() {
    const int32_t n = m_pointCount;
    if (n < 2) return;
    // With an odd count the middle point is swapped with itself, which does no harm.
    for (int32_t i = 0; i <= (n - 1) / 2; ++i) std::swap(m_points[size_t(i)], m_points[size_t(n - 1 - i)]);
    Compute();
}

void CPath::Shift(float dx, float dy) {
    for (int32_t i = 0; i < m_pointCount; ++i) {
        m_points[size_t(i)].x += dx;
        m_points[size_t(i)].y += dy;
    }
    Compute();
}

void CPath::Draw(float x, float y, bool absolute) const {
    const PathPosition start = GetPosition(0);
    const float ox = absolute ? x : x - start.x;
    const float oy = absolute ? y : y - start.y;
    // One step per 4 units of length, so a length of 100 gives 25 steps. The test below is written
    // as a negation so that a NaN length is turned away too.
    const double steps = std::nearbyint(double(m_length) * 0.25);
    // A length beyond the batch's reach draws nothing rather than a cut strip.
    if (!(steps >= 1) || steps > double(BATCH_RESERVE_LIMIT)) return;
    // Vertex k at fraction k / N: an open path's strip stops one step short
    // of its end; a closed one takes one more vertex and closes its loop.
    const int32_t stepCount = int32_t(steps);
    const int32_t n = m_closed ? stepCount + 1 : stepCount;
    auto* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_LINESTRIP, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, n));
    if (!v) return;
    for (int32_t k = 0; k < n; ++k) {
        const PathPosition p = GetPosition(float(k) / float(stepCount));
        v[k].x = p.x + ox;
        v[k].y = p.y + oy;
        v[k].z = g_DrawState.depth;
        v[k].colour = g_DrawState.colour;
    }
}

// ---- the path table -----------------------------------------------------------------------------

namespace {

// A null path marks an empty slot. Holding the path by pointer keeps a CPath* valid when the table
// grows.
struct PathSlot {
    std::unique_ptr<CPath> path;
    std::unique_ptr<std::string> name;  // null: no name
};
std::vector<PathSlot> g_paths;

std::string NewPathName(int32_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "__newpath%d", int(id));
    return text;
}

bool Valid(int32_t id) { return id >= 0 && size_t(id) < g_paths.size(); }

// Asks for half as much room again once the table is full, but at least 11 more slots: 0 becomes
// 11, then 16, then 24.
void Grow() {
    const size_t count = g_paths.size();
    if (count < g_paths.capacity()) return;
    size_t capacity = g_paths.capacity() * 3 / 2;
    if (capacity < count + 1) capacity = count + 1 + 10;
    g_paths.reserve(capacity);
}

}  // namespace

int32_t Path_Count() { return int32_t(g_paths.size()); }

// The table keeps ownership. The pointer lasts until the slot is deleted or the whole table is
// freed or reloaded.
CPath* Path_Get(int32_t id) { return Valid(id) ? g_paths[size_t(id)].path.get() : nullptr; }

bool Path_Exists(int32_t id) { return Path_Get(id) != nullptr; }

const char* Path_GetName(int32_t id) {
    if (!Path_Get(id)) return "<undefined>";
    const std::string* name = g_paths[size_t(id)].name.get();
    return name ? name->c_str() : "";
}

int32_t Path_Add() {
    Grow();
    const int32_t id = int32_t(g_paths.size());
    g_paths.push_back({std::make_unique<CPath>(), std::make_unique<std::string>(NewPathName(id))});
    return id;
}

int32_t Path_Duplicate(int32_t id) {
    CPath* source = Path_Get(id);
    if (!source) return -1;
    const int32_t copy = int32_t(g_paths.size());
    g_paths.reserve(g_paths.size() + 1);
    g_paths.push_back({std::make_unique<CPath>(), std::make_unique<std::string>(NewPathName(copy))});
    // The source pointer is still good after push_back, because growth moves the slots and not the
    // paths they own.
    g_paths.back().path->Assign(*source);
    return copy;
}

// The slot itself remains, so later ids do not shift, and Path_Add does not reuse it; Path_Revive
// can fill it again.
bool Path_Delete(int32_t id) {
    if (!Path_Get(id)) return false;
    g_paths[size_t(id)].path.reset();
    g_paths[size_t(id)].name.reset();
    return true;
}

CPath* Path_Revive(int32_t id) {
    if (!Valid(id)) return nullptr;
    PathSlot& slot = g_paths[size_t(id)];
    if (!slot.path) slot.path = std::make_unique<CPath>();
    return slot.path.get();
}

void Path_FreeAll() { std::vector<PathSlot>().swap(g_paths); }

// ---- the PATH chunk ---------------------------------------------------------------------------------

namespace {

// A record is five 4-byte fields: name, kind, closed, precision and point count. The points follow
// at once, each as three floats x, y, speed.
constexpr uint32_t kRecordHeader = 20;
constexpr uint32_t kPointSize = 12;

// Rebuilds the chunk description that ChunkReader needs from the raw pointer; its body is an
// offset from the start of the image.
GameChunk PathChunk(const uint8_t* body, uint32_t length) {
    GameChunk chunk;
    chunk.tag = ChunkTag("PATH");
    chunk.body = uint64_t(body - g_GameImage.start);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    return chunk;
}

}  // namespace

bool PATH_Load(uint8_t* body, uint32_t length, uint8_t*) {
    const GameChunk chunk = PathChunk(body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "path list")) return false;
    // Every record is checked before the table changes, so a refused chunk
    // leaves no half-read paths behind.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = 0;
        if (!r.ListEntry(array, i, kRecordHeader, &at, "path")) return false;
        // A zero entry is an empty slot. It is skipped but still takes its index, so path ids
        // match positions in the list.
        if (at == 0) continue;
        const char* name = nullptr;
        if (!r.StringAt(at, &name, "path name")) return false;
        const int32_t points = GameImage_I32(uint64_t{at} + 16);
        if (points < 0) return r.Fail(uint64_t{at} + 16, "path %u has a negative point count %d", i, points);
        // The product is formed in 64 bits, so a huge point count cannot wrap round and pass the
        // check.
        if (!r.InImage(uint64_t{at} + kRecordHeader, uint64_t(points) * kPointSize, "path point list")) return false;
    }
    // The second pass repeats reads that have already succeeded, so their results are not tested
    // again.
    std::vector<PathSlot> table(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = 0;
        r.ListEntry(array, i, kRecordHeader, &at, "path");
        if (at == 0) continue;
        const char* name = nullptr;
        r.StringAt(at, &name, "path name");
        auto path = std::make_unique<CPath>();
        path->m_kind = GameImage_I32(uint64_t{at} + 4);
        path->m_closed = GameImage_U32(uint64_t{at} + 8) != 0;
        path->m_precision = GameImage_I32(uint64_t{at} + 12);
        const int32_t points = GameImage_I32(uint64_t{at} + 16);
        path->m_points.resize(size_t(points));
        for (int32_t j = 0; j < points; ++j) {
            const uint64_t p = uint64_t{at} + kRecordHeader + uint64_t(j) * kPointSize;
            path->m_points[size_t(j)] = {GameImage_F32(p), GameImage_F32(p + 4), GameImage_F32(p + 8)};
        }
        path->m_pointCount = points;
        // The record holds only control points; samples and length are derived here.
        path->Compute();
        table[i].path = std::move(path);
        table[i].name = std::make_unique<std::string>(name ? name : "");
    }
    g_paths = std::move(table);
    return true;
}
