// Asynchronous buffer saves and loads: folders of groups, the lookup order
// of loads, pins against buffer_delete, the group rules and options, and a
// load whose buffer was replaced meanwhile.
#include "AsyncTestSupport.h"
#include "core/DebugOutput.h"
#include "io/buffer/BufferTable.h"
#include "vm/RefTypes.h"

namespace fs = std::filesystem;

namespace {

// Buffers are made and filled through the script builtins, while their contents are read straight
// from the buffer table. That lets a test look at a buffer without moving its cursor.
class BufferAsyncTest : public AsyncFilesTest {
protected:
    Val NewBuffer(int size, int type = BUFFER_GROW) { return Call("buffer_create", {Val(size), Val(type), Val(1)}); }
    // Writes one unsigned byte per character with alignment 1, so no padding gets between them and
    // the used size equals the length of the text.
    Val Filled(const std::string& text) {
        Val b = NewBuffer(int(text.size()));
        for (char c : text) Call("buffer_write", {b, Val(BUFFER_U8), Val(int(uint8_t(c)))});
        return b;
    }
    static std::string Bytes(const Val& b) {
        CBuffer* buffer = Buffer_Get(Ref_Index(&b.v));
        return buffer ? std::string(reinterpret_cast<char*>(buffer->m_data), buffer->m_usedSize) : "<none>";
    }
};

// A save outside a group goes to "default" and gets its own id; saves inside a group return -1,
// and the id comes from the group's end.
TEST_F(BufferAsyncTest, SavesGoToTheirGroupFolder) {
    Val b = Filled("hello");
    const double id = Call("buffer_save_async", {b, Val("one.txt"), Val(0), Val(-1)}).Real();
    ASSERT_GE(id, 0);
    // The snapshot is taken at the call.
    Call("buffer_poke", {b, Val(0), Val(BUFFER_U8), Val(int('J'))});
    // The buffer now reads "Jello", so offset 1 with size 3 gives "ell" in each of the three
    // files.
    Call("buffer_async_group_begin", {Val("slot1")});
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(Call("buffer_save_async", {b, Val(name), Val(1), Val(3)}).Real(), -1);
    // Offset 50 lies past the five bytes: the save is still accepted and makes an empty file.
    EXPECT_EQ(Call("buffer_save_async", {b, Val("past.txt"), Val(50), Val(3)}).Real(), -1);
    const double group = Call("buffer_async_group_end").Real();
    ASSERT_GE(group, 0);
    // Two events for five files: one for the single save and one for the whole group.
    ASSERT_TRUE(PumpUntil(2));
    // Newer requests run first.
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(group), 1}, {int32_t(id), 1}}));
    EXPECT_EQ(Slurp(save / "default" / "one.txt"), "hello");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(Slurp(save / "slot1" / name), "ell") << name;
    // Slurp also returns "" for a missing file, so existence needs its own check.
    EXPECT_TRUE(fs::exists(save / "slot1" / "past.txt"));
    EXPECT_EQ(Slurp(save / "slot1" / "past.txt"), "");
    EXPECT_TRUE(TakeErrors().empty());
}

