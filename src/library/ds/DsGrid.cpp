// ds_grid: a two-dimensional array of values, its cell arithmetic, the
// whole-grid operations and the region, disk, statistics and search builtins.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cstdio>

#include "core/Random.h"
#include "core/Sort.h"
#include "library/ds/DsSupport.h"
#include "library/ds/DsText.h"
#include "runtime/MotionHooks.h"
#include "vm/NumberParse.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"

// Turned off in release mode; it controls the mixed-type test in Extreme.
bool g_DsGridDebugChecks = true;

namespace {

bool IsPlainString(const RValue* v) { return v->kind == VALUE_STRING; }

// The number a cell stands for in add and multiply.
double CellNumber(const RValue* cell) {
    switch (RValue_GetKind(cell)) {
    case VALUE_REAL:
    case VALUE_BOOL: return cell->real;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(cell);
        // Empty text counts as 0 without being parsed; other text that is not a number raises an
        // error.
        if (!text[0]) return 0;
        double d = 0;
        if (!String_ToReal(text, &d)) Error_Raise("unable to convert string \"%s\" to number", text);
        return d;
    }
    case VALUE_INT32:
    case VALUE_REF: return cell->v32;
    case VALUE_INT64: return static_cast<double>(cell->v64);
    case VALUE_OBJECT:
        // An instance stands for its id. An object of another sort falls through to the type error
        // below.
        if (cell->obj && cell->obj->m_objectKind == OBJECT_KIND_INSTANCE) return g_VMInstanceHooks.instanceId(cell->obj);
        break;
    case VALUE_UNSET: Error_Raise("REAL argument is unset"); return 0;
    default: break;
    }
    Error_Raise("REAL argument incorrect type %s", RValue_KindName(cell));
    return 0;
}

double ValueNumber(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }

}  // namespace

// Stores, adds or multiplies one value into one cell: op 1 sets, 2 adds, 3 multiplies, and another
// op does nothing. Adding 3 to 2 gives 5, and adding "b" to "a" gives "ab". The caller provides
// the proxy and the owner scope, since a reference may be stored here.
void DsGrid_CombineValue(int op, RValue* cell, const RValue* value) {
    switch (op) {
    case 1: RValue_Copy(cell, value); return;
    case 2: {
        const bool cs = IsPlainString(cell), vs = IsPlainString(value);
        if (cs && vs) {
            // The whole joined text, however long.
            std::string joined = RValue_GetStringText(cell);
            // Both texts are gathered before the cell is rewritten, so the value may be the cell
            // itself, as when a region is added onto its own place.
            joined += RValue_GetStringText(value);
            RValue_SetString(cell, joined.c_str());
            return;
        }
        // A sum that has no meaning becomes a plain store: adding 5 to "a" leaves 5, and adding an
        // object replaces the cell.
        if (RValue_GetKind(cell) == VALUE_OBJECT || RValue_GetKind(value) == VALUE_OBJECT || cs != vs) {
            RValue_Copy(cell, value);
            return;
        }
        // Computed before the cell is freed, because value and cell may be the same; the cell then
        // holds twice its number.
        const double sum = CellNumber(cell) + ValueNumber(value);
        RValue_Free(cell);
        *cell = RValue_MakeReal(sum);
        return;
    }
    case 3: {
        // Strings do not multiply: if either side is one, the cell keeps its content.
        if (IsPlainString(cell) || IsPlainString(value)) return;
        const double product = ValueNumber(value) * CellNumber(cell);
        RValue_Free(cell);
        *cell = RValue_MakeReal(product);
        return;
    }
    default: return;
    }
}

// ---- DsGrid ----------------------------------------------------------------

DsGrid::~DsGrid() {
    // Must come before the size is zeroed, because the number of cells to free is worked out from
    // width and height.
    ReleaseCells();
    width = 0;
    height = 0;
    Ds_DetachProxy(proxy);
}

// Frees the values and the block but leaves width and height as they were; the caller sets them
// next.
void DsGrid::ReleaseCells() {
    if (cells) {
        // Widened before multiplying: 50000 x 50000 is 2,500,000,000, which does not fit in 32
        // bits.
        const int64_t n = int64_t(width) * height;
        for (int64_t i = 0; i < n; ++i) RValue_Free(&cells[i]);
        MEM_FREE(cells);
    }
    cells = nullptr;
}

namespace {

// Cells of a w x h grid, or -1 when the size is refused.
int64_t CellCount(int32_t w, int32_t h) {
    // A side below 1 means a grid without cells, which is allowed: its cells pointer stays null,
    // and the methods test for that.
    if (w < 1 || h < 1) return 0;
    const int64_t n = int64_t(w) * int64_t(h);
    return n > DS_MAX_ELEMENTS ? -1 : n;
}

}  // namespace

