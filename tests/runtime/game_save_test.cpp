// Game save and load: round trips of a running game and refusals of broken
// or cut saves that change nothing.
#include <cstring>
#include <filesystem>
#include <random>
#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/buffer/BufferStream.h"
#include "io/buffer/BufferTable.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/GameSave.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

using namespace rttest;

namespace {

constexpr int32_t kVarA = 100000;  // an instance variable id

// A fresh folder under the system temporary folder, removed at the end.
struct TempFolder {
    TempFolder() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("vorrel-save-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string Path() const { return path.string(); }
    std::filesystem::path path;
};

class GameSaveTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        Load(game, "[object o_a]\n[object o_b]\n[room r0]\ncaption = First\nwidth = 320\ninstance o_a 10 20\n"
                   "instance o_b 30 40\n[room r1]\ninstance o_a 1 1\n");
        ASSERT_TRUE(Start());
        Game_ResetLoadQueue();
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        Game_ResetLoadQueue();
        Buffer_FreeTable();
        DebugOutput_ResetSinks();
        GameTest::TearDown();
    }
    int32_t SaveNow() {
        const int32_t slot = Buffer_Create(64, BUFFER_GROW, 1);
        EXPECT_TRUE(Game_SaveToBuffer(slot));
        return slot;
    }
    CInstance* First() { return g_CurrentRoom->active.head; }
    std::string Debug() { return DebugOutput_CapturedText(); }
    // The state that a load must restore or leave alone.
    struct Snapshot {
        int32_t score, lives, count, width;
        float x;
        std::string caption;
    };
    Snapshot Take() {
        return {g_GameValues.score, g_GameValues.lives, g_CurrentRoom->active.count, g_CurrentRoom->width, First()->x,
                g_CurrentRoom->caption ? g_CurrentRoom->caption : ""};
    }
    void ExpectSame(const Snapshot& a, const Snapshot& b) {
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.lives, b.lives);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.caption, b.caption);
    }
    // Moves the game away from the saved state.
    void Disturb() {
        g_GameValues.score = 999;
        g_GameValues.lives = 1;
        First()->x = 500;
        g_CurrentRoom->width = 1;
        MEM_FREE(g_CurrentRoom->caption);
        g_CurrentRoom->caption = String_Duplicate("Other");
        Room_CreateInstanceAtDepth(0, 0, 0, 0);
    }
};

TEST_F(GameSaveTest, ARunningGameRoundTripsThroughABuffer) {
    g_GameValues.score = 42;
    g_GameValues.lives = 3;
    g_GameValues.health = 55.5;
    First()->x = 12.5f;
    First()->alarm[3] = 7;
    First()->SetPathSpeed(2);
    First()->SetMemberRealById(kVarA, 6.25);
    const int32_t firstId = First()->id;
    const Snapshot saved = Take();
    const int32_t slot = SaveNow();
    Disturb();
    ASSERT_TRUE(Game_QueueLoadFromBuffer(slot));
    ASSERT_TRUE(Game_ProcessQueuedLoad());
    ExpectSame(Take(), saved);
    EXPECT_EQ(g_GameValues.health, 55.5);
    CInstance* back = Instance_Find(firstId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->alarm[3], 7);
    ASSERT_NE(back->path_state, nullptr);
    EXPECT_EQ(back->path_state->path_speed, 2);
    RValue* a = back->m_members ? back->GetOrCreateMember(kVarA) : nullptr;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->real, 6.25);
    // A second load from the same buffer reads from its start.
    Disturb();
    ASSERT_TRUE(Game_QueueLoadFromBuffer(slot));
    ASSERT_TRUE(Game_ProcessQueuedLoad());
    ExpectSame(Take(), saved);
    EXPECT_FALSE(Game_ProcessQueuedLoad());  // the queue is empty afterwards
}

