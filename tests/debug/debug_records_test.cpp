// The data-structure pages, element writes and buffer pages that the
// editor's debugger reads, straight from the record writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ScriptObject.h"
#include "debug/DebugLink.h"
#include "debug/DebugRecords.h"
#include "debug/DebugSnippets.h"
#include "debug/DebugWire.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "vm/Variables.h"

namespace {
// Request bytes after the header: u32/s32 words and f64s.
struct Words {
    std::vector<uint8_t> bytes;
    // Appends raw bytes at the old end, so the size is taken before the resize. Numbers go in with
    // the machine's own byte order and no padding, which lets the chained calls spell out a
    // request word by word.
    void Put(const void* p, size_t n) {
        const size_t at = bytes.size();
        bytes.resize(at + n);
        std::memcpy(bytes.data() + at, p, n);
    }
    Words& U32(uint32_t v) {
        Put(&v, 4);
        return *this;
    }
    Words& F64(double v) {
        Put(&v, 8);
        return *this;
    }
    // The length word counts the closing zero, and the zero is sent too: "hi" becomes a length of
    // 3 followed by three bytes, 7 bytes in all.
    Words& Str(const char* s) {
        U32(uint32_t(std::strlen(s) + 1));
        Put(s, std::strlen(s) + 1);
        return *this;
    }
};

// Walks a reply from front to back. It holds only a reference, so the byte vector has to outlive
// it.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    uint32_t U32() {
        uint32_t v = 0;
        // A read past the end gives zero instead of touching memory outside the vector. The
        // position still moves on, so a reply that is too short also shows up where a test
        // compares it with the size.
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    double F64() {
        double v = 0;
        if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    }
    // A value record of a number.
    double Number() {
        // The kind word has to be consumed before the payload. Together they take 12 bytes, the
        // cell size the grid test counts with.
        EXPECT_EQ(U32(), uint32_t(VALUE_REAL));
        return F64();
    }
};

using Writer = bool (*)(DebugReplyBuffer&, DebugRequestReader&);
// Runs one record writer over a hand-made request and copies out whatever it wrote, even when it
// returned false. Callers that care about a refusal pass the flag.
std::vector<uint8_t> Reply(Writer w, const Words& args, bool* ok = nullptr) {
    DebugReplyBuffer reply;
    DebugRequestReader r(args.bytes.data(), args.bytes.size());
    const bool done = w(reply, r);
    if (ok) *ok = done;
    return reply.Bytes();
}

class DebugRecordsTest : public ::testing::Test {
protected:
    // The containers and buffers live in global tables, so each test has to leave them empty. The
    // request for grid 0 where no grid exists, for one, would otherwise depend on which test ran
    // before.
    void TearDown() override {
        Ds_DestroyAll();
        Ds_FreeTables();
        Buffer_FreeTable();
    }
    // Files a container under a fresh slot, and that slot is the id a request names. The table
    // keeps the bare pointer, so tests do not delete the item themselves.
    template <typename T>
    static int32_t Put(DsTable<T>& table, T* item) {
        const int32_t slot = table.AllocSlot();
        table.entries[slot] = item;
        return slot;
    }
    // Each value equals its index, so the first value of a page tells where the page began.
    static int32_t List(int32_t n) {
        const int32_t id = DsList_Create();
        for (int32_t i = 0; i < n; ++i) {
            const RValue v = RValue_MakeReal(i);
            g_DsLists.Get(id)->Add(&v);
        }
        return id;
    }
    // A cell holds x * 100 + y, so with fewer than 100 rows its value names its column and row:
    // 300 is the top of column 3.
    static int32_t Grid(int32_t w, int32_t h) {
        auto* grid = new DsGrid();
        grid->SetSize(w, h);
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y) {
                const RValue v = RValue_MakeReal(x * 100 + y);
                grid->SetCell(x, y, &v);
            }
        return Put(g_DsGrids, grid);
    }
};
}  // namespace