// Gives the grid a new block and drops the old contents; Resize is the call that keeps them. The
// block is obtained before the old one is released, so a refused size or failed allocation leaves
// the grid as it was.
bool DsGrid::SetSize(int32_t w, int32_t h) {
    const int64_t n = CellCount(w, h);
    if (n < 0) {
        Error_Raise("ds_grid size (%d, %d) is too large", w, h);
        return false;
    }
    RValue* fresh = nullptr;
    if (n > 0) {
        fresh = static_cast<RValue*>(MEM_ALLOC(uint64_t(n) * sizeof(RValue)));
        if (!fresh) return false;
    }
    ReleaseCells();
    cells = fresh;
    width = w;
    height = h;
    return true;
}

// Keeps the cells common to both sizes: going from 3x2 to 2x4 keeps columns 0 and 1 of rows 0 and
// 1, and drops column 2.
bool DsGrid::Resize(int32_t w, int32_t h) {
    RValue* old = cells;
    const int32_t ow = width, oh = height;
    // Hides the old block from SetSize, which would otherwise free it before the copy. On failure
    // it is put back, and width and height have not changed.
    cells = nullptr;
    if (!SetSize(w, h)) {
        cells = old;
        return false;
    }
    if (cells && old) {
        for (int32_t y = 0; y < h && y < oh; ++y)
            for (int32_t x = 0; x < w && x < ow; ++x) {
                // The old block must be read with the old width: in a grid 3 wide, cell (1,1) is
                // at 1 + 1 * 3 = 4, while at width 2 it is at 3.
                const RValue* from = &old[int64_t(x) + int64_t(y) * ow];
                Ds_EnsureProxy(proxy, DS_KIND_GRID, this, from);
                DsOwnerScope inner(proxy);
                RValue_Copy(Cell(x, y), from);
            }
    }
    if (old) {
        const int64_t n = int64_t(ow) * oh;
        // The copies hold their own references, so the old values are all released, kept or not.
        for (int64_t i = 0; i < n; ++i) RValue_Free(&old[i]);
        MEM_FREE(old);
    }
    return true;
}

void DsGrid::SetCell(int32_t x, int32_t y, const RValue* v) {
    // A cell outside the grid is ignored without a message; the builtins do their own reporting.
    if (!Inside(x, y)) return;
    Ds_EnsureProxy(proxy, DS_KIND_GRID, this, v);
    DsOwnerScope owner(proxy);
    RValue_Copy(Cell(x, y), v);
}

void DsGrid::Copy(const DsGrid& source) {
    // Copying onto itself must stop here, because SetSize would free the cells about to be read.
    if (&source == this) return;
    if (!SetSize(source.width, source.height)) return;
    // A source with a proxy may hold traced values, so this grid gets one too without a look at
    // each cell. It may turn out not to be needed, which does no harm.
    Ds_EnsureProxyWhen(proxy, DS_KIND_GRID, this, source.proxy != nullptr);
    if (!cells || !source.cells) return;
    DsOwnerScope owner(proxy);
    const int64_t n = int64_t(width) * height;
    for (int64_t i = 0; i < n; ++i) RValue_Copy(&cells[i], &source.cells[i]);
}

void DsGrid::Fill(const RValue* v) {
    if (!cells) return;
    Ds_EnsureProxy(proxy, DS_KIND_GRID, this, v);
    DsOwnerScope owner(proxy);
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) RValue_Copy(Cell(x, y), v);
}

void DsGrid::Shuffle() {
    if (!cells) return;
    const int64_t n = int64_t(width) * height;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    // Makes eight random swaps per cell, 48 for a 3x2 grid. Each round draws four numbers in a
    // fixed order, even when the swap is skipped, so a changed order would give another result for
    // the same seed.
    for (int64_t k = 0; k < 8 * n; ++k) {
        const uint32_t x1 = Random_Next() % w;
        const uint32_t x2 = Random_Next() % w;
        const uint32_t y1 = Random_Next() % h;
        const uint32_t y2 = Random_Next() % h;
        if (x1 == x2 && y1 == y2) continue;
        // Swaps the raw values: they only change places, so no reference is added or dropped.
        std::swap(*Cell(int32_t(x1), int32_t(y1)), *Cell(int32_t(x2), int32_t(y2)));
    }
}

void DsGrid::SortByColumn(int32_t column, int direction) {
    if (!cells || column < 0 || column >= width) return;
    // Sorts row numbers, not rows, so each full row moves at most once, afterwards. With keys 30,
    // 10, 20 in ascending order the list becomes 1, 2, 0, and row 0 then receives old row 1.
    std::vector<int32_t> rows(static_cast<size_t>(height));
    for (int32_t i = 0; i < height; ++i) rows[size_t(i)] = i;
    const double epsilon = g_DsPrecision;
    Sort_InPlace(rows.data(), height, [this, column, direction, epsilon](int32_t a, int32_t b) {
        // Direction is 1 for ascending and -1 for descending; it flips the sign of the comparison.
        // Values that compare equal within the precision are left to the sort's own order.
        return RValue_Compare(Cell(column, a), Cell(column, b), epsilon) * direction < 0;
    });
    // Rows move as they are: no reference changes.
    const int64_t n = int64_t(width) * height;
    // Rows are read from this copy because the grid is overwritten while they are placed.
    std::vector<RValue> scratch(cells, cells + n);
    for (int32_t j = 0; j < height; ++j) {
        const int32_t s = rows[size_t(j)];
        if (s != j) std::memcpy(Cell(0, j), &scratch[size_t(int64_t(s) * width)], size_t(width) * sizeof(RValue));
    }
}

