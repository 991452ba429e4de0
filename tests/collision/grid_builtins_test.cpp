// The mp_grid builtins on a built game: instances forbidding their cells,
// rectangles given either way round, ds_grid conversions both ways (with
// and without a second argument), and routes into a path or into a missing
// one.
#include <gtest/gtest.h>

#include "CollisionGame.h"
#include "collision/planning/GridPlanning.h"
#include "collision/planning/Path.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"

using namespace coltest;

namespace {

// Calls the mp_grid builtins by name, as a game would, and reads the grid back cell by cell as
// text. The fixture builds a room with two walls, makes an 8 by 4 grid of 10-pixel cells and
// diverts script errors into this list. The replacement thrower returns instead of unwinding, so a
// test can check both the message and what the builtin did after raising it. Grids and paths
// outlive the game, so the fixture frees them itself.
std::vector<std::string> g_raised;

// The callable of ds_grid_to_mp_grid: forbids values above 5 and logs
// where it was asked.
std::vector<std::string> g_asked;
void G_OverFive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Keeps the position as "x,y" in call order, which is how the test can tell a row-by-row walk
    // from a column-by-column one.
    g_asked.push_back(std::to_string(int(args[1].real)) + "," + std::to_string(int(args[2].real)));
    result = RValue_MakeBool(argc == 3 && args[0].real > 5);
}

// Runs for each test's game, while registered functions last for the whole process; the static
// flag therefore limits registration to the first call. The ds_grid builtins are looked up first
// because another test in the same program may have added them.
void InstallGrids() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        Function_Add("g_over_five", G_OverFive, 3);
        MPGrid_RegisterBuiltins();
        if (!Function_IsRegistered("ds_grid_create")) Ds_RegisterGridBuiltins();
    }
    coltest::Install();
}

RValue Num(double v) { return RValue_MakeReal(v); }

// Two 16x16 boxes: one at (20, 20) covering cells (1..2, 1..2) of a 10-pixel
// grid, one at (60, 0).
const std::string kGame = R"(
[object o_wall]
sprite = 0

[room r0]
instance o_wall 20 20 id=100001
instance o_wall 60 0 id=100002
)";

class GridBuiltinsTest : public CollisionGameTest {
protected:
    void SetUp() override {
        CollisionGameTest::SetUp();
        // Set after the base SetUp and before Run, so that building the game registers the grid
        // builtins called below.
        rttest::g_installSubsystems = InstallGrids;
        Run(kGame);
        g_raised.clear();
        savedThrow = g_VMExceptionHooks.throwScriptError;
        g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { g_raised.push_back(info.message); };
        grid = int32_t(Call("mp_grid_create", nullptr, {Num(0), Num(0), Num(8), Num(4), Num(10), Num(10)}).real);
        // Zero is a valid grid id; a refused creation gives a negative one.
        ASSERT_GE(grid, 0);
    }
    void TearDown() override {
        // Later tests of the same program raise through the usual thrower.
        g_VMExceptionHooks.throwScriptError = savedThrow;
        MPGrid_FreeAll();
        Path_FreeAll();
        CollisionGameTest::TearDown();
    }
    double CellValue(int h, int v) { return Call("mp_grid_get_cell", nullptr, {Num(grid), Num(h), Num(v)}).real; }
    // Writes the rows top to bottom, separated by bars, with # for a forbidden cell. The loop
    // bounds repeat the 8 by 4 size chosen in SetUp and must change with it.
    std::string Rows() {
        std::string s;
        for (int v = 0; v < 4; ++v) {
            for (int h = 0; h < 8; ++h) s += CellValue(h, v) == MPGRID_FORBIDDEN ? '#' : '.';
            s += v < 3 ? "|" : "";
        }
        return s;
    }
    int32_t grid = -1;
    void (*savedThrow)(const ScriptErrorInfo&) = nullptr;
};

