// Stacks, queues, priorities and grids, and the event payload maps.
#include <algorithm>
#include <thread>

#include "DsTestSupport.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "vm/Values.h"

namespace {

TEST_F(DsTest, StackOrderAndReferenceCounts) {
    Val s = Call("ds_stack_create");
    EXPECT_TRUE(Call("ds_stack_pop", {s}).IsUndefined());
    Val text("shared");
    const int32_t before = text.v.str->refCount;
    // The copies in the argument list are released when the statement ends, so the one extra count
    // checked next is the stack's own.
    Call("ds_stack_push", {s, Val(1), Val(2), text});
    EXPECT_EQ(text.v.str->refCount, before + 1);
    {
        // The block releases the popped value before the count is read again. A count back at its
        // start shows that the stack kept no reference.
        Val top = Call("ds_stack_pop", {s});
        EXPECT_EQ(top.Text(), "shared");
    }
    EXPECT_EQ(text.v.str->refCount, before);
    EXPECT_EQ(Call("ds_stack_pop", {s}).Real(), 2);
    EXPECT_EQ(Call("ds_stack_size", {s}).Real(), 1);
}

TEST_F(DsTest, QueueCompactsOnlyWhenTheDeadFrontIsLarge) {
    Val q = Call("ds_queue_create");
    for (int i = 0; i < 40; ++i) Call("ds_queue_enqueue", {q, Val(i)});
    // The tables start empty in each test, so the first queue has slot 0 and the second slot 1.
    DsQueue* queue = g_DsQueues.entries[0];
    // Dequeuing only moves the head on. After 20 of 40 there are 20 dead slots and 20 live ones,
    // and nothing moves yet.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Call("ds_queue_dequeue", {q}).Real(), i);
    EXPECT_EQ(queue->head, 20);
    // The 21st leaves 21 dead slots against 19 live, so the live values move to the front and the
    // head returns to 0. Their order holds: 21 is first and 39 last.
    EXPECT_EQ(Call("ds_queue_dequeue", {q}).Real(), 20);
    EXPECT_EQ(queue->head, 0);
    EXPECT_EQ(queue->count, 19);
    EXPECT_EQ(Call("ds_queue_head", {q}).Real(), 21);
    EXPECT_EQ(Call("ds_queue_tail", {q}).Real(), 39);

    Val one = Call("ds_queue_create");
    DsQueue* single = g_DsQueues.entries[1];
    // This queue is empty after each round, so dead slots outnumber live ones from the start, yet
    // up to 16 of them are left alone. The 17th triggers the compaction.
    for (int i = 0; i < 17; ++i) {
        Call("ds_queue_enqueue", {one, Val(i)});
        Call("ds_queue_dequeue", {one});
        if (i < 16) {
            EXPECT_EQ(single->head, i + 1);
        }
    }
    EXPECT_EQ(single->head, 0);
    EXPECT_EQ(single->count, 0);
}

TEST_F(DsTest, PriorityTiesGoToTheEarliestPair) {
    Val p = Call("ds_priority_create");
    Call("ds_priority_add", {p, Val("a"), Val(5)});
    Call("ds_priority_add", {p, Val("b"), Val(1)});
    Call("ds_priority_add", {p, Val("c"), Val(1)});
    EXPECT_EQ(Call("ds_priority_find_min", {p}).Text(), "b");
    EXPECT_EQ(Call("ds_priority_delete_min", {p}).Text(), "b");
    EXPECT_EQ(Call("ds_priority_find_min", {p}).Text(), "c");
    EXPECT_EQ(Call("ds_priority_find_max", {p}).Text(), "a");
    // Raises c from 1 to 9, above the 5 of a, so it becomes the maximum.
    Call("ds_priority_change_priority", {p, Val("c"), Val(9)});
    EXPECT_EQ(Call("ds_priority_delete_max", {p}).Text(), "c");
    // With a precision of 0.5, priorities 0.3 apart count as equal.
    Call("ds_set_precision", {Val(0.5)});
    Call("ds_priority_add", {p, Val("d"), Val(5.3)});
    EXPECT_EQ(Call("ds_priority_find_max", {p}).Text(), "a");  // 5 and 5.3 are equal: the earlier wins
    Call("ds_priority_clear", {p});
    // On an empty queue, deleting gives a number while finding gives undefined.
    Val empty = Call("ds_priority_delete_min", {p});
    EXPECT_EQ(empty.Kind(), uint32_t(VALUE_REAL));
    EXPECT_TRUE(Call("ds_priority_find_min", {p}).IsUndefined());
}

TEST_F(DsTest, GridCellsArithmeticAndBounds) {
    // A negative size raises an error and returns a reference with index -1. It uses up no slot:
    // the messages below call the next grid "Grid 0".
    Val bad = Call("ds_grid_create", {Val(-1), Val(2)});
    EXPECT_EQ(Ref_Index(&bad.v), -1);
    EXPECT_EQ(TakeErrors().at(0), "ds_grid_create :: invalid ds_grid size (-1, 2)");
    Val g = Call("ds_grid_create", {Val(3), Val(2)});
    // A size of zero is legal, and the other dimension is kept.
    Val empty = Call("ds_grid_create", {Val(0), Val(5)});
    EXPECT_EQ(Call("ds_grid_height", {empty}).Real(), 5);

    const std::string longA(900, 'a'), longB(900, 'b');
    // Adding joins two strings and sums two numbers; when the kinds differ, the new value replaces
    // the cell. Multiplying leaves a string cell as it was.
    struct Case {
        const char* op;
        Val cell, value;
        Val expected;
    } cases[] = {
        {"ds_grid_add", Val("ab"), Val("cd"), Val("abcd")},
        {"ds_grid_add", Val("ab"), Val(5), Val(5)},
        {"ds_grid_add", Val(2), Val("x"), Val("x")},
        {"ds_grid_add", Val(2), Val(3), Val(5)},
        {"ds_grid_add", Val(longA), Val(longB), Val(longA + longB)},  // no cut at 1023 bytes
        {"ds_grid_multiply", Val("ab"), Val(3), Val("ab")},
        {"ds_grid_multiply", Val(2), Val(3), Val(6)},
    };
    for (const Case& c : cases) {
        Call("ds_grid_set", {g, Val(2), Val(1), c.cell});
        Call(c.op, {g, Val(2), Val(1), c.value});
        Val r = Call("ds_grid_get", {g, Val(2), Val(1)});
        // Stops the test on a mismatch, because the kind decides which field is compared next.
        ASSERT_EQ(r.Kind(), c.expected.Kind());
        if (r.Kind() == VALUE_STRING)
            EXPECT_EQ(r.Text(), c.expected.Text());
        else
            EXPECT_EQ(r.Real(), c.expected.Real());
    }
    EXPECT_TRUE(TakeErrors().empty());
    // An undefined cell, unlike a string one, makes the multiplication raise an error.
    Call("ds_grid_set", {g, Val(2), Val(1), Val()});
    Call("ds_grid_multiply", {g, Val(2), Val(1), Val(3)});
    EXPECT_EQ(TakeErrors().at(0), "REAL argument incorrect type undefined");

    // Column 3 is one past the last of a grid 3 wide. The bounds message goes to the main output,
    // and the read yields undefined.
    EXPECT_TRUE(Call("ds_grid_get", {g, Val(3), Val(0)}).IsUndefined());
    EXPECT_NE(mainOutput.find("Grid 0, index out of bounds reading [3,0] - size is [3,2]"), std::string::npos);
    Call("ds_grid_add", {g, Val(-1), Val(0), Val(1)});
    EXPECT_NE(mainOutput.find("Grid 0, index out of bounds writing [-1,0] - size is [3,2]"), std::string::npos);
    Call("ds_grid_set", {g, Val(1), Val(0), Val(7)});
    // The post form returns the value the cell had before, 7, and the pre form the value just
    // stored, 9.
    EXPECT_EQ(Call("ds_grid_set_post", {g, Val(1), Val(0), Val(8)}).Real(), 7);
    EXPECT_EQ(Call("ds_grid_set_pre", {g, Val(1), Val(0), Val(9)}).Real(), 9);

    // Release mode keeps a silent bounds check.
    DsGrid_SetReleaseMode(true);
    Call("ds_grid_set", {g, Val(50), Val(50), Val(1)});
    EXPECT_TRUE(Call("ds_grid_get", {g, Val(50), Val(0)}).IsUndefined());
    EXPECT_EQ(Call("ds_grid_get", {g, Val(1), Val(0)}).Real(), 9);
    // The mode does not belong to the grid, so it is switched off here for the tests that follow.
    DsGrid_SetReleaseMode(false);
}

// Cells of a grid as text, row by row.
std::string Rows(DsGrid* g) {
    // Commas part the cells and bars the rows, with none at the end, so a whole grid compares as
    // one string.
    std::string out;
    for (int y = 0; y < g->height; ++y) {
        for (int x = 0; x < g->width; ++x) {
            std::string cell;
            RValue_FormatText(cell, g->Cell(x, y));
            out += cell + (x + 1 < g->width ? "," : "");
        }
        out += y + 1 < g->height ? "|" : "";
    }
    return out;
}

TEST_F(DsTest, GridRegionsDisksAndGridRegions) {
    Val g = Call("ds_grid_create", {Val(5), Val(5)});
    DsGrid* grid = g_DsGrids.entries[0];
    // The corners are given bottom right first, and the region is the same as in the usual order.
    Call("ds_grid_set_region", {g, Val(3), Val(3), Val(1), Val(1), Val(1)});
    EXPECT_EQ(Rows(grid), "0,0,0,0,0|0,1,1,1,0|0,1,1,1,0|0,1,1,1,0|0,0,0,0,0");
    Call("ds_grid_clear", {g, Val(0)});
    // A cell belongs to the disk when its distance from the centre is at most the radius, so
    // radius 1 makes a plus of five cells.
    Call("ds_grid_set_disk", {g, Val(2), Val(2), Val(1), Val(1)});
    EXPECT_EQ(Rows(grid), "0,0,0,0,0|0,0,1,0,0|0,1,1,1,0|0,0,1,0,0|0,0,0,0,0");
    // Radius 1.5 also takes in the diagonal neighbours at about 1.41. The plus goes from 1 to 2
    // and the four corners from 0 to 1.
    Call("ds_grid_add_disk", {g, Val(2), Val(2), Val(1.5), Val(1)});
    EXPECT_EQ(Rows(grid), "0,0,0,0,0|0,1,2,1,0|0,2,2,2,0|0,1,2,1,0|0,0,0,0,0");
    // A negative radius covers no cell, not even the centre, so the search for 9 finds nothing.
    Call("ds_grid_set_disk", {g, Val(2), Val(2), Val(-1), Val(9)});
    EXPECT_EQ(Call("ds_grid_value_exists", {g, Val(0), Val(0), Val(4), Val(4), Val(9)}).Real(), 0);
    // Five cells of 2 each.
    EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, Val(2), Val(2), Val(1)}).Real(), 10);

    Val row = Call("ds_grid_create", {Val(4), Val(1)});
    for (int x = 0; x < 4; ++x) Call("ds_grid_set", {row, Val(x), Val(0), Val(x + 1)});
    // Copies columns 0 to 2 onto 1 to 3 of the same grid. The overlap must not read cells already
    // overwritten: a plain left-to-right copy would give 1,1,1,1.
    Call("ds_grid_set_grid_region", {row, row, Val(0), Val(0), Val(2), Val(0), Val(1), Val(0)});
    EXPECT_EQ(Rows(g_DsGrids.entries[1]), "1,1,2,3");
}

