/*
 * Keeps a table of cell grids addressed by integer id and serves the mp_grid_* script functions
 * that work on them. A cell holds 0 when free and -1 when forbidden; a route search borrows the
 * same array for positive step marks and sets them back to 0 before it returns. Builtins find
 * their grid by id at the call, then fill cells from points, rectangles or instances, search them,
 * draw them or copy them out. Searches share one queue, so two of them must not run at the same
 * time.
 */
#include "collision/planning/GridPlanning.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "collision/SpriteCollide.h"
#include "collision/planning/Path.h"
#include "core/RValue.h"
#include "core/Truncation.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/MethodCall.h"

namespace {

// The index is the grid's id. A null entry is a destroyed grid whose slot can be reused; erasing
// it instead would shift the ids above it.
std::vector<std::unique_ptr<CMPGrid>> g_grids;

// The ring queue of cell indices every search shares; it only grows.
struct CellQueue {
    std::vector<int32_t> buffer;
    // Negative until the first Grow, then 4096 times a power of two. The index masks rely on that:
    // x & (capacity - 1) wraps correctly for powers of two alone.
    int32_t capacity = -1;
    int32_t head = 0, tail = 0, count = 0;

    // Keeps the buffer, so a later search starts with the room an earlier one needed.
    void Reset() { head = tail = count = 0; }
    void Grow() {
        const int32_t grown = capacity < 0 ? 4096 : capacity * 2;
        std::vector<int32_t> next(size_t(grown), 0);
        // Unrolls the ring with the oldest entry at 0, because the old wrap point means nothing
        // under the larger mask. On the first call count is 0, so the negative capacity is not
        // used here.
        for (int32_t i = 0; i < count; ++i) next[size_t(i)] = buffer[size_t((head + i) & (capacity - 1))];
        buffer.swap(next);
        capacity = grown;
        head = 0;
        tail = count;
    }
    void Push(int32_t cell) {
        // One slot stays empty so that a full ring differs from an empty one, where head equals
        // tail. A capacity of 4096 thus holds 4095 cells, and the next push grows it to 8192.
        if (capacity < 0 || ((tail + 1) & (capacity - 1)) == head) Grow();
        buffer[size_t(tail)] = cell;
        ++count;
        tail = (tail + 1) & (capacity - 1);
    }
    // The caller must check count first; an empty queue is not detected here.
    int32_t Pop() {
        const int32_t cell = buffer[size_t(head)];
        --count;
        head = (head + 1) & (capacity - 1);
        return cell;
    }
};
CellQueue g_queue;

// Integer division truncating toward zero, in 64 bits.
int64_t Div(int64_t a, int32_t b) { return a / b; }

}  // namespace

// ---- CMPGrid ---------------------------------------------------------------------------------

void CMPGrid::ClearAll() { std::fill(cells.begin(), cells.end(), MPGRID_FREE); }

void CMPGrid::AddInstance(CInstance* inst, bool precise) {
    // Pulls the box edges slightly inwards so that an edge lying exactly on a cell border does not
    // claim the next cell: with left 0 and cells 32 wide, a right edge of 64 becomes 63.9999 and
    // lands in column 1, not 2.
    const float e = g_IntegerCollisionBoxes ? 0.0f : 0.0001f;
    // The four edges are read below, so a stale box has to be rebuilt first.
    if (inst->flags & INSTFLAG_BBOX_DIRTY) Collision_RefreshBox(inst);
    const auto column = [&](float x) { return Real_TruncToInt64((x - float(left)) / float(cellWidth)); };
    const auto row = [&](float y) { return Real_TruncToInt64((y - float(top)) / float(cellHeight)); };
    // Clips the span to the grid. A box beyond the right side gives an empty span, for example
    // first column 12 against last column 9, and the loops do nothing.
    const int64_t c0 = std::max<int64_t>(0, column(inst->bbox_left + e));
    const int64_t c1 = std::min<int64_t>(hcells - 1, column(inst->bbox_right - e));
    const int64_t r0 = std::max<int64_t>(0, row(inst->bbox_top + e));
    const int64_t r1 = std::min<int64_t>(vcells - 1, row(inst->bbox_bottom - e));
    bool test = precise;
    // The sprite's own mask type is consulted only while mask_index is negative, and the sprite
    // index is range-checked before the lookup.
    if (!test && inst->mask_index < 0 && inst->sprite_index >= 0 && inst->sprite_index < Sprite_Count()) {
        const CSprite* s = Sprite_Get(inst->sprite_index);
        test = s && s->m_maskType == 2;
    }
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r) {
            int32_t& cell = Cell(int32_t(c), int32_t(r));
            if (!test) {
                cell = MPGRID_FORBIDDEN;
                continue;
            }
            // The test below can only forbid, so a cell already forbidden need not pay for it.
            if (cell == MPGRID_FORBIDDEN) continue;
            const float x1 = float(left + c * cellWidth), y1 = float(top + r * cellHeight);
            // The tested rectangle stops one unit short of the next cell: with left 0 and cells 32
            // wide, column 1 is tested from 32 to 63.
            if (Collision_Rectangle(inst, x1, y1, x1 + float(cellWidth - 1), y1 + float(cellHeight - 1), true))
                cell = MPGRID_FORBIDDEN;
        }
}