// Writes a header, the width and the height, then the values column by column, which is not their
// order in memory. Read relies on the same nesting, so the two must change together. A grid
// without cells writes only the three numbers.
void DsGrid::Write(MemoryValueStream& s) const {
    s.WriteInt32(603);
    s.WriteInt32(width);
    s.WriteInt32(height);
    if (!cells) return;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) DsText_WriteValue(s, Cell(x, y));
}

// Decodes and checks the whole text before the grid is touched, so a bad header, a negative or
// refused size, or values that cannot be read return false and leave the old contents in place.
bool DsGrid::Read(const char* text, bool legacy) {
    MemoryValueStream s;
    DsText_FromHex(text, s);
    int32_t header = 0;
    if (!s.ReadInt32(&header)) return false;
    const int encoding = DsText_Encoding(header, 600, legacy);
    if (encoding < 0) return false;
    int32_t w = 0, h = 0;
    s.ReadInt32(&w);
    s.ReadInt32(&h);
    if (w < 0 || h < 0) return false;
    const int64_t n = CellCount(w, h);
    DsValueBatch batch;
    if (n < 0 || !batch.Read(s, encoding, n)) return false;
    if (!SetSize(w, h)) return false;
    // The batch knows whether it holds traced values, so one test before the loop replaces one per
    // cell.
    Ds_EnsureProxyWhen(proxy, DS_KIND_GRID, this, batch.AnyTraced());
    DsOwnerScope owner(proxy);
    size_t k = 0;
    for (int32_t x = 0; x < w && cells; ++x)
        for (int32_t y = 0; y < h; ++y) RValue_Copy(Cell(x, y), &batch.Values()[k++]);
    return true;
}

// Reached from DsGcProxy::Mark, so it runs only for grids that have been given a proxy.
void DsGrid::Mark() const {
    if (!cells) return;
    const int64_t n = int64_t(width) * height;
    for (int64_t i = 0; i < n; ++i) Ds_MarkValue(&cells[i]);
}

// ---- selections ------------------------------------------------------------

namespace {

struct Rect {
    int64_t x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};

// Takes the corners in either order and cuts them to the grid: with width 10, columns 12 and -3
// give 0 to 9. A rectangle wholly to the right, say 12 to 15, gives 12 to 9, which the loops treat
// as empty.
Rect ClipRect(const DsGrid& g, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    Rect r;
    r.x0 = std::max(std::min(x1, x2), int64_t{0});
    r.x1 = std::min(std::max(x1, x2), int64_t{g.width} - 1);
    r.y0 = std::max(std::min(y1, y2), int64_t{0});
    r.y1 = std::min(std::max(y1, y2), int64_t{g.height} - 1);
    // Without cells there is nothing to visit, whatever the size fields say; an end of -1 makes
    // the range empty.
    if (!g.cells) r.x1 = -1;
    return r;
}

// The box limits how many cells are visited, and Contains decides. The rim belongs to the disk:
// with centre (2,2) and radius 1, cell (3,2) is in, as 1 <= 1, and (3,3) is out, as 2 > 1.
struct Disk {
    double cx, cy, r;
    Rect box;
    bool Contains(int64_t x, int64_t y) const {
        const double dx = double(x) - cx, dy = double(y) - cy;
        return dx * dx + dy * dy <= r * r;
    }
};

// Clamps while still in floating point, because converting a double beyond the integer's range is
// undefined. The value must not be NaN.
int64_t ClampToRange(double v, int64_t hi) {
    if (v < 0) return 0;
    if (v > double(hi)) return hi;
    return int64_t(v);
}

Disk MakeDisk(const DsGrid& g, double cx, double cy, double r) {
    // Starts with an empty box, so each early return yields a disk that selects nothing.
    Disk d{cx, cy, r, {0, -1, 0, -1}};
    // Written as !(r >= 0) so that a NaN radius is refused along with a negative one.
    if (!g.cells || !(r >= 0) || std::isnan(cx) || std::isnan(cy)) return d;
    // Rounded outwards so that no cell of the disk is missed: centre 1.5 and radius 2 reach from
    // -0.5 to 3.5, which gives -1 to 4, and the clamp makes that 0 to 4.
    const double xa = std::floor(cx - r), xb = std::ceil(cx + r);
    const double ya = std::floor(cy - r), yb = std::ceil(cy + r);
    // A disk wholly beside the grid has to be dropped before clamping, which would pull its box
    // onto the nearest edge.
    if (xb < 0 || yb < 0 || xa > g.width - 1 || ya > g.height - 1) return d;
    d.box = {ClampToRange(xa, g.width - 1), ClampToRange(xb, g.width - 1), ClampToRange(ya, g.height - 1),
             ClampToRange(yb, g.height - 1)};
    return d;
}

// Calls visit(x, y, cell) for each selected cell in scan order until it
// returns false.
template <typename Visit>
void ForRect(const DsGrid& g, const Rect& r, Visit visit) {
    // Goes down each column before moving to the next. This order decides which of several equal
    // cells a search reports.
    for (int64_t x = r.x0; x <= r.x1; ++x)
        for (int64_t y = r.y0; y <= r.y1; ++y)
            if (!visit(x, y, g.Cell(int32_t(x), int32_t(y)))) return;
}

template <typename Visit>
void ForDisk(const DsGrid& g, const Disk& d, Visit visit) {
    // Cells in the box but outside the disk answer true, so the scan goes on without visiting
    // them.
    ForRect(g, d.box, [&](int64_t x, int64_t y, RValue* cell) { return !d.Contains(x, y) || visit(x, y, cell); });
}

}  // namespace