TEST_F(DebugRecordsTest, ListPagesFromEachStart) {
    const int32_t id = List(120);
    // With 120 items, a page from 0 is cut at 50 and a page from 100 holds the 20 that are left. A
    // start of -1 sends no items, just the total, and so does a start at or past the end.
    struct Case {
        int32_t start;
        uint32_t count;
        double first;
    } cases[] = {{-1, 0, 0}, {0, 50, 0}, {100, 20, 100}, {119, 1, 119}, {120, 0, 0}, {500, 0, 0}};
    for (const Case& c : cases) {
        // The request is a count of items, then kind, id and start for each. Kind 0 is a list.
        const auto bytes = Reply(Debug_WriteDsContents, Words().U32(1).U32(0).U32(uint32_t(id)).U32(uint32_t(c.start)));
        Cursor r{bytes};
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), uint32_t(id));
        // A negative start comes back as 0, while one past the end, such as 500, comes back
        // unchanged.
        EXPECT_EQ(r.U32(), uint32_t(c.start < 0 ? 0 : c.start));
        EXPECT_EQ(r.U32(), 120u) << "total";
        // The count has to be right before the loop reads that many values, so a mismatch ends the
        // test here.
        ASSERT_EQ(r.U32(), c.count) << "start " << c.start;
        for (uint32_t k = 0; k < c.count; ++k) EXPECT_EQ(r.Number(), c.first + k);
        EXPECT_EQ(r.at, bytes.size()) << "start " << c.start;
    }
}

TEST_F(DebugRecordsTest, GridColumnsInsideTheGridOnly) {
    // The two sizes sit on either side of a limit: for a start of -1 the 400 cells of the small
    // grid are sent whole, but the 420 of the large one are not. The large grid then gives one
    // column for each valid start.
    const int32_t small = Grid(20, 20), large = Grid(21, 20);
    struct Case {
        int32_t id, start;
        uint32_t columns;
        double firstCell;
    } cases[] = {
        {small, -1, 20, 0},     {large, -1, 0, 0}, {large, 3, 1, 300},
        {large, 20, 1, 2000},   {large, 21, 0, 0},  // a start column past the grid's width sends no column
        {small, 1000000, 0, 0},
    };
    for (const Case& c : cases) {
        const auto bytes =
            Reply(Debug_WriteDsContents, Words().U32(1).U32(5).U32(uint32_t(c.id)).U32(uint32_t(c.start)));
        Cursor r{bytes};
        // Skips the item count and the echoed kind, id and start, four words.
        r.at = 16;
        const uint32_t width = r.U32(), height = r.U32();
        EXPECT_EQ(height, 20u);
        ASSERT_EQ(r.U32(), c.columns) << "width " << width << " start " << c.start;
        if (c.columns) {
            EXPECT_EQ(r.Number(), c.firstCell);
        }
        // After the 16 bytes come width, height and column count, then 12 bytes per cell. One
        // column of 20 cells makes 16 + 12 + 240 = 268 bytes, and no columns leave 28.
        EXPECT_EQ(bytes.size(), 16 + 12 + size_t(c.columns) * 20 * 12);
    }
}