TEST_F(DsTest, GridStatisticsAndSearches) {
    Val g = Call("ds_grid_create", {Val(2), Val(2)});
    Call("ds_grid_set", {g, Val(0), Val(0), Val(1)});
    Call("ds_grid_set", {g, Val(1), Val(0), Val(5)});
    Call("ds_grid_set", {g, Val(0), Val(1), Val(5)});
    // 5 stands at (1,0) and at (0,1). The answer (0,1) shows that the search goes down each column
    // before moving to the next.
    EXPECT_EQ(Call("ds_grid_value_x", {g, Val(0), Val(0), Val(1), Val(1), Val(5)}).Real(), 0);
    EXPECT_EQ(Call("ds_grid_value_y", {g, Val(0), Val(0), Val(1), Val(1), Val(5)}).Real(), 1);
    EXPECT_EQ(Call("ds_grid_get_max", {g, Val(0), Val(0), Val(1), Val(1)}).Real(), 5);
    // The cell never set holds 0 and still counts: (1 + 5 + 5 + 0) / 4.
    EXPECT_EQ(Call("ds_grid_get_mean", {g, Val(0), Val(0), Val(1), Val(1)}).Real(), 11.0 / 4);
    // A region wholly outside the grid has no maximum, so the result is undefined, while its mean
    // is 0.
    EXPECT_TRUE(Call("ds_grid_get_max", {g, Val(5), Val(5), Val(6), Val(6)}).IsUndefined());
    EXPECT_EQ(Call("ds_grid_get_mean", {g, Val(5), Val(5), Val(6), Val(6)}).Real(), 0);

    Call("ds_grid_set", {g, Val(1), Val(1), Val("3")});
    // The region sum reads the string "3" as a number, 1 + 5 + 5 + 3 = 14, but the disk sum below
    // skips it and gives 11.
    EXPECT_EQ(Call("ds_grid_get_sum", {g, Val(0), Val(0), Val(1), Val(1)}).Real(), 14);
    EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, Val(0), Val(0), Val(5)}).Real(), 11);
    Call("ds_grid_get_max", {g, Val(0), Val(0), Val(1), Val(1)});
    EXPECT_NE(mainOutput.find("Warning:: ds_grid_get_max called on grid with mix of strings"), std::string::npos);
    // Drops the earlier warning, so the next search sees only what release mode prints.
    mainOutput.clear();
    DsGrid_SetReleaseMode(true);
    Call("ds_grid_get_disk_min", {g, Val(0), Val(0), Val(5)});
    EXPECT_EQ(mainOutput.find("Warning::"), std::string::npos);
    DsGrid_SetReleaseMode(false);
    Call("ds_grid_get_disk_min", {g, Val(0), Val(0), Val(5)});
    EXPECT_NE(mainOutput.find("ds_grid_get_disk_min called"), std::string::npos);

    Call("ds_set_precision", {Val(0.1)});
    // 1.05 is within 0.1 of the cell that holds 1.
    EXPECT_EQ(Call("ds_grid_value_exists", {g, Val(0), Val(0), Val(1), Val(1), Val(1.05)}).Real(), 1);
}