// ---- builtins --------------------------------------------------------------

namespace {

// Looks up the grid that argument i names; the optional index is for messages. Callers stop when
// it returns null.
DsGrid* GridArg(const RValue* args, int i, int32_t* index = nullptr) {
    return Ds_Arg(g_DsGrids, args, i, REFTAG_DS_GRID, index);
}

void F_GridCreate(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    // Set first, so that a refused size or failed allocation leaves a reference with index -1, not
    // a live handle.
    result = RValue_MakeRef(REFTAG_DS_GRID, -1);
    const int32_t w = ZBGetInt32(args, 0), h = ZBGetInt32(args, 1);
    if (w < 0 || h < 0) {
        Error_Raise("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
        return;
    }
    // Tested before the grid object is made, so the error leaves nothing to delete.
    if (CellCount(w, h) < 0) {
        Error_Raise("ds_grid size (%d, %d) is too large", w, h);
        return;
    }
    DsGrid* g = new DsGrid();
    if (!g->SetSize(w, h)) {
        // The table does not own the grid until Ds_AdoptHandle, so it has to be deleted here.
        delete g;
        return;
    }
    result = Ds_AdoptHandle(g_DsGrids, REFTAG_DS_GRID, g);
}

void F_GridDestroy(DS_BUILTIN_ARGS) {
    DsCommonBuiltins<DsGrid, g_DsGrids, REFTAG_DS_GRID, false>::Destroy(result, self, other, argc, args);
}

void F_GridCopy(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    // The first argument is the destination, the second the source.
    DsGrid* d = GridArg(args, 0);
    if (!d) return;
    DsGrid* s = GridArg(args, 1);
    if (!s) return;
    d->Copy(*s);
}

void F_GridResize(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    if (DsGrid* g = GridArg(args, 0)) g->Resize(ZBGetInt32(args, 1), ZBGetInt32(args, 2));
}

void F_GridWidth(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    if (DsGrid* g = GridArg(args, 0)) result = RValue_MakeReal(g->width);
}

void F_GridHeight(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    if (DsGrid* g = GridArg(args, 0)) result = RValue_MakeReal(g->height);
}

void F_GridClear(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    if (DsGrid* g = GridArg(args, 0)) g->Fill(&args[1]);
}

// Both null when there is no such cell. The cell points into the grid's block and is good only
// until the grid is resized or destroyed.
struct CellRef {
    DsGrid* grid;
    RValue* cell;
};

// Cell access of set, set_pre, set_post and get: the cell, or none after
// the warning (checked) or silently (release mode).
CellRef CellArg(const RValue* args, bool checked, bool writing) {
    int32_t index = -1;
    DsGrid* g = GridArg(args, 0, &index);
    if (!g) return {nullptr, nullptr};
    const int32_t x = ZBGetInt32(args, 1), y = ZBGetInt32(args, 2);
    if (g->Inside(x, y)) return {g, g->Cell(x, y)};
    if (checked) {
        if (writing)
            Error_Warn("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x, y, g->width,
                       g->height);
        else
            Error_Warn("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", index, x, y, g->width,
                       g->height);
    }
    return {nullptr, nullptr};
}

// Shared by the set builtins: mode 0 leaves the result alone, 1 returns the value after the store,
// and 2 the one before it. Storing 6 over 5 gives 6 in mode 1 and 5 in mode 2.
void GridSet(RValue& result, int argc, RValue* args, bool checked, int mode) {
    if (argc < 4) return;
    const CellRef c = CellArg(args, checked, true);
    if (!c.cell) return;
    // Has to be taken before the store, which releases the old value.
    if (mode == 2) RValue_Copy(&result, c.cell);
    Ds_EnsureProxy(c.grid->proxy, DS_KIND_GRID, c.grid, &args[3]);
    {
        // The scope ends before the result is copied below, so the grid is the owner only for its
        // own cell.
        DsOwnerScope owner(c.grid->proxy);
        RValue_Copy(c.cell, &args[3]);
    }
    if (mode == 1) RValue_Copy(&result, c.cell);
}

void F_GridSet(DS_BUILTIN_ARGS) { GridSet(result, argc, args, true, 0); }
void F_GridSetUnchecked(DS_BUILTIN_ARGS) { GridSet(result, argc, args, false, 0); }
void F_GridSetPre(DS_BUILTIN_ARGS) { GridSet(result, argc, args, true, 1); }
void F_GridSetPost(DS_BUILTIN_ARGS) { GridSet(result, argc, args, true, 2); }

void GridGet(RValue& result, int argc, RValue* args, bool checked) {
    if (argc < 3) return;
    const CellRef c = CellArg(args, checked, false);
    // Outside the grid, the result stays as the caller passed it.
    if (c.cell) RValue_Copy(&result, c.cell);
}

void F_GridGet(DS_BUILTIN_ARGS) { GridGet(result, argc, args, true); }
void F_GridGetUnchecked(DS_BUILTIN_ARGS) { GridGet(result, argc, args, false); }

void ApplyCell(int argc, RValue* args, int op) {
    if (argc < 4) return;
    int32_t index = -1;
    DsGrid* g = GridArg(args, 0, &index);
    if (!g) return;
    const int32_t x = ZBGetInt32(args, 1), y = ZBGetInt32(args, 2);
    // This message does not depend on release mode, unlike the one for ds_grid_set.
    if (!g->Inside(x, y)) {
        char line[160];
        std::snprintf(line, sizeof line, "Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x,
                      y, g->width, g->height);
        VMOutput_Main(line);
        return;
    }
    Ds_EnsureProxy(g->proxy, DS_KIND_GRID, g, &args[3]);
    DsOwnerScope owner(g->proxy);
    DsGrid_CombineValue(op, g->Cell(x, y), &args[3]);
}

void F_GridAdd(DS_BUILTIN_ARGS) { ApplyCell(argc, args, 2); }
void F_GridMultiply(DS_BUILTIN_ARGS) { ApplyCell(argc, args, 3); }

Rect RectArgs(const DsGrid& g, const RValue* args) {
    return ClipRect(g, ZBGetInt32(args, 1), ZBGetInt32(args, 2), ZBGetInt32(args, 3), ZBGetInt32(args, 4));
}

Disk DiskArgs(const DsGrid& g, const RValue* args) {
    return MakeDisk(g, ZBGetReal(args, 1), ZBGetReal(args, 2), ZBGetReal(args, 3));
}

// Arguments 1 to 4 are two opposite corners and 5 is the value. The value lives in the arguments
// and not in the grid, so it stays the same while cells are rewritten.
void ApplyRegion(int argc, RValue* args, int op) {
    if (argc < 6) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Rect r = RectArgs(*g, args);
    const RValue* v = &args[5];
    // One proxy and one owner scope serve the whole scan, since a single value goes into each
    // selected cell.
    Ds_EnsureProxy(g->proxy, DS_KIND_GRID, g, v);
    DsOwnerScope owner(g->proxy);
    ForRect(*g, r, [&](int64_t, int64_t, RValue* cell) {
        DsGrid_CombineValue(op, cell, v);
        return true;
    });
}

void F_GridSetRegion(DS_BUILTIN_ARGS) { ApplyRegion(argc, args, 1); }
void F_GridAddRegion(DS_BUILTIN_ARGS) { ApplyRegion(argc, args, 2); }
void F_GridMultiplyRegion(DS_BUILTIN_ARGS) { ApplyRegion(argc, args, 3); }

// As ApplyRegion, with centre and radius in arguments 1 to 3 and the value in 4.
void ApplyDisk(int argc, RValue* args, int op) {
    if (argc < 5) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Disk d = DiskArgs(*g, args);
    const RValue* v = &args[4];
    Ds_EnsureProxy(g->proxy, DS_KIND_GRID, g, v);
    DsOwnerScope owner(g->proxy);
    ForDisk(*g, d, [&](int64_t, int64_t, RValue* cell) {
        DsGrid_CombineValue(op, cell, v);
        return true;
    });
}

void F_GridSetDisk(DS_BUILTIN_ARGS) { ApplyDisk(argc, args, 1); }
void F_GridAddDisk(DS_BUILTIN_ARGS) { ApplyDisk(argc, args, 2); }
void F_GridMultiplyDisk(DS_BUILTIN_ARGS) { ApplyDisk(argc, args, 3); }

// Combines a rectangle of the source (arguments 2 to 5) into the destination, with its top left
// corner at arguments 6 and 7. Both sides are cut to their grids first, and the two grids may be
// the same one.
void ApplyGridRegion(int argc, RValue* args, int op) {
    if (argc < 8) return;
    DsGrid* d = GridArg(args, 0);
    if (!d) return;
    DsGrid* s = GridArg(args, 1);
    if (!s) return;
    const int64_t x1 = ZBGetInt32(args, 2), y1 = ZBGetInt32(args, 3), x2 = ZBGetInt32(args, 4),
                  y2 = ZBGetInt32(args, 5), xpos = ZBGetInt32(args, 6), ypos = ZBGetInt32(args, 7);
    if (!d->cells || !s->cells) return;
    int64_t sx0 = std::max(std::min(x1, x2), int64_t{0});
    int64_t sx1 = std::min(std::max(x1, x2), int64_t{s->width} - 1);
    int64_t sy0 = std::max(std::min(y1, y2), int64_t{0});
    int64_t sy1 = std::min(std::max(y1, y2), int64_t{s->height} - 1);
    const int64_t tx = std::max(xpos, int64_t{0}), ty = std::max(ypos, int64_t{0});
    // The part that would land left of or above the destination is skipped in the source: columns
    // 0 to 4 placed at -2 become 2 to 4, landing on 0 to 2.
    if (xpos < 0) sx0 -= xpos;
    if (ypos < 0) sy0 -= ypos;
    // Cuts the part past the far edge: with a destination 10 wide, columns 0 to 4 placed at 8
    // would end at 12, so the last becomes 9 - 8 + 0 = 1 and two columns remain.
    if (tx + (sx1 - sx0) > d->width - 1) sx1 = d->width - 1 - tx + sx0;
    if (ty + (sy1 - sy0) > d->height - 1) sy1 = d->height - 1 - ty + sy0;
    if (sx0 > sx1 || sy0 > sy1) return;
    Ds_EnsureProxyWhen(d->proxy, DS_KIND_GRID, d, s->proxy != nullptr);
    DsOwnerScope owner(d->proxy);
    // Within one grid the areas may overlap, so the scan starts at the end it moves towards.
    // Moving columns 0 to 3 one to the right begins with 3 onto 4; starting with 0 onto 1 would
    // overwrite column 1 before it is read.
    const bool xDown = tx > sx0, yDown = ty > sy0;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t dx = tx + sx - sx0, dy = ty + sy - sy0;
            if (!s->Inside(sx, sy) || !d->Inside(dx, dy)) continue;
            DsGrid_CombineValue(op, d->Cell(int32_t(dx), int32_t(dy)), s->Cell(int32_t(sx), int32_t(sy)));
        }
    }
}