TEST_F(DebugRecordsTest, StackQueueAndPriorityOrders) {
    auto* stack = new DsStack();
    auto* queue = new DsQueue();
    auto* priority = new DsPriority();
    // Values run from 0 to 4 and priorities from 0 to 40, so a value and its priority cannot be
    // mistaken for each other beyond the first pair.
    for (int i = 0; i < 5; ++i) {
        const RValue v = RValue_MakeReal(i);
        const RValue p = RValue_MakeReal(i * 10);
        stack->Push(&v);
        queue->Enqueue(&v);
        priority->Add(&v, &p);
    }
    // Removing 0 leaves 1 to 4 behind a head that is no longer at the start of the storage. The
    // page from 0 below must therefore count from the head.
    RValue* gone = queue->Dequeue();  // the head moves on
    ASSERT_NE(gone, nullptr);
    const int32_t s = Put(g_DsStacks, stack), q = Put(g_DsQueues, queue), p = Put(g_DsPriorities, priority);
    // Three containers in one request, answered in the same order: the stack from 1, the queue
    // from 0 and the priority queue from -1.
    const auto bytes = Reply(Debug_WriteDsContents, Words()
                                                        .U32(3)
                                                        .U32(2)
                                                        .U32(uint32_t(s))
                                                        .U32(1)
                                                        .U32(3)
                                                        .U32(uint32_t(q))
                                                        .U32(0)
                                                        .U32(4)
                                                        .U32(uint32_t(p))
                                                        .U32(uint32_t(-1)));
    Cursor r{bytes};
    // Steps over the item count and the stack's echoed kind, id and start. The later skips of 12
    // pass the same three words of the next record.
    r.at = 4 + 12;
    EXPECT_EQ(r.U32(), 5u);
    ASSERT_EQ(r.U32(), 4u);
    // The top of the stack is 4, and start 1 passes over it, so the values come back from 3 down
    // to 0.
    for (double want : {3.0, 2.0, 1.0, 0.0}) EXPECT_EQ(r.Number(), want) << "the stack from the second from the top";
    r.at += 12;
    EXPECT_EQ(r.U32(), 4u) << "queue size is tail - head";
    ASSERT_EQ(r.U32(), 4u);
    for (double want : {1.0, 2.0, 3.0, 4.0}) EXPECT_EQ(r.Number(), want);
    r.at += 12;
    EXPECT_EQ(r.U32(), 5u);
    // Unlike a list, a priority queue asked with -1 sends its items, each one a value record
    // followed by a bare f64 priority.
    ASSERT_EQ(r.U32(), 5u);
    EXPECT_EQ(r.Number(), 0.0);
    EXPECT_EQ(r.F64(), 0.0) << "priority after the value";
    EXPECT_EQ(r.Number(), 1.0);
    EXPECT_EQ(r.F64(), 10.0);
}