// Spreads from the start cell, writing into each reached cell its step count plus one, until the
// goal comes off the queue. The route is then read backwards by following falling marks.
bool CMPGrid::FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diag) {
    const int64_t sc = Div(int64_t(xs) - left, cellWidth), sr = Div(int64_t(ys) - top, cellHeight);
    const int64_t gc = Div(int64_t(xg) - left, cellWidth), gr = Div(int64_t(yg) - top, cellHeight);
    if (!InGrid(sc, sr) || !InGrid(gc, gr)) return false;
    // No mark has been written yet, so the early returns need no clean-up.
    if (Cell(int32_t(sc), int32_t(sr)) != MPGRID_FREE || Cell(int32_t(gc), int32_t(gr)) != MPGRID_FREE) return false;
    const int32_t V = vcells;
    // Cells are handled as single indices: with V = 10, column 3 row 4 is 34, a neighbouring
    // column is 10 away and a neighbouring row 1 away.
    const int32_t start = int32_t(sc) * V + int32_t(sr), goal = int32_t(gc) * V + int32_t(gr);
    int32_t* v = cells.data();
    // The start is marked 1 because 0 would read as free and the search would step back onto it.
    v[start] = 1;
    g_queue.Reset();
    g_queue.Push(start);
    bool found = false;
    while (g_queue.count > 0) {
        const int32_t a = g_queue.Pop();
        if (a == goal) {
            found = true;
            break;
        }
        const int32_t col = a / V, row = a % V, d = v[a] + 1;
        // A zero test rejects forbidden and already visited cells at once. The flags are worked
        // out before the visits below write marks, so a diagonal is not blocked by side cells this
        // same step is about to mark.
        const bool l = col > 0 && v[a - V] == 0, r = col < hcells - 1 && v[a + V] == 0;
        const bool u = row > 0 && v[a - 1] == 0, dn = row < V - 1 && v[a + 1] == 0;
        // A diagonal needs both straight cells beside it, which keeps a route from cutting the
        // corner of a forbidden cell.
        const bool dl = diag && dn && l && v[a - V + 1] == 0, ul = diag && u && l && v[a - V - 1] == 0;
        const bool dr = diag && dn && r && v[a + V + 1] == 0, ur = diag && u && r && v[a + V - 1] == 0;
        auto visit = [&](bool ok, int32_t cell) {
            if (!ok) return;
            // Marking on push rather than on pop keeps a cell from being queued twice.
            v[cell] = d;
            g_queue.Push(cell);
        };
        visit(l, a - V);
        visit(r, a + V);
        visit(u, a - 1);
        visit(dn, a + 1);
        visit(dl, a - V + 1);
        visit(ul, a - V - 1);
        visit(dr, a + V + 1);
        visit(ur, a + V - 1);
    }
    if (found) {
        path->Clear();
        path->SetKind(PATH_KIND_STRAIGHT);
        path->SetClosed(false);
        path->AddPoint(float(xg), float(yg), 100);
        int32_t at = goal;
        while (at != start) {
            // A goal marked 5 looks for a 4, then a 3, and so on down to the 1 of the start.
            const int32_t col = at / V, row = at % V, want = v[at] - 1;
            const auto is = [&](bool inside, int32_t cell) { return inside && v[cell] == want; };
            // Looser than the forward test: side cells may carry marks by now, so they need only
            // not be forbidden.
            const auto open = [&](int32_t cell) { return v[cell] != MPGRID_FORBIDDEN; };
            const bool hasL = col > 0, hasR = col<hcells - 1, hasU = row> 0, hasD = row < V - 1;
            int32_t next = -1;
            if (is(hasL, at - V)) next = at - V;
            else if (is(hasR, at + V)) next = at + V;
            else if (is(hasU, at - 1)) next = at - 1;
            else if (is(hasD, at + 1)) next = at + 1;
            else if (diag && hasD && hasL && open(at + 1) && open(at - V) && is(true, at - V + 1)) next = at - V + 1;
            else if (diag && hasD && hasR && open(at + 1) && open(at + V) && is(true, at + V + 1)) next = at + V + 1;
            else if (diag && hasU && hasL && open(at - 1) && open(at - V) && is(true, at - V - 1)) next = at - V - 1;
            else if (diag && hasU && hasR && open(at - 1) && open(at + V) && is(true, at + V - 1)) next = at + V - 1;
            // Every reached cell but the start has a neighbour one step nearer.
            if (next < 0) break;
            at = next;
            // The start cell adds no centre because its exact point follows the loop. With left 0
            // and cells 32 wide, column 3 has its centre at 112.
            if (at != start)
                path->AddPoint(float(left) + float(at / V) * float(cellWidth) + float(cellWidth) * 0.5f,
                               float(top) + float(at % V) * float(cellHeight) + float(cellHeight) * 0.5f, 100);
        }
        // When both ends share a cell the loop does not run and the path is just the two exact
        // points.
        path->AddPoint(float(xs), float(ys), 100);
        path->Reverse();
    }
    // Runs after a failed search too; marks left behind would block later searches, which enter
    // only cells holding 0.
    for (int32_t& c : cells)
        if (c > 0) c = MPGRID_FREE;
    return found;
}