void F_GridSetGridRegion(DS_BUILTIN_ARGS) { ApplyGridRegion(argc, args, 1); }
void F_GridAddGridRegion(DS_BUILTIN_ARGS) { ApplyGridRegion(argc, args, 2); }
void F_GridMultiplyGridRegion(DS_BUILTIN_ARGS) { ApplyGridRegion(argc, args, 3); }

// Sum of a rectangle with every cell read as a number argument; the number
// of cells read.
double RectSum(const DsGrid& g, const Rect& r, int64_t* cellCount) {
    double sum = 0;
    int64_t n = 0;
    ForRect(g, r, [&](int64_t, int64_t, RValue* cell) {
        // Reads the cell as if it were a one-element argument list, so it follows the conversion
        // rules of builtin arguments.
        sum += ZBGetReal(cell, 0);
        ++n;
        return true;
    });
    *cellCount = n;
    return sum;
}

void F_GridGetSum(DS_BUILTIN_ARGS) {
    if (argc < 5) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    int64_t n = 0;
    result = RValue_MakeReal(RectSum(*g, RectArgs(*g, args), &n));
}

void F_GridGetMean(DS_BUILTIN_ARGS) {
    if (argc < 5) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    int64_t n = 0;
    const double sum = RectSum(*g, RectArgs(*g, args), &n);
    // An empty selection has the mean 0 instead of dividing by zero.
    result = RValue_MakeReal(n > 0 ? sum / double(n) : 0);
}

