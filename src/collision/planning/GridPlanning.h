// Motion-planning grids: a rectangle of equal cells over the room, each free
// or forbidden, the breadth-first route search between two points written
// into a path, the drawing of a grid, the conversions to and from ds_grid
// and the mp_grid_* builtins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;
struct RValue;

constexpr int32_t MPGRID_FREE = 0;
constexpr int32_t MPGRID_FORBIDDEN = -1;

class CMPGrid {
public:
    virtual ~CMPGrid() = default;

    void ClearAll();
    // Forbids the cells the instance covers (per pixel when precise or when
    // its mask is a rotated box).
    void AddInstance(CInstance* instance, bool precise);
    // The shortest cell route from (xs, ys) to (xg, yg) into the path: the
    // exact start, the centres of the cells between, the exact goal. False
    // (the path untouched) when either end is outside or forbidden or no
    // route exists.
    bool FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
    void Draw() const;

    bool InGrid(int64_t col, int64_t row) const { return col >= 0 && row >= 0 && col < hcells && row < vcells; }
    int32_t& Cell(int32_t col, int32_t row) { return cells[size_t(col) * size_t(vcells) + size_t(row)]; }
    int32_t CellAt(int32_t col, int32_t row) const { return cells[size_t(col) * size_t(vcells) + size_t(row)]; }

    int32_t left = 0, top = 0, cellWidth = 1, cellHeight = 1, hcells = 0, vcells = 0;
    std::vector<int32_t> cells;  // column-major: (col, row) is col * vcells + row
};

// A new grid (all cells free); its id, or -1 for non-positive sizes or a
// cell count that does not fit.
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
CMPGrid* MPGrid_Get(int32_t id);
bool MPGrid_Destroy(int32_t id);
void MPGrid_FreeAll();
// Cells from a ds_grid: 0 free, anything else forbidden; with a callable,
// its answer for (value, x, y) says forbidden.
void MPGrid_FromDsGrid(int32_t grid, int32_t ds, const RValue* callable, CInstance* self, CInstance* other);
// Capacity of the shared search queue (-1 before the first search).
int32_t MPQueue_Capacity();

void MPGrid_RegisterBuiltins();