void CMPGrid::Draw() const {
    const float ox = g_DrawState.primitiveOffset, oy = g_DrawState.primitiveOffset;
    // These colours carry red in the low byte, so 0x0000FF is red.
    const uint32_t red = Draw_WithAlpha(0x0000FF), green = Draw_WithAlpha(0x008000);
    for (int32_t c = 0; c < hcells; ++c)
        for (int32_t r = 0; r < vcells; ++r) {
            auto* v = static_cast<VertexXYZC*>(
                Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 6));
            // Gives up on the rest of the grid when no vertices can be had.
            if (!v) return;
            const float x1 = float(left) + float(c) * float(cellWidth), y1 = float(top) + float(r) * float(cellHeight);
            float x2 = float(left) + float(c + 1) * float(cellWidth) + ox;
            float y2 = float(top) + float(r + 1) * float(cellHeight) + oy;
            // A far edge that falls on a whole coordinate is pushed out by a further hundredth of
            // the offset.
            if (x2 == std::floor(x2)) x2 += ox * 0.01f;
            if (y2 == std::floor(y2)) y2 += oy * 0.01f;
            // Two triangles per cell, sharing the diagonal from (x1, y1) to (x2, y2).
            const float xs[6] = {x1, x2, x2, x2, x1, x1}, ys[6] = {y1, y1, y2, y2, y2, y1};
            const uint32_t colour = CellAt(c, r) == MPGRID_FORBIDDEN ? red : green;
            for (int k = 0; k < 6; ++k) v[k] = VertexXYZC{xs[k], ys[k], g_DrawState.depth, colour};
        }
}

// ---- table -------------------------------------------------------------------------------------

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight) {
    // Sizes the grid cannot have are refused rather than made.
    if (hcells <= 0 || vcells <= 0 || cellWidth <= 0 || cellHeight <= 0) return -1;
    // Multiplied in 64 bits so the limit check sees the true product; the search keeps cell
    // indices in 32 bits.
    const int64_t count = int64_t(hcells) * int64_t(vcells);
    if (count > INT32_MAX) return -1;
    auto grid = std::make_unique<CMPGrid>();
    grid->left = left, grid->top = top, grid->hcells = hcells, grid->vcells = vcells;
    grid->cellWidth = cellWidth, grid->cellHeight = cellHeight;
    grid->cells.assign(size_t(count), MPGRID_FREE);
    // The lowest free slot is taken first: with grids 0, 1 and 2 and 1 destroyed, the next grid
    // gets id 1. A kept id can therefore come to name a different grid.
    for (size_t i = 0; i < g_grids.size(); ++i)
        if (!g_grids[i]) {
            g_grids[i] = std::move(grid);
            return int32_t(i);
        }
    g_grids.push_back(std::move(grid));
    return int32_t(g_grids.size() - 1);
}