// Two files named d.txt differ in content, which shows that the "default" folder is searched
// before the bare save area. b.txt exists in the program folder alone and is still found.
TEST_F(BufferAsyncTest, LoadsLookInTheFolderFirstAndPinTheirBuffer) {
    Put(save / "default" / "d.txt", "from folder");
    Put(save / "d.txt", "bare");
    Put(bin / "b.txt", "bundled");
    // The growing buffer starts at 2 bytes and must reach 14: offset 3 plus the 11 bytes of "from
    // folder". The fixed one has 4 bytes, so from offset 1 just "bun" fits.
    Val grow = NewBuffer(2);
    Val fixed = NewBuffer(4, BUFFER_FIXED);
    const double a = Call("buffer_load_async", {grow, Val("d.txt"), Val(3), Val(-1)}).Real();
    const double b = Call("buffer_load_async", {fixed, Val("b.txt"), Val(1), Val(-1)}).Real();
    // A load of a missing file still gets an id and an event, with status 0.
    const double missing = Call("buffer_load_async", {NewBuffer(1), Val("none.txt"), Val(0), Val(-1)}).Real();
    // The pending load holds a reference, so the delete is refused and the buffer survives to
    // receive its data.
    Call("buffer_delete", {grow});
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Cannot delete buffer, it's in use by 1 others"});
    ASSERT_TRUE(PumpUntil(3));
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(missing), 0}, {int32_t(b), 1}, {int32_t(a), 1}}));
    EXPECT_EQ(Bytes(grow).substr(3), "from folder");
    EXPECT_EQ(Buffer_Get(Ref_Index(&grow.v))->m_size, 14u);
    EXPECT_EQ(Bytes(fixed).substr(1), "bun");
    // With the load finished the reference is gone, and the same delete now succeeds.
    Call("buffer_delete", {grow});
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(Buffer_Get(Ref_Index(&grow.v)), nullptr);
}

// The load remembers a slot number, and by the time it finishes that slot holds another buffer.
TEST_F(BufferAsyncTest, ALoadNeverWritesIntoABufferThatReplacedItsOwn) {
    Put(save / "x.txt", "payload");
    Val first = NewBuffer(8, BUFFER_FIXED);
    Call("buffer_load_async", {first, Val("x.txt"), Val(0), Val(-1)});
    // Code that frees slots directly (game end) ignores the pin.
    const int32_t slot = Ref_Index(&first.v);
    Buffer_FreeSlot(slot);
    Val second = NewBuffer(8, BUFFER_FIXED);
    // The test proves nothing unless the new buffer lands in the same slot, hence the assert.
    ASSERT_EQ(Ref_Index(&second.v), slot);
    ASSERT_TRUE(PumpUntil(1));
    // A stray write would put the 'p' of "payload" here, and a stray release would take the new
    // buffer's count below 0.
    EXPECT_EQ(Buffer_Get(slot)->m_data[0], 0);
    EXPECT_EQ(Buffer_Get(slot)->m_refCount, 0);
}

TEST_F(BufferAsyncTest, GroupMisuseRaisesItsErrors) {
    Val b = Filled("x");
    // The steps share one group state, so their order matters. Ending the empty group "g" fails
    // but leaves it open, which is why "h" is refused. The load then makes it a load group. A save
    // to the invalid index 40 reports the mixing error, so that check comes before the index
    // check, while a load with index 40 reports the index.
    struct Step {
        const char* builtin;
        std::vector<Val> args;
        const char* error;  // null: none
    } steps[] = {
        {"buffer_async_group_end", {}, "no matching buffer_group_begin"},
        {"buffer_async_group_begin",
         {Val("bad name")},
         "Group name should not contain whitespace or slash characters."},
        {"buffer_async_group_begin", {Val("a/b")}, "Group name should not contain whitespace or slash characters."},
        {"buffer_async_group_begin", {Val("g")}, nullptr},
        {"buffer_async_group_end", {}, "no content in group to save"},
        {"buffer_async_group_begin", {Val("h")}, "only one buffer group at a time"},
        {"buffer_load_async", {b, Val("f"), Val(0), Val(-1)}, nullptr},
        {"buffer_save_async", {b, Val("f"), Val(0), Val(-1)}, "mixing async save and loads in the same group"},
        {"buffer_save_async",
         {Val(RValue_MakeRef(REFTAG_BUFFER, 40)), Val("f"), Val(0), Val(-1)},
         "mixing async save and loads in the same group"},
        {"buffer_load_async",
         {Val(RValue_MakeRef(REFTAG_BUFFER, 40)), Val("f"), Val(0), Val(-1)},
         "Illegal Buffer Index 40"},
        {"buffer_async_group_end", {}, nullptr},
    };
    // Calls the function from the builtin table directly, with the scope marking it as the current
    // builtin. argv holds copies of the values, whose owners in the step outlive the call.
    for (const Step& s : steps) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(s.builtin, &index));
        std::vector<RValue> argv;
        for (const Val& a : s.args) argv.push_back(a.v);
        Val result;
        CurrentBuiltinScope scope(Function_GetEntry(index));
        Function_GetEntry(index)->function(result.v, nullptr, nullptr, int(argv.size()), argv.data());
        const std::vector<std::string> errors = TakeErrors();
        if (s.error) {
            EXPECT_FALSE(errors.empty()) << s.error;
            if (!errors.empty()) {
                // Compares the last message alone, so a step may record others before it.
                EXPECT_EQ(errors.back(), s.error);
            }
        } else {
            EXPECT_TRUE(errors.empty()) << s.builtin << (errors.empty() ? "" : errors[0]);
        }
    }
    ASSERT_TRUE(PumpUntil(1));
    EXPECT_EQ(events[0].status, 0);  // the file "f" does not exist
    // Neither the failed load nor the refused requests leave a reference on the buffer.
    EXPECT_EQ(Buffer_Get(Ref_Index(&b.v))->m_refCount, 0);
}