TEST_F(DebugRecordsTest, UnknownIdsAndKindsAreMarkedEmpty) {
    const int32_t id = List(3);
    // Four items that name nothing usable. The first three answer with their three words and a
    // marker, 16 bytes each, and the unknown kind with 12, so the reply is 4 + 48 + 12 = 64 bytes.
    const auto bytes = Reply(Debug_WriteDsContents, Words()
                                                        .U32(4)
                                                        .U32(0)
                                                        .U32(uint32_t(id + 7))
                                                        .U32(0)  // no such list
                                                        .U32(1)
                                                        .U32(uint32_t(-3))
                                                        .U32(0)  // negative id
                                                        .U32(5)
                                                        .U32(0)
                                                        .U32(0)  // no grid at all
                                                        .U32(9)
                                                        .U32(uint32_t(id))
                                                        .U32(0));  // unknown kind
    Cursor r{bytes};
    EXPECT_EQ(r.U32(), 4u);
    for (int i = 0; i < 3; ++i) {
        r.at += 12;
        // All ones stands where the total would be, and no item count follows it. That keeps a
        // missing container apart from an empty one, whose total is 0.
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << i;
    }
    r.at += 12;
    EXPECT_EQ(r.at, bytes.size()) << "a kind above 5 has only its three words";
    // A request that claims more items than it holds is refused whole.
    bool ok = true;
    // The count claims 1000 items but only two words follow, not even one full item.
    Reply(Debug_WriteDsContents, Words().U32(1000).U32(0).U32(0), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(DebugRecordsTest, SettingElementsStoresOnlyInsideTheContainer) {
    auto* queue = new DsQueue();
    for (int i = 0; i < 3; ++i) {
        const RValue v = RValue_MakeReal(i);
        queue->Enqueue(&v);
    }
    const int32_t q = Put(g_DsQueues, queue);
    const int32_t list = List(2), grid = Grid(2, 2);
    // For a grid, index is the column and row the row. An index equal to the count is refused, so
    // a write can replace an element but not append one.
    struct Case {
        uint32_t kind;
        int32_t id, index, row;
        uint32_t stored;
    } cases[] = {
        {3, q, 0, 0, 1},     {3, q, 2, 0, 1},    {3, q, 3, 0, 0},        {3, q, -1, 0, 0},  // queue positions 0 to 3 of three
        {0, list, 1, 0, 1},  {0, list, 2, 0, 0}, {0, list + 5, 0, 0, 0}, {5, grid, 1, 1, 1}, {5, grid, 2, 0, 0},
        {5, grid, 0, -1, 0}, {7, list, 0, 0, 0},
    };
    // After the position comes a word for the type of the new value: 0 announces an f64, 1 a
    // string. The reply is one word, 1 when the value was stored.
    for (const Case& c : cases) {
        const auto bytes =
            Reply(Debug_SetDsValue,
                  Words().U32(c.kind).U32(uint32_t(c.id)).U32(uint32_t(c.index)).U32(uint32_t(c.row)).U32(0).F64(42));
        Cursor r{bytes};
        EXPECT_EQ(r.U32(), c.stored) << "kind " << c.kind << " index " << c.index << " row " << c.row;
    }
    // Positions count from the head, so index 2 lands at head + 2 in the storage.
    EXPECT_EQ(queue->values[queue->head + 2].real, 42.0);
    EXPECT_EQ(g_DsGrids.Get(grid)->Cell(1, 1)->real, 42.0);
    // A string value replaces a number and the list keeps its length.
    const auto bytes = Reply(Debug_SetDsValue, Words().U32(0).U32(uint32_t(list)).U32(0).U32(0).U32(1).Str("hi"));
    EXPECT_EQ(Cursor{bytes}.U32(), 1u);
    EXPECT_STREQ(RValue_GetStringText(&g_DsLists.Get(list)->values[0]), "hi");
    EXPECT_EQ(g_DsLists.Get(list)->count, 2);
}

TEST_F(DebugRecordsTest, BufferPagesStayInsideTheBuffer) {
    const int32_t b = Buffer_Create(2500, 0, 1);
    ASSERT_GE(b, 0);
    for (uint32_t i = 0; i < 2500; ++i) Buffer_Get(b)->m_data[i] = uint8_t(i);
    // Pages are 1024 bytes, so 2500 bytes make two full pages and a last one of 2500 - 2048 = 452.
    // A page number past that, even the largest, gives the last page again.
    struct Case {
        uint32_t page, offset, count;
    } cases[] = {{0, 0, 1024}, {1, 1024, 1024}, {2, 2048, 452}, {3, 2048, 452}, {0xFFFFFFFFu, 2048, 452}};
    for (const Case& c : cases) {
        // Two pairs of buffer id and page. The second names a buffer that does not exist, and its
        // whole record is a single marker word after the first buffer's data.
        const auto bytes = Reply(Debug_WriteBufferPages, Words().U32(2).U32(uint32_t(b)).U32(c.page).U32(77).U32(0));
        Cursor r{bytes};
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 2500u);
        r.at += 12;
        EXPECT_EQ(r.U32(), c.offset) << "page " << c.page;
        // The byte lookup and the skip below both rely on this count, so a wrong one stops the
        // test.
        ASSERT_EQ(r.U32(), c.count);
        EXPECT_EQ(bytes[r.at], uint8_t(c.offset));
        r.at += c.count;
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << "no buffer 77";
        EXPECT_EQ(r.at, bytes.size());
    }
}

namespace {
// A snippet laid out by hand: code words, one variable place, one function
// place, strings and string places.
struct HandSnippet {
    // A push.ds #0 whose word only the string patch makes, then a word.
    std::vector<uint32_t> code = {0, 0, 0x9D000000u};
    // This value stands for no place at all, and Bytes() then writes a count of zero for the
    // section.
    uint32_t variableOffset = 0xFFFFFFFFu;  // none
    uint32_t functionOffset = 0xFFFFFFFFu;  // none
    std::vector<std::string> strings = {"s"};
    // The place is the byte offset of the operand word, which holds an index into the strings. The
    // instruction patched is the word before it, so place 4 changes the word at 0.
    std::vector<uint32_t> stringPlaces = {4};
    // Writes the sections in the order the reader takes them: a name, the code length in bytes and
    // its words, variables, functions, strings, string places. Offsets are written unchecked, so
    // the test can lay out bad ones.
    std::vector<uint8_t> Bytes() const {
        Words w;
        w.Str("w");
        w.U32(uint32_t(code.size() * 4));
        for (uint32_t c : code) w.U32(c);
        if (variableOffset != 0xFFFFFFFFu) w.U32(1).Str("x").U32(1).U32(1).U32(variableOffset);
        else w.U32(0);
        if (functionOffset != 0xFFFFFFFFu) w.U32(1).Str("abs").U32(1).U32(functionOffset);
        else w.U32(0);
        w.U32(uint32_t(strings.size()));
        for (const std::string& s : strings) w.Str(s.c_str());
        w.U32(uint32_t(stringPlaces.size()));
        for (uint32_t p : stringPlaces) w.U32(p);
        return w.bytes;
    }
};
}  // namespace

TEST(DebugSnippetRead, PlacesOutsideTheCodeAreRefusedAndCutSnippetsFail) {
    struct Case {
        const char* what;
        HandSnippet snippet;
        bool fits;
    };
    std::vector<Case> cases;
    cases.push_back({"well laid out", HandSnippet{}, true});
    HandSnippet s;
    // The code is three words, so 12 is the first offset beyond it.
    s.stringPlaces = {12};
    cases.push_back({"string place past the end", s, false});
    s = HandSnippet{};
    s.stringPlaces = {0};
    cases.push_back({"string place before the first word", s, false});
    s = HandSnippet{};
    // Byte 4 is the operand the string place points at, and index 5 has no match in a list of one
    // string.
    s.code[1] = 5;
    cases.push_back({"string index past the strings", s, false});
    s = HandSnippet{};
    s.stringPlaces = {6};
    cases.push_back({"string place off a word boundary", s, false});
    s = HandSnippet{};
    // The offset names the instruction and its operand follows it. The word at 8 is inside the
    // code, but its operand would begin at 12, the end.
    s.variableOffset = 8;
    cases.push_back({"variable operand past the end", s, false});
    s = HandSnippet{};
    s.functionOffset = 0x7FFFFFFF;
    cases.push_back({"function place far outside", s, false});
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = c.snippet.Bytes();
        DebugRequestReader r(bytes.data(), bytes.size());
        DebugSnippet out;
        // A bad place is not a failed read: all the bytes are there, so the call returns true and
        // the problem text carries the refusal. Only a snippet cut short returns false.
        ASSERT_TRUE(Debug_ReadSnippet(r, false, out)) << c.what;
        EXPECT_EQ(out.problem.empty(), c.fits) << c.what << ": " << out.problem;
        if (c.fits) {
            uint32_t first = 0;
            std::memcpy(&first, out.code.data(), 4);
            EXPECT_EQ(first, 0xC0070000u) << "the string patch makes the push";
        }
        // Every cut of the snippet fails to read, without reading past it.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            // A copy of exactly the cut length puts the end of the memory where the data ends, so
            // a memory checker can notice a read beyond it. The first round covers an empty
            // request.
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
            DebugRequestReader pr(part.data(), part.size());
            DebugSnippet partial;
            EXPECT_FALSE(Debug_ReadSnippet(pr, false, partial)) << c.what << " cut at " << cut;
        }
        // As a breakpoint condition it breaks unless it runs and says no.
        EXPECT_TRUE(Debug_EvaluateCondition(bytes)) << c.what;
    }
}