TEST_F(GridBuiltinsTest, InstancesAndRectanglesForbidTheirCells) {
    Call("mp_grid_add_instances", nullptr, {Num(grid), Num(100001), Num(0)});
    EXPECT_EQ(Rows(), "........|........|..##....|..##....") << "box 20..36 x 20..36";
    Call("mp_grid_clear_all", nullptr, {Num(grid)});
    // -3 is the language's "all", so both walls count. The second wall spans x 60 to 76 and y 0 to
    // 16, which gives columns 6 and 7 in rows 0 and 1.
    Call("mp_grid_add_instances", nullptr, {Num(grid), Num(-3), Num(1)});
    EXPECT_EQ(Rows(), "......##|......##|..##....|..##....");

    Call("mp_grid_clear_all", nullptr, {Num(grid)});
    // Sorted, the corners span x 12 to 35 and y 5 to 25: columns 1 to 3, rows 0 to 2.
    Call("mp_grid_add_rectangle", nullptr, {Num(grid), Num(35), Num(25), Num(12), Num(5)});
    EXPECT_EQ(Rows(), ".###....|.###....|.###....|........") << "corners given either way round";
    // -9 divided by 10 truncates to 0, so columns and rows 0 to 1 are cleared, and only cells (1,
    // 0) and (1, 1) change.
    Call("mp_grid_clear_rectangle", nullptr, {Num(grid), Num(-9), Num(-9), Num(15), Num(15)});
    EXPECT_EQ(Rows(), "..##....|..##....|.###....|........") << "less than a cell left of the grid is column 0";
    EXPECT_EQ(CellValue(8, 0), -1) << "a cell outside";
    EXPECT_EQ(Call("mp_grid_get_cell", nullptr, {Num(grid + 5), Num(0), Num(0)}).real, -1) << "a bad grid";
}

TEST_F(GridBuiltinsTest, DsGridConversions) {
    const RValue ds = Call("ds_grid_create", nullptr, {Num(8), Num(4)});
    Call("ds_grid_set", nullptr, {ds, Num(3), Num(2), Num(7)});
    Call("ds_grid_to_mp_grid", nullptr, {ds, Num(grid)});
    EXPECT_EQ(Rows(), "........|........|...#....|........");

    Call("mp_grid_add_cell", nullptr, {Num(grid), Num(0), Num(0)});
    const RValue back = Call("ds_grid_create", nullptr, {Num(8), Num(4)});
    Call("mp_grid_to_ds_grid", nullptr, {Num(grid), back});
    // ds_grid_create returns a reference value, so the plain index has to be taken out of it
    // before the lookup.
    DsGrid* g = g_DsGrids.Get(Ref_Index(&back));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Cell(0, 0)->real, -1);
    EXPECT_EQ(g->Cell(3, 2)->real, -1);
    EXPECT_EQ(g->Cell(1, 0)->real, 0);

    // Registered with one argument: a call without the destination reads
    // nothing past its arguments and reports the missing grid.
    Call("mp_grid_to_ds_grid", nullptr, {Num(grid)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Invalid source or destination grid");

    // With a callable: asked row by row for (value, x, y); true forbids.
    Call("ds_grid_set", nullptr, {ds, Num(1), Num(0), Num(3)});
    int32_t callable = -1;
    ASSERT_TRUE(Function_Find("g_over_five", &callable));
    g_asked.clear();
    Call("ds_grid_to_mp_grid", nullptr, {ds, Num(grid), Num(callable)});
    // Cell (0, 0), forbidden earlier by hand, is free again: the conversion overwrites the grid's
    // cells rather than adding to them.
    EXPECT_EQ(Rows(), "........|........|...#....|........") << "3 stays free, 7 is forbidden";
    ASSERT_EQ(g_asked.size(), 32u);
    // The second question is for x 1 in row 0, and the ninth, after a full row of 8, is for x 0 in
    // row 1.
    EXPECT_EQ(g_asked[1], "1,0");
    EXPECT_EQ(g_asked[8], "0,1");

    const RValue small = Call("ds_grid_create", nullptr, {Num(2), Num(2)});
    Call("ds_grid_to_mp_grid", nullptr, {small, Num(grid)});
    EXPECT_EQ(g_raised.back(), "ds_grid_to_mp_grid :: Error, grid sizes do not match");
}

TEST_F(GridBuiltinsTest, PathIntoAPathOrAMissingOne) {
    const int32_t path = Path_Add();
    Call("mp_grid_add_cell", nullptr, {Num(grid), Num(1), Num(0)});
    const RValue found = Call("mp_grid_path", nullptr, {Num(grid), Num(path), Num(5), Num(5), Num(25), Num(5), Num(0)});
    EXPECT_EQ(found.real, 1);
    // With diagonals off, the route runs through cells (0,0), (0,1), (1,1), (2,1) and (2,0), one
    // point for each.
    EXPECT_EQ(Path_Get(path)->PointCount(), 5) << "around the forbidden cell";

    const RValue none =
        Call("mp_grid_path", nullptr, {Num(grid), Num(path + 9), Num(5), Num(5), Num(25), Num(5), Num(0)});
    // A count of one also shows that the successful search before it raised nothing.
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Trying to assign to a non-existing path.");
    EXPECT_EQ(none.real, 0) << "no result is set";
    EXPECT_EQ(Call("mp_grid_path", nullptr, {Num(grid + 3), Num(path), Num(5), Num(5), Num(25), Num(5), Num(0)}).real,
              0)
        << "a bad grid";
}

}  // namespace