// One file is in the program folder and the other in the save area. The group is refused as a
// whole: its end gives -1 and both buffers lose their references.
TEST_F(BufferAsyncTest, LoadGroupsMayNotMixBundleAndSaveFiles) {
    Put(bin / "bundled.txt", "b");
    Put(save / "saved.txt", "s");
    Val x = NewBuffer(1), y = NewBuffer(1);
    Call("buffer_async_group_begin", {Val("")});
    Call("buffer_load_async", {x, Val("bundled.txt"), Val(0), Val(-1)});
    Call("buffer_load_async", {y, Val("saved.txt"), Val(0), Val(-1)});
    EXPECT_EQ(Call("buffer_async_group_end").Real(), -1);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Do not mix buffer loads from bundle and savedata in one group."});
    EXPECT_EQ(Buffer_Get(Ref_Index(&x.v))->m_refCount, 0);
    EXPECT_EQ(Buffer_Get(Ref_Index(&y.v))->m_refCount, 0);
}

TEST_F(BufferAsyncTest, GroupOptions) {
    // A result of 0 does not mean the option is unknown: "savepadindex" gives it too. The debug
    // output is what tells "nosuch" apart.
    struct Case {
        const char* option;
        Val value;
        double result;
    } cases[] = {
        {"showdialog", Val(1), 1},
        {"subtitle", Val("t"), 1},
        {"savepadindex", Val(2), 0},
        {"nosuch", Val(1), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("buffer_async_group_option", {Val(c.option), c.value}).Real(), c.result);
    EXPECT_NE(
        std::string(DebugOutput_CapturedText()).find("unknown option nosuch passed to F_BUFFER_Async_Group_Option"),
        std::string::npos);
    // A temporary location outside the save, temporary and cache areas is
    // ignored: writes there stay refused.
    const std::string outside = (root / "outside").string();
    EXPECT_EQ(Call("buffer_async_group_option", {Val("temprloc"), Val(outside)}).Real(), 0);
    Val b = Filled("data");
    // The request is accepted and gets an id; the refusal shows up later as status 0 in its event.
    const double id =
        Call("buffer_save_async", {b, Val((root / "outside" / "w.txt").string()), Val(0), Val(-1)}).Real();
    ASSERT_TRUE(PumpUntil(1));
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(id), 0}}));
    EXPECT_FALSE(fs::exists(root / "outside" / "w.txt"));
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("temprloc"), std::string::npos);
    // A folder inside the save area is taken without a word.
    DebugOutput_ClearCapture();
    // The result is 0 here as well, so the silence of the freshly cleared capture is what shows
    // that the folder was accepted.
    EXPECT_EQ(Call("buffer_async_group_option", {Val("temprloc"), Val((save / "tmp").string())}).Real(), 0);
    EXPECT_EQ(std::string(DebugOutput_CapturedText()).find("temprloc"), std::string::npos);
}

}  // namespace