TEST_F(DsTest, GridSortShuffleAndResize) {
    Val g = Call("ds_grid_create", {Val(2), Val(3)});
    const int keys[] = {3, 1, 2};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {g, Val(0), Val(y), Val(keys[y])});
        Call("ds_grid_set", {g, Val(1), Val(y), Val(std::string(1, char('a' + y)))});
    }
    // Column 2 does not exist in a grid 2 wide, so the order stays as it was.
    Call("ds_grid_sort", {g, Val(2), Val(1)});
    DsGrid* grid = g_DsGrids.entries[0];
    EXPECT_EQ(Rows(grid), "3,a|1,b|2,c");
    // Whole rows move with their key, so each letter stays beside its number.
    Call("ds_grid_sort", {g, Val(0), Val(1)});
    EXPECT_EQ(Rows(grid), "1,b|2,c|3,a");
    Call("ds_grid_shuffle", {g});
    // The order after a shuffle is not fixed, so the check is that the numbers survive: 3 + 1 + 2
    // = 6, wherever they land.
    double sum = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            if (grid->Cell(x, y)->kind == VALUE_REAL) sum += grid->Cell(x, y)->real;
    EXPECT_EQ(sum, 6);

    Val r = Call("ds_grid_create", {Val(3), Val(3)});
    Call("ds_grid_clear", {r, Val(7)});
    // Cells inside both sizes keep their values, and the new fourth row is filled with 0.
    Call("ds_grid_resize", {r, Val(2), Val(4)});
    EXPECT_EQ(Rows(g_DsGrids.entries[1]), "7,7|7,7|7,7|0,0");
}