// Extreme of a selection: each cell replaces the best when the best
// compares below it (max) or above it (min).
template <typename ForEach>
void Extreme(RValue& result, ForEach forEach, bool max, const char* warning) {
    // Points into the grid, not to a copy; this holds because the scan writes no cell.
    const RValue* best = nullptr;
    bool mixed = false;
    forEach([&](int64_t, int64_t, RValue* cell) {
        if (!best) {
            best = cell;
            return true;
        }
        // Comparing with the best so far is enough: until the first cell of the other type turns
        // up, the best is still of the first type.
        if (g_DsGridDebugChecks && IsPlainString(best) != IsPlainString(cell)) mixed = true;
        const int c = RValue_Compare(best, cell, g_DsPrecision);
        // Strict, so the earlier of two cells that are equal within the precision stays.
        if (max ? c < 0 : c > 0) best = cell;
        return true;
    });
    if (mixed) VMOutput_Main(warning);
    // With nothing selected, the result is left as it was.
    if (best) RValue_Copy(&result, best);
}

constexpr const char* kMaxWarning =
    "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n";
constexpr const char* kMinWarning =
    "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n";
constexpr const char* kDiskMinWarning =
    "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n";

void RectExtreme(RValue& result, int argc, RValue* args, bool max) {
    if (argc < 5) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Rect r = RectArgs(*g, args);
    // Wraps the selection in a lambda, so that Extreme and Search need not know whether they scan
    // a rectangle or a disk.
    Extreme(result, [&](auto visit) { ForRect(*g, r, visit); }, max, max ? kMaxWarning : kMinWarning);
}