TEST_F(GameSaveTest, CutAndBrokenSavesChangeNothing) {
    const int32_t slot = SaveNow();
    CBuffer* good = Buffer_Get(slot);
    const uint32_t length = good->m_cursor;
    Disturb();
    const Snapshot before = Take();
    // Every cut of the stream is refused.
    for (uint32_t cut = 0; cut < length; cut += (cut < 200 ? 1 : 37)) {
        const int32_t broken = Buffer_Create(static_cast<int32_t>(cut), BUFFER_FIXED, 1);
        if (cut) std::memcpy(Buffer_Get(broken)->m_data, good->m_data, cut);
        ASSERT_TRUE(Game_QueueLoadFromBuffer(broken));
        EXPECT_FALSE(Game_ProcessQueuedLoad()) << "cut at " << cut;
        Buffer_FreeSlot(broken);
    }
    ExpectSame(Take(), before);
    EXPECT_NE(Debug().find("WARNING: Game load failed, the saved game is damaged or incomplete"), std::string::npos);
    // Counts, versions and rooms that cannot be right: a negative current
    // room (offset 8) would leave the game with no room; a pending room the
    // game does not have (offset 12) would end it after replacing its state.
    struct Patch {
        uint32_t offset;
        int32_t value;
    };
    const Patch patches[] = {{0, 853}, {length - 4, 5}, {8, -1}, {8, -7}, {8, 2}, {12, 7}, {12, 2}, {12, -3}};
    for (const Patch& p : patches) {
        const int32_t copy = Buffer_Create(static_cast<int32_t>(length), BUFFER_FIXED, 1);
        std::memcpy(Buffer_Get(copy)->m_data, good->m_data, length);
        std::memcpy(Buffer_Get(copy)->m_data + p.offset, &p.value, 4);
        ASSERT_TRUE(Game_QueueLoadFromBuffer(copy));
        EXPECT_FALSE(Game_ProcessQueuedLoad()) << p.offset;
    }
    ExpectSame(Take(), before);
}

TEST_F(GameSaveTest, EveryFourByteWordSetHugeIsRefusedOrLoadsWithoutHarm) {
    const int32_t slot = SaveNow();
    CBuffer* good = Buffer_Get(slot);
    const uint32_t length = good->m_cursor;
    for (uint32_t offset = 0; offset + 4 <= length; offset += 4) {
        const int32_t copy = Buffer_Create(static_cast<int32_t>(length), BUFFER_FIXED, 1);
        std::memcpy(Buffer_Get(copy)->m_data, good->m_data, length);
        const int32_t huge = 0x7FFFFFF0;
        std::memcpy(Buffer_Get(copy)->m_data + offset, &huge, 4);
        ASSERT_TRUE(Game_QueueLoadFromBuffer(copy));
        // Must neither crash nor read outside the buffer; a refused load may
        // end the game with its error.
        vtest::EndsGame([] { Game_ProcessQueuedLoad(); });
        Buffer_FreeSlot(copy);
    }
}

TEST_F(GameSaveTest, TheQueueKeepsTheBufferIndex) {
    const int32_t slot = SaveNow();
    ASSERT_TRUE(Game_QueueLoadFromBuffer(slot));
    Buffer_FreeSlot(slot);  // buffer_delete before the load runs
    EXPECT_FALSE(Game_ProcessQueuedLoad());
    EXPECT_NE(Debug().find("WARNING: No buffer available for"), std::string::npos);
    // A second queueing replaces the first.
    const int32_t a = SaveNow();
    const int32_t b = Buffer_Create(4, BUFFER_FIXED, 1);
    ASSERT_TRUE(Game_QueueLoadFromBuffer(b));
    ASSERT_TRUE(Game_QueueLoadFromBuffer(a));
    EXPECT_TRUE(Game_ProcessQueuedLoad());
    EXPECT_FALSE(Game_QueueLoadFromBuffer(77));
}

TEST_F(GameSaveTest, FilesInTheSaveArea) {
    TempFolder folder;
    FileArea_SetSaveDirectory(folder.Path().c_str());
    g_GameValues.score = 17;
    int32_t index = -1;
    // The runtime's record registers them with the load; a second
    // registration would be an error of the game.
    if (!Function_IsRegistered("game_save")) GameSave_RegisterBuiltins();
    ASSERT_TRUE(Function_Find("game_save", &index));
    RValue name;
    RValue_InitString(&name, "slot1.sav");
    name.flags = 0;
    RValue r = RValue_MakeUndefined();
    Function_GetEntry(index)->function(r, nullptr, nullptr, 1, &name);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.Path()) / "slot1.sav"));
    g_GameValues.score = 1;
    ASSERT_TRUE(Game_LoadFromFile("slot1.sav"));
    // A second game_load while one is queued is refused and frees its buffer.
    int32_t used = 0;
    for (int32_t i = 0; i < g_BufferTableCount; ++i) used += Buffer_Get(i) != nullptr;
    EXPECT_FALSE(Game_LoadFromFile("slot1.sav"));
    int32_t usedAfter = 0;
    for (int32_t i = 0; i < g_BufferTableCount; ++i) usedAfter += Buffer_Get(i) != nullptr;
    EXPECT_EQ(usedAfter, used);
    EXPECT_NE(Debug().find("WARNING: Load game being ignored due to load game already queued"), std::string::npos);
    EXPECT_TRUE(Game_ProcessQueuedLoad());
    EXPECT_EQ(g_GameValues.score, 17);
    EXPECT_FALSE(Game_LoadFromFile("missing.sav"));
    EXPECT_NE(Debug().find("not found"), std::string::npos);
    RValue_Free(&name);
    FileArea_SetSaveDirectory(nullptr);
}

}  // namespace