TEST(DebugValueRecords, EachKindCarriesItsPayload) {
    RValue textless = RValue_MakeUndefined();
    RValue_InitString(&textless, "x");
    // The pointer is kept because the text is taken away only for this test and has to be back
    // before the value is freed.
    char* const saved = textless.str->text;
    textless.str->text = nullptr;  // a string value without text
    RValue flagged = RValue_MakeReal(2.5);
    flagged.kind |= 0x40000000u;  // flag bits above the kind travel with it
    struct Case {
        const char* what;
        RValue value;
        std::vector<uint8_t> expected;
    };
    auto bytes = [](std::initializer_list<Words> parts) {
        std::vector<uint8_t> out;
        for (const Words& w : parts) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
        return out;
    };
    // Numbers and bools carry an f64, int32 one word and int64 two with the low word first, so -2
    // is 0xFFFFFFFE then 0xFFFFFFFF. Undefined and unset are a kind word alone.
    const Case cases[] = {
        {"number", RValue_MakeReal(1.5), bytes({Words().U32(VALUE_REAL).F64(1.5)})},
        {"bool", RValue_MakeBool(true), bytes({Words().U32(VALUE_BOOL).F64(1)})},
        {"int32", RValue_MakeInt32(7), bytes({Words().U32(VALUE_INT32).U32(7)})},
        {"int64", RValue_MakeInt64(-2), bytes({Words().U32(VALUE_INT64).U32(0xFFFFFFFEu).U32(0xFFFFFFFFu)})},
        {"undefined", RValue_MakeUndefined(), bytes({Words().U32(VALUE_UNDEFINED)})},
        {"unset", RValue_MakeUnset(), bytes({Words().U32(VALUE_UNSET)})},
        {"string without text", textless, bytes({Words().U32(VALUE_STRING).Str("<null>")})},
        {"flags kept", flagged, bytes({Words().U32(VALUE_REAL | 0x40000000u).F64(2.5)})},
    };
    for (const Case& c : cases) {
        DebugReplyBuffer reply;
        Debug_WriteValue(c.value, reply);
        EXPECT_EQ(reply.Bytes(), c.expected) << c.what;
    }
    // Puts the text back before the free, so that the string is released whole.
    textless.str->text = saved;
    RValue_Free(&textless);
}