// ---- event payload maps --------------------------------------------------------

TEST_F(DsTest, PayloadMapsFromArgumentsAndUncheckedAdds) {
    // Entries are a name, a number and a text, and a text that is not null wins over the number.
    // The numbers must be written as doubles, since a variadic call would pass 5 as an int. The
    // second "id" does not replace the first, so two entries remain.
    const int32_t m = DsMap_CreateFromArgs(3, "id", 5.0, static_cast<const char*>(nullptr), "status", 0.0, "ok", "id",
                                           9.0, static_cast<const char*>(nullptr));
    Val handle(RValue_MakeRef(REFTAG_DS_MAP, m));
    EXPECT_EQ(Call("ds_map_find_value", {handle, Val("id")}).Real(), 5);
    EXPECT_EQ(Call("ds_map_find_value", {handle, Val("status")}).Text(), "ok");
    EXPECT_EQ(Call("ds_map_size", {handle}).Real(), 2);

    // The two adds report a repeated name differently, false here and true from DsMap_AddReal, but
    // in both cases the stored 5 stays.
    EXPECT_FALSE(DsMap_AddRealUnchecked(m, "id", 1));
    EXPECT_TRUE(DsMap_AddReal(m, "id", 1));
    EXPECT_TRUE(DsMap_AddStringUnchecked(m, "url", "http"));
    EXPECT_EQ(Call("ds_map_find_value", {handle, Val("id")}).Real(), 5);
    // Unchecked adds still refuse indexes that name no map.
    EXPECT_FALSE(DsMap_AddRealUnchecked(-1, "x", 1));
    EXPECT_FALSE(DsMap_AddStringUnchecked(99, "x", "y"));
    EXPECT_EQ(DsMap_Get(-1), nullptr);
    EXPECT_EQ(DsMap_Get(99), nullptr);
    EXPECT_TRUE(DsMap_Destroy(m));
    EXPECT_EQ(DsMap_Get(m), nullptr);
}

TEST_F(DsTest, ProducerThreadsGetDistinctMaps) {
    std::vector<int32_t> a, b;
    // Each thread fills a vector of its own, so only the map table is shared between them.
    auto produce = [](std::vector<int32_t>* out) {
        for (int i = 0; i < 200; ++i) {
            const int32_t m = DsMap_CreateFromArgs(1, "n", double(i), static_cast<const char*>(nullptr));
            DsMap_AddStringUnchecked(m, "s", "t");
            out->push_back(m);
        }
    };
    std::thread t1(produce, &a), t2(produce, &b);
    t1.join();
    t2.join();
    std::vector<int32_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    // Sorting brings equal indexes side by side, so one pass over neighbours finds a map handed
    // out twice.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(g_DsMaps.count, 400);
}

}  // namespace