CMPGrid* MPGrid_Get(int32_t id) { return id >= 0 && size_t(id) < g_grids.size() ? g_grids[size_t(id)].get() : nullptr; }

bool MPGrid_Destroy(int32_t id) {
    if (!MPGrid_Get(id)) return false;
    // Empties the slot without shortening the table, so other ids stay valid.
    g_grids[size_t(id)].reset();
    return true;
}

// Ids start from 0 again after this; the search queue keeps its buffer.
void MPGrid_FreeAll() { g_grids.clear(); }

int32_t MPQueue_Capacity() { return g_queue.capacity; }

void MPGrid_FromDsGrid(int32_t gridId, int32_t dsId, const RValue* callable, CInstance* self, CInstance*) {
    CMPGrid* grid = MPGrid_Get(gridId);
    DsGrid* ds = g_DsGrids.Get(dsId);
    if (!grid || !ds) {
        Error_Raise("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    // The same (x, y) indexes both grids, so their sizes must agree.
    if (grid->hcells != ds->width || grid->vcells != ds->height) {
        Error_Raise("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    for (int32_t y = 0; y < ds->height; ++y)
        for (int32_t x = 0; x < ds->width; ++x) {
            // The callable may change the ds_grid: look it up again.
            DsGrid* now = g_DsGrids.Get(dsId);
            if (!now || !now->Inside(x, y)) return;
            RValue* value = now->Cell(x, y);
            bool forbidden;
            if (callable) {
                RValue cargs[3] = {RValue_MakeUndefined(), RValue_MakeReal(x), RValue_MakeReal(y)};
                // The callable gets its own copy of the value, which is freed after the call along
                // with the answer.
                RValue_InitCopy(&cargs[0], value);
                RValue answer = RValue_MakeUndefined();
                // A bound method runs with its own self; no other.
                Method_CallValue(callable, self, nullptr, 3, cargs, &answer);
                forbidden = RValue_ToBool(&answer);
                RValue_Free(&answer);
                RValue_Free(&cargs[0]);
            } else {
                // The values mp_grid_to_ds_grid writes, 0 and -1, read back as the same cells.
                forbidden = RValue_ToReal(value) != 0;
            }
            grid->Cell(x, y) = forbidden ? MPGRID_FORBIDDEN : MPGRID_FREE;
        }
}

// ---- builtins -----------------------------------------------------------------------------------

namespace {

// A function that does not assign result leaves it as the caller set it.
#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

CMPGrid* GridArg(const RValue* args) { return MPGrid_Get(ZBGetInt32(args, 0)); }

void F_MPGridCreate(BUILTIN_ARGS) {
    result = RValue_MakeReal(MPGrid_Create(ZBGetInt32(args, 0), ZBGetInt32(args, 1), ZBGetInt32(args, 2),
                                           ZBGetInt32(args, 3), ZBGetInt32(args, 4), ZBGetInt32(args, 5)));
}

void F_MPGridDestroy(BUILTIN_ARGS) { MPGrid_Destroy(ZBGetInt32(args, 0)); }

void F_MPGridClearAll(BUILTIN_ARGS) {
    if (CMPGrid* g = GridArg(args)) g->ClearAll();
}

// A missing grid or a cell outside it is ignored without an error.
void SetCell(const RValue* args, int32_t value) {
    CMPGrid* g = GridArg(args);
    const int32_t h = ZBGetInt32(args, 1), v = ZBGetInt32(args, 2);
    if (g && g->InGrid(h, v)) g->Cell(h, v) = value;
}

void F_MPGridClearCell(BUILTIN_ARGS) { SetCell(args, MPGRID_FREE); }
void F_MPGridAddCell(BUILTIN_ARGS) { SetCell(args, MPGRID_FORBIDDEN); }

void F_MPGridGetCell(BUILTIN_ARGS) {
    CMPGrid* g = GridArg(args);
    const int32_t h = ZBGetInt32(args, 1), v = ZBGetInt32(args, 2);
    // A missing grid or an outside cell gives -1, the same answer as a forbidden cell.
    result = RValue_MakeReal(g && g->InGrid(h, v) ? g->Cell(h, v) : -1);
}

void SetRectangle(const RValue* args, int32_t value) {
    CMPGrid* g = GridArg(args);
    const int64_t x1 = ZBGetInt32(args, 1), y1 = ZBGetInt32(args, 2), x2 = ZBGetInt32(args, 3),
                  y2 = ZBGetInt32(args, 4);
    if (!g) return;
    // The corners may come in either order, and both end cells are included: with left 0 and cells
    // 32 wide, x from 70 to 10 covers columns 0 to 2.
    const int64_t c0 = std::max<int64_t>(0, (std::min(x1, x2) - g->left) / g->cellWidth);
    const int64_t c1 = std::min<int64_t>(g->hcells - 1, (std::max(x1, x2) - g->left) / g->cellWidth);
    const int64_t r0 = std::max<int64_t>(0, (std::min(y1, y2) - g->top) / g->cellHeight);
    const int64_t r1 = std::min<int64_t>(g->vcells - 1, (std::max(y1, y2) - g->top) / g->cellHeight);
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r) g->Cell(int32_t(c), int32_t(r)) = value;
}

void F_MPGridClearRectangle(BUILTIN_ARGS) { SetRectangle(args, MPGRID_FREE); }
void F_MPGridAddRectangle(BUILTIN_ARGS) { SetRectangle(args, MPGRID_FORBIDDEN); }

void F_MPGridAddInstances(BUILTIN_ARGS) {
    CMPGrid* g = GridArg(args);
    const int32_t target = ZBGetInt32(args, 1);
    const bool precise = ZBGetBool(args, 2);
    if (!g) return;
    InstanceIterator it;
    // Destroyed and deactivated instances are passed over, so they forbid nothing.
    for (it.Begin(target, self, other); CInstance* i = it.Current(); it.Next())
        if (Event_IsInstanceObject(i) && !i->IsDestroyed() && !i->IsDeactivated()) g->AddInstance(i, precise);
}

// A missing path raises an error, while a missing grid just answers 0, like a route that was not
// found.
void F_MPGridPath(BUILTIN_ARGS) {
    CPath* path = Path_Get(ZBGetInt32(args, 1));
    if (!path) {
        Error_Raise("Trying to assign to a non-existing path.");
        return;
    }
    CMPGrid* g = GridArg(args);
    const bool found = g && g->FindPath(path, ZBGetInt32(args, 2), ZBGetInt32(args, 3), ZBGetInt32(args, 4),
                                        ZBGetInt32(args, 5), ZBGetBool(args, 6));
    result = RValue_MakeReal(found ? 1 : 0);
}

void F_MPGridDraw(BUILTIN_ARGS) {
    if (CMPGrid* g = GridArg(args)) g->Draw();
}

void F_MPGridToDsGrid(BUILTIN_ARGS) {
    CMPGrid* g = GridArg(args);
    // Registered with one argument: the destination is read only when given.
    DsGrid* ds = argc > 1 ? g_DsGrids.Get(ZBGetInt32(args, 1)) : nullptr;
    if (!g || !ds) {
        Error_Raise("Invalid source or destination grid");
        return;
    }
    if (g->hcells != ds->width || g->vcells != ds->height) {
        Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    DsLockGuard lock;
    for (int32_t y = 0; y < ds->height; ++y)
        for (int32_t x = 0; x < ds->width; ++x) {
            const RValue v = RValue_MakeReal(g->CellAt(x, y));
            ds->SetCell(x, y, &v);
        }
}

}  // namespace

void MPGrid_RegisterBuiltins() {
    Function_Add("mp_grid_create", F_MPGridCreate, 6);
    Function_Add("mp_grid_destroy", F_MPGridDestroy, 1);
    Function_Add("mp_grid_clear_all", F_MPGridClearAll, 1);
    Function_Add("mp_grid_clear_cell", F_MPGridClearCell, 3);
    Function_Add("mp_grid_clear_rectangle", F_MPGridClearRectangle, 5);
    Function_Add("mp_grid_add_cell", F_MPGridAddCell, 3);
    Function_Add("mp_grid_get_cell", F_MPGridGetCell, 3);
    Function_Add("mp_grid_add_rectangle", F_MPGridAddRectangle, 5);
    Function_Add("mp_grid_add_instances", F_MPGridAddInstances, 3);
    Function_Add("mp_grid_path", F_MPGridPath, 7);
    Function_Add("mp_grid_draw", F_MPGridDraw, 1);
    Function_Add("mp_grid_to_ds_grid", F_MPGridToDsGrid, 1);
}