TEST(DebugValueRecords, StructMembersSkipUnsetOnesAndHandlesMustHaveBeenSent) {
    Variable_InitTables(0, 16);
    CScriptObject* s = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_NE(s, nullptr);
    const int32_t hp = Variable_FindOrAddId("debug_hp"), gone = Variable_FindOrAddId("debug_gone");
    ASSERT_GE(hp, 0);
    s->SetMemberRealById(hp, 3);
    const RValue unset = RValue_MakeUnset();
    // Gives the struct a second member whose value is unset, so a writer that counted every member
    // would report 2.
    s->SetMemberValueById(gone, &unset);
    DebugReplyBuffer reply;
    Debug_WriteStructMembers(s, reply);
    Cursor r{reply.Bytes()};
    EXPECT_EQ(r.U32(), 1u) << "the unset member is left out";
    const uint32_t n = r.U32();
    // The length includes the closing zero, so 9 is sent for "debug_hp" and one is taken off for
    // the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.Data() + r.at), n - 1), "debug_hp");
    r.at += n;
    EXPECT_EQ(r.Number(), 3.0);
    // A handle is only taken back once this game has sent it.
    Debug_ForgetHandles();
    // The object is alive and its address is right, yet it is refused: what counts is having been
    // sent, not being valid.
    EXPECT_FALSE(Debug_HandleKnown(reinterpret_cast<uintptr_t>(s), VALUE_OBJECT));
    RValue v = RValue_MakeUndefined();
    v.obj = s;
    v.kind = VALUE_OBJECT;
    DebugReplyBuffer sent;
    // Writing the value is what records its handle. The reply bytes themselves are not looked at.
    Debug_WriteValue(v, sent);
    EXPECT_TRUE(Debug_HandleKnown(reinterpret_cast<uintptr_t>(s), VALUE_OBJECT));
    EXPECT_FALSE(Debug_HandleKnown(reinterpret_cast<uintptr_t>(s), VALUE_ARRAY)) << "nor as another kind";
    Debug_ForgetHandles();
    // Forgetting drops the handle even though the object still exists.
    EXPECT_FALSE(Debug_HandleKnown(reinterpret_cast<uintptr_t>(s), VALUE_OBJECT));
    Variable_FreeNameTables();
}