void DiskExtreme(RValue& result, int argc, RValue* args, bool max) {
    if (argc < 4) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Disk d = DiskArgs(*g, args);
    Extreme(result, [&](auto visit) { ForDisk(*g, d, visit); }, max, max ? kMaxWarning : kDiskMinWarning);
}

void F_GridGetMax(DS_BUILTIN_ARGS) { RectExtreme(result, argc, args, true); }
void F_GridGetMin(DS_BUILTIN_ARGS) { RectExtreme(result, argc, args, false); }
void F_GridGetDiskMax(DS_BUILTIN_ARGS) { DiskExtreme(result, argc, args, true); }
void F_GridGetDiskMin(DS_BUILTIN_ARGS) { DiskExtreme(result, argc, args, false); }

void DiskSum(RValue& result, int argc, RValue* args, bool mean) {
    if (argc < 4) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    result = RValue_MakeReal(0);
    double sum = 0;
    int64_t n = 0;
    ForDisk(*g, DiskArgs(*g, args), [&](int64_t, int64_t, RValue* cell) {
        // Only cells stored as reals count, unlike in RectSum, which converts each cell. For 2,
        // "x" and 4 the sum is 6 and the mean is 6 / 2 = 3.
        if (cell->kind == VALUE_REAL) {
            sum += cell->real;
            ++n;
        }
        return true;
    });
    result = RValue_MakeReal(mean ? (n > 0 ? sum / double(n) : 0) : sum);
}

void F_GridGetDiskSum(DS_BUILTIN_ARGS) { DiskSum(result, argc, args, false); }
void F_GridGetDiskMean(DS_BUILTIN_ARGS) { DiskSum(result, argc, args, true); }

// First cell of a selection equal to the value: 0 exists, 1 x, 2 y.
template <typename ForEach>
void Search(RValue& result, ForEach forEach, const RValue* value, int what) {
    // Stays -1 when nothing matches, which the x and y searches return as it is.
    int64_t fx = -1, fy = -1;
    forEach([&](int64_t x, int64_t y, RValue* cell) {
        // Equal means equal within g_DsPrecision. The scan stops at the first match, so the x and
        // y builtins describe the same cell when called with the same arguments.
        if (RValue_Compare(cell, value, g_DsPrecision) != 0) return true;
        fx = x;
        fy = y;
        return false;
    });
    if (what == 0)
        result = RValue_MakeReal(fx >= 0 ? 1 : 0);
    else
        result = RValue_MakeReal(double(what == 1 ? fx : fy));
}

void RectSearch(RValue& result, int argc, RValue* args, int what) {
    if (argc < 6) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Rect r = RectArgs(*g, args);
    Search(result, [&](auto visit) { ForRect(*g, r, visit); }, &args[5], what);
}

void DiskSearch(RValue& result, int argc, RValue* args, int what) {
    if (argc < 5) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const Disk d = DiskArgs(*g, args);
    Search(result, [&](auto visit) { ForDisk(*g, d, visit); }, &args[4], what);
}

void F_GridValueExists(DS_BUILTIN_ARGS) { RectSearch(result, argc, args, 0); }
void F_GridValueX(DS_BUILTIN_ARGS) { RectSearch(result, argc, args, 1); }
void F_GridValueY(DS_BUILTIN_ARGS) { RectSearch(result, argc, args, 2); }
void F_GridValueDiskExists(DS_BUILTIN_ARGS) { DiskSearch(result, argc, args, 0); }
void F_GridValueDiskX(DS_BUILTIN_ARGS) { DiskSearch(result, argc, args, 1); }
void F_GridValueDiskY(DS_BUILTIN_ARGS) { DiskSearch(result, argc, args, 2); }

void F_GridShuffle(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    if (DsGrid* g = GridArg(args, 0)) g->Shuffle();
}

void F_GridWrite(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    MemoryValueStream s;
    g->Write(s);
    DsText_SetResult(&result, s);
}

void F_GridRead(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    // The legacy switch counts only when exactly three arguments are given.
    const bool legacy = argc == 3 && ZBGetInt32(args, 2) > 0;
    g->Read(ZBGetString(args, 1), legacy);
}

void F_GridSort(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsGrid* g = GridArg(args, 0);
    if (!g) return;
    const int32_t column = ZBGetInt32(args, 1);
    // True sorts ascending, false descending. SortByColumn itself ignores a column outside the
    // grid.
    g->SortByColumn(column, ZBGetBool(args, 2) ? 1 : -1);
}

// ds_grid_to_mp_grid (ds_grid, mp_grid [, callable]): the planning grids
// sit above the data structures and take the cells through their hook.
void F_GridToMpGrid(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    const int32_t ds = ZBGetInt32(args, 0);
    const int32_t grid = ZBGetInt32(args, 1);
    const RValue* callable = argc > 2 ? ZBGetCallable(args, 2, self, other) : nullptr;
    // The hook takes the planning grid first, the reverse of the script's argument order; the
    // callable is null when it was not given.
    g_MotionHooks.mpGridFromDsGrid(grid, ds, callable, self, other);
}

}  // namespace

// Exchanges only the plain set and get for versions that skip the out-of-bounds warning; the
// bounds test itself stays. The pre and post forms go on warning. The names must match those
// registered below.
void DsGrid_SetReleaseMode(bool release) {
    g_DsGridDebugChecks = !release;
    Function_Replace("ds_grid_set", release ? F_GridSetUnchecked : F_GridSet);
    Function_Replace("ds_grid_get", release ? F_GridGetUnchecked : F_GridGet);
}

void Ds_RegisterGridBuiltins() {
    Function_Add("ds_grid_create", F_GridCreate, 2);
    Function_Add("ds_grid_destroy", F_GridDestroy, 1);
    Function_Add("ds_grid_copy", F_GridCopy, 2);
    Function_Add("ds_grid_resize", F_GridResize, 3);
    Function_Add("ds_grid_width", F_GridWidth, 1);
    Function_Add("ds_grid_height", F_GridHeight, 1);
    Function_Add("ds_grid_clear", F_GridClear, 2);
    Function_Add("ds_grid_set", F_GridSet, 4);
    Function_Add("ds_grid_set_pre", F_GridSetPre, 4);
    Function_Add("ds_grid_set_post", F_GridSetPost, 4);
    Function_Add("ds_grid_add", F_GridAdd, 4);
    Function_Add("ds_grid_multiply", F_GridMultiply, 4);
    Function_Add("ds_grid_set_region", F_GridSetRegion, 6);
    Function_Add("ds_grid_add_region", F_GridAddRegion, 6);
    Function_Add("ds_grid_multiply_region", F_GridMultiplyRegion, 6);
    Function_Add("ds_grid_set_disk", F_GridSetDisk, 5);
    Function_Add("ds_grid_add_disk", F_GridAddDisk, 5);
    Function_Add("ds_grid_multiply_disk", F_GridMultiplyDisk, 5);
    Function_Add("ds_grid_set_grid_region", F_GridSetGridRegion, 8);
    Function_Add("ds_grid_add_grid_region", F_GridAddGridRegion, 8);
    Function_Add("ds_grid_multiply_grid_region", F_GridMultiplyGridRegion, 8);
    Function_Add("ds_grid_get", F_GridGet, 3);
    Function_Add("ds_grid_get_sum", F_GridGetSum, 5);
    Function_Add("ds_grid_get_max", F_GridGetMax, 5);
    Function_Add("ds_grid_get_min", F_GridGetMin, 5);
    Function_Add("ds_grid_get_mean", F_GridGetMean, 5);
    Function_Add("ds_grid_get_disk_sum", F_GridGetDiskSum, 4);
    Function_Add("ds_grid_get_disk_max", F_GridGetDiskMax, 4);
    Function_Add("ds_grid_get_disk_min", F_GridGetDiskMin, 4);
    Function_Add("ds_grid_get_disk_mean", F_GridGetDiskMean, 4);
    Function_Add("ds_grid_value_exists", F_GridValueExists, 6);
    Function_Add("ds_grid_value_x", F_GridValueX, 6);
    Function_Add("ds_grid_value_y", F_GridValueY, 6);
    Function_Add("ds_grid_value_disk_exists", F_GridValueDiskExists, 5);
    Function_Add("ds_grid_value_disk_x", F_GridValueDiskX, 5);
    Function_Add("ds_grid_value_disk_y", F_GridValueDiskY, 5);
    Function_Add("ds_grid_shuffle", F_GridShuffle, 1);
    Function_Add("ds_grid_write", F_GridWrite, 1);
    Function_Add("ds_grid_read", F_GridRead, 2);
    Function_Add("ds_grid_sort", F_GridSort, 3);
    // Registered with -1 instead of a fixed count because the third argument is optional.
    Function_Add("ds_grid_to_mp_grid", F_GridToMpGrid, -1);
}
