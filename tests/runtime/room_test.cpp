// Rooms: the ROOM chunk (including broken offsets), rooms added and
// duplicated at run time, persistent rooms, room requests and their errors,
// and game starts that enter no room.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include <cmath>
#include <cstring>

#include "ChunkBody.h"
#include "RuntimeTestSupport.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "platform/Thread.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

using namespace rttest;

// A hand-made file holding one ROOM chunk body at offset 8.
struct RoomFile : vtest::ChunkBody {
    // The base of 8 makes the offsets handed out by the builder count from the start of the file,
    // header included, which is how the room reader takes them.
    RoomFile() : ChunkBody(8) {}
    // Appends a zeroed room entry and returns its file offset; a test then fills in just the
    // fields it is about.
    uint32_t Entry() {
        const uint32_t at = Zeros(ROOM_ENTRY_SIZE);
        Set(at + 0x20, 0xFFFFFFFFu);  // no creation code
        return at;
    }
    // The file (an empty chunk header, then the body) read as the ROOM chunk.
    bool Load(uint32_t bodyLength) {
        // The reader gets two pointers: the body start for the count and slots, and the file start
        // for resolving offsets. Names, lists and entries may therefore lie behind bodyLength as
        // long as they are inside the file.
        file.assign(8, 0);
        file.insert(file.end(), Bytes().begin(), Bytes().end());
        return ROOM_Load(file.data() + 8, bodyLength, file.data(), file.size());
    }
    // A member rather than a local because the loader writes into these bytes, and a test reads a
    // changed field back after the load.
    std::vector<uint8_t> file;
};

// Loads hand-made chunks straight through ROOM_Load, with no built game around them, so the global
// state that a game load would prepare is set here by hand.
class RoomChunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        Runtime_Shutdown();
        Error_ResetState();
        // Set after the reset, so the reset cannot undo it.
        g_ErrorState.headless = true;
        g_RuntimeGame = RuntimeGameInfo{};
        g_RuntimeGame.hasCode = false;
    }
    void TearDown() override {
        Runtime_Shutdown();
        // Comes after the shutdown, so hooks installed by a test are still in place while its
        // rooms are torn down, yet do not reach the next test.
        SubsystemHooks_Reset();
    }
};

// Three slots with only the middle one filled: room indices must follow slot positions, so the one
// real room is number 1 and the null slots still count.
TEST_F(RoomChunkTest, NullOffsetsLeaveEmptySlotsAndLaterRoomsLoad) {
    RoomFile f;
    f.U32(3);
    const uint32_t slots = f.Here();
    f.U32(0);
    f.U32(0);
    f.U32(0);
    // Measured before the name, lists and entry are appended, so the chunk is just the count and
    // three slots: 4 + 3 * 4 = 16 bytes.
    const uint32_t bodyLength = f.Here() - 8;
    const uint32_t name = f.Text("rm_x");
    const uint32_t emptyList = f.U32(0);
    const uint32_t view = f.Zeros(ROOM_VIEW_ENTRY_SIZE);
    // By the expectations here and in the camera test, 0x00 is the visible flag, 0x04 the x
    // position, 0x0C the width and 0x34 what the view follows.
    f.Set(view + 0x00, 1);
    f.Set(view + 0x04, 10);
    f.Set(view + 0x0C, 300);
    f.Set(view + 0x10, 200);
    f.Set(view + 0x34, 0xFFFFFFFFu);
    const uint32_t viewList = f.U32(1);
    f.U32(view);
    const uint32_t entry = f.Entry();
    f.Set(entry + 0x00, name);
    f.Set(entry + 0x08, 320);
    f.Set(entry + 0x0C, 240);
    f.Set(entry + 0x10, 60);
    // The format number sits in the upper 16 bits of this field.
    f.Set(entry + 0x24, 1u << 16);  // room format 1
    f.Set(entry + 0x2C, viewList);
    f.Set(entry + 0x30, emptyList);
    f.Set(entry + 0x38, 0xFFFFFFF0u);  // creation order: not read below format 4
    // The count takes file offset 8, so the slots start at 12 and this writes offset 16, the slot
    // of room 1.
    f.Set(slots + 4, entry);

    EXPECT_TRUE(f.Load(bodyLength));
    EXPECT_EQ(g_RoomResources.Count(), 3);
    EXPECT_FALSE(Room_Exists(0));
    EXPECT_TRUE(Room_Exists(1));
    EXPECT_FALSE(Room_Exists(2));
    EXPECT_STREQ(Room_GetName(0), "<undefined>");
    EXPECT_STREQ(Room_GetName(-1), "<undefined>");
    EXPECT_STREQ(Room_GetName(1), "rm_x");
    EXPECT_STREQ(g_RoomNames[1], "rm_x");
    EXPECT_EQ(g_RoomNames[0], nullptr);
    const CRoom* room = g_RoomResources.At(1);
    EXPECT_EQ(room->width, 320);
    EXPECT_EQ(room->speed, 60);
    EXPECT_TRUE(room->instanceIds.empty());
    EXPECT_EQ(room->instanceTable, nullptr);
    // The entry was written with the offset of a list whose count is 0. Reading the field from the
    // file image shows that the loader replaced that offset in place.
    uint32_t listField;
    std::memcpy(&listField, f.file.data() + entry + 0x30, 4);
    EXPECT_EQ(listField, 0u) << "a room without instances has its list field cleared";
    EXPECT_TRUE(room->views[0].visible);
    EXPECT_EQ(room->views[0].viewX, 10);
    EXPECT_EQ(room->views[0].viewWidth, 300);
    EXPECT_EQ(room->views[1].viewWidth, 640) << "views without an entry keep the defaults";
    EXPECT_TRUE(room->clearDisplayBuffer);
}

// Whatever the room reader would follow is checked first: a chunk that
// points outside the file is refused as a whole and no room is read.
TEST_F(RoomChunkTest, ChunksThatPointOutsideTheFileAreRefused) {
    GameData_ClearRefusal();
    struct Case {
        const char* name;
        // Runs on a file that is already valid, so each case adds one fault. slot is the file
        // offset of the single room slot, which puts the room count at slot - 4; entry is the
        // offset of the room entry. Data appended here lands behind the chunk body.
        void (*breakIt)(RoomFile& f, uint32_t slot, uint32_t entry);
    } cases[] = {
        {"room count past the chunk", [](RoomFile& f, uint32_t slot, uint32_t) { f.Set(slot - 4, 0x7FFFFFFFu); }},
        {"entry outside the file", [](RoomFile& f, uint32_t slot, uint32_t) { f.Set(slot, 0xFFFFFF00u); }},
        {"name outside the file", [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x00, 0xFFFFFFF0u); }},
        {"caption outside the file", [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x04, 0x7FFFFFF0u); }},
        {"view list outside the file", [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x2C, 0xFFFFFFFCu); }},
        {"instance list longer than the file",
         [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x30, f.U32(0x40000000u)); }},
        {"instance record outside the file",
         [](RoomFile& f, uint32_t, uint32_t entry) {
             // The list itself is sound; its one record offset is what leaves the file.
             const uint32_t list = f.U32(1);
             f.U32(0xFFFFFF00u);
             f.Set(entry + 0x30, list);
         }},
        {"instance record off a word boundary",
         [](RoomFile& f, uint32_t, uint32_t entry) {
             // The record has 64 real bytes and lies inside the file, so the offset ending 2 past
             // a word boundary is the fault under test.
             const uint32_t record = f.Zeros(64);
             const uint32_t list = f.U32(1);
             f.U32(record + 2);
             f.Set(entry + 0x30, list);
         }},
        {"creation order longer than the file",
         [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x38, f.U32(0x40000000u)); }},
        {"layer list outside the file",
         [](RoomFile& f, uint32_t, uint32_t entry) { f.Set(entry + 0x5C, 0xFFFFFFF8u); }},
        // Old background and tile lists: refused by the check, before a room
        // (with its name) is made and left behind by an error.
        {"a background in the background list",
         [](RoomFile& f, uint32_t, uint32_t entry) {
             // The single element is a null offset, so it is the count of 1 that gets the chunk
             // refused, not a bad pointer.
             const uint32_t list = f.U32(1);
             f.U32(0);
             f.Set(entry + 0x28, list);
         }},
        {"a tile in the tile list",
         [](RoomFile& f, uint32_t, uint32_t entry) {
             // Same shape as the background case, stored in the tile list field.
             const uint32_t list = f.U32(1);
             f.U32(0);
             f.Set(entry + 0x34, list);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rooms and the refusal text of the previous case; otherwise the count of 0 and
        // the message checked below could belong to an earlier pass.
        Runtime_Shutdown();
        GameData_ClearRefusal();
        RoomFile f;
        f.U32(1);
        const uint32_t slot = f.U32(0);
        const uint32_t bodyLength = f.Here() - 8;
        const uint32_t entry = f.Entry();
        // Format 4 is the lowest that reads the creation order at 0x38; under format 1 a broken
        // offset there is ignored, as the first test shows.
        f.Set(entry + 0x24, 4u << 16);
        f.Set(slot, entry);
        c.breakIt(f, slot, entry);
        EXPECT_FALSE(f.Load(bodyLength));
        // Only the start of the message is compared, since the offset that follows differs between
        // cases.
        EXPECT_NE(std::string(GameData_RefusalText()).find("Malformed game data: chunk ROOM, offset"), std::string::npos)
            << GameData_RefusalText();
        EXPECT_EQ(g_RoomResources.Count(), 0) << "no room is read from a refused chunk";
    }
    GameData_ClearRefusal();
}

// A built game whose room chunk is broken is refused by the load as a whole,
// with everything the load made freed again (the leak checker watches).
TEST_F(RoomChunkTest, BuiltGamesWithABrokenRoomChunkAreRefused) {
    using BV = vorrel::builder::BrokenVariant;
    for (BV v : {BV::RoomEntryOutside, BV::RoomNameOutside, BV::RoomInstanceOutside}) {
        LoadedGame g;
        std::string why;
        // The source text describes a sound game with two rooms; LoadBroken applies the chosen
        // damage to it.
        EXPECT_FALSE(LoadBroken(g, "[object o]\n\n[room r0]\ninstance o 0 0\n[room r1]\n", v, &why));
        // The chunk may be named in the reason returned or in the stored refusal text, so both are
        // searched as one string.
        EXPECT_NE((why + GameData_RefusalText()).find("chunk ROOM"), std::string::npos) << why;
        Unload();
    }
    GameData_ClearRefusal();
}

// Writes the same physics fields under header formats 5 and 6: format 5 must leave the defaults,
// format 6 must take the values.
TEST_F(RoomChunkTest, PhysicsFieldsNeedHeaderFormatSix) {
    for (int version : {5, 6}) {
        Runtime_Shutdown();
        // Has to be set before the load, because the reader decides by it whether the fields
        // count.
        g_RuntimeGame.headerFormatVersion = version;
        RoomFile f;
        f.U32(1);
        const uint32_t slot = f.U32(0);
        const uint32_t bodyLength = f.Here() - 8;
        const uint32_t entry = f.Entry();
        f.Set(entry + 0x3C, 1);
        f.SetF32(entry + 0x50, -2.5f);
        f.SetF32(entry + 0x54, 9.8f);
        f.SetF32(entry + 0x58, 0.1f);
        f.Set(slot, entry);
        ASSERT_TRUE(f.Load(bodyLength));
        const CRoom* room = g_RoomResources.At(0);
        EXPECT_EQ(room->physicsWorld, version >= 6) << version;
        // Gravity is kept as an integer and cut toward zero: -2.5 gives -2, where rounding down
        // would give -3, and 9.8 gives 9.
        EXPECT_EQ(room->gravityX, version >= 6 ? -2 : 0) << version;
        EXPECT_EQ(room->gravityY, version >= 6 ? 9 : 0) << version;
    }
    // Gravity beyond the integer range (or NaN) truncates as the processor does.
    Runtime_Shutdown();
    // The header format is still 6 from the last pass of the loop; with 5 both gravities would
    // stay 0 and the conversion would not be reached.
    RoomFile f;
    f.U32(1);
    const uint32_t slot = f.U32(0);
    const uint32_t bodyLength = f.Here() - 8;
    const uint32_t entry = f.Entry();
    // Casting a float outside the integer range is undefined in C++, while the x86 conversion
    // instruction yields INT32_MIN for too large values and for NaN. The loader must give that
    // result on purpose.
    f.SetF32(entry + 0x50, 1.8e28f);
    f.SetF32(entry + 0x54, std::nanf(""));
    f.Set(slot, entry);
    ASSERT_TRUE(f.Load(bodyLength));
    EXPECT_EQ(g_RoomResources.At(0)->gravityX, INT32_MIN);
    EXPECT_EQ(g_RoomResources.At(0)->gravityY, INT32_MIN);
}

// What the camera code and the physics kit are asked for: a camera per view
// read from the file, a world for a physics room, and copies of both for a
// room copy (none for a view without a camera).
std::vector<RoomView> g_cameraViews;
// The hooks are lambdas without captures, so what they record lives at namespace scope and the
// test has to clear it first.
std::vector<int32_t> g_copiedCameras;
int g_camerasLoaded = 0;
int g_worldSpeed = 0;
// Its address stands for the room's physics world, and the address of g_worldSpeed for the copied
// world; neither is used as a real world object.
int g_worldToken = 0;

TEST_F(RoomChunkTest, ViewCamerasAndPhysicsWorldsComeFromTheirHooks) {
    g_cameraViews.clear();
    g_copiedCameras.clear();
    g_camerasLoaded = 0;
    g_worldSpeed = 0;
    g_CameraHooks.createViewCamera = [](const RoomView& v) {
        g_cameraViews.push_back(v);
        // The size is taken after the push, so the first view gets 40 + 1 = 41 and the second 42.
        return static_cast<int32_t>(g_cameraViews.size()) + 40;
    };
    g_CameraHooks.copyViewCamera = [](int32_t id) {
        g_copiedCameras.push_back(id);
        // Camera 41 is copied to 50, while 42 answers -1, which lets one duplicate cover both the
        // success and the failure.
        return id == 41 ? 50 : -1;  // camera 42 no longer exists
    };
    g_CameraHooks.roomCamerasLoaded = [] { ++g_camerasLoaded; };
    g_PhysicsHooks.createWorld = [](CRoom*, int32_t speed) -> void* {
        g_worldSpeed = speed;
        return &g_worldToken;
    };
    g_PhysicsHooks.copyWorld = [](const void* w) -> void* {
        // Answers with a copy only when handed the world that createWorld made, so the check on
        // the duplicate also proves which world was passed.
        return w == &g_worldToken ? &g_worldSpeed : nullptr;
    };
    // A fraction that rounding would turn into 60, to show that createWorld receives the truncated
    // 59.
    g_RuntimeGame.gameSpeed = 59.9f;

    RoomFile f;
    f.U32(1);
    const uint32_t slot = f.U32(0);
    const uint32_t bodyLength = f.Here() - 8;
    uint32_t views[2];
    for (uint32_t& v : views) v = f.Zeros(ROOM_VIEW_ENTRY_SIZE);
    f.Set(views[0] + 0x04, 10);
    f.Set(views[0] + 0x0C, 300);
    f.Set(views[1] + 0x34, 7);
    // The list names two views; the room's further views have no entry and must not reach
    // createViewCamera.
    const uint32_t viewList = f.U32(2);
    f.U32(views[0]);
    f.U32(views[1]);
    const uint32_t entry = f.Entry();
    // Offset 0x2C holds the view list, and the 1 at 0x3C makes this a physics room, which is what
    // triggers createWorld.
    f.Set(entry + 0x2C, viewList);
    f.Set(entry + 0x3C, 1);
    f.Set(slot, entry);
    ASSERT_TRUE(f.Load(bodyLength));

    const CRoom* room = g_RoomResources.At(0);
    ASSERT_EQ(g_cameraViews.size(), 2u);
    EXPECT_EQ(g_cameraViews[0].viewX, 10);
    EXPECT_EQ(g_cameraViews[0].viewWidth, 300);
    EXPECT_EQ(g_cameraViews[1].followed, 7);
    EXPECT_EQ(room->views[0].cameraId, 41);
    EXPECT_EQ(room->views[1].cameraId, 42);
    EXPECT_EQ(room->views[2].cameraId, -1) << "a view without an entry has no camera";
    EXPECT_EQ(g_camerasLoaded, 1);
    EXPECT_EQ(g_worldSpeed, 59) << "the header's game speed in whole frames";
    EXPECT_EQ(room->physicsWorldObject, &g_worldToken);

    // Duplicating goes through the copy hooks, one call for each view that has a camera, in view
    // order.
    const int32_t copyIndex = Room_Duplicate(0);
    const CRoom* copy = g_RoomResources.At(copyIndex);
    EXPECT_EQ(g_copiedCameras, (std::vector<int32_t>{41, 42})) << "views without a camera ask for none";
    EXPECT_EQ(copy->views[0].cameraId, 50);
    EXPECT_EQ(copy->views[1].cameraId, -1) << "a camera that no longer exists gives none";
    EXPECT_EQ(copy->views[2].cameraId, -1);
    EXPECT_EQ(copy->physicsWorldObject, &g_worldSpeed);
}

class RoomGameTest : public GameTest {};

// The letters in the log are C for create, S for room start and K for the creation code of r_kept.
// Rooms are numbered 0 to 2 in the order written, and 100003 is the highest placed id, which later
// tests rely on when they expect 100004 next.
const std::string kRooms = LogCode("c_create", "C") + LogCode("c_start", "S") + LogCode("keep_code", "K") + R"(
[object o_counter]
event create = c_create
event other 4 = c_start

[room r_first]
instance o_counter 0 0 id=100001

[room r_kept]
persistent = true
creation_code = keep_code
instance o_counter 0 0 id=100002
instance o_counter 0 0 id=100003

[room r_last]
)";

TEST_F(RoomGameTest, ReturningToAPersistentRoomRunsOnlyRoomStart) {
    Load(game, kRooms);
    ASSERT_TRUE(Start());
    // Room_Goto just records the request; the room changes during the next Frame, so each request
    // here is followed by one.
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    // C S comes from the single counter in r_first. Entering r_kept then creates both of its
    // instances (C C), runs the creation code (K) and finally sends room start to both (S S).
    EXPECT_EQ(LogText(), "C S C C K S S");
    // The pointer is kept because the id lookup stops working once the room is left, although the
    // instance itself lives on.
    CInstance* kept = Instance_Find(100002);
    kept->x = 77;
    Room_Goto(2);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Instance_Find(100002), nullptr) << "a kept room's instances leave the id map";
    g_log.clear();
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    // No C and no K: the kept instances return as the same objects with their changed values, so
    // neither create events nor creation code run again.
    EXPECT_EQ(LogText(), "S S");
    EXPECT_EQ(Instance_Find(100002), kept);
    EXPECT_EQ(kept->x, 77);
    EXPECT_EQ(g_CurrentRoom->active.count, 2);
}

TEST_F(RoomGameTest, RoomsAddedAndDuplicatedAtRunTime) {
    Load(game, kRooms);
    ASSERT_EQ(g_RoomResources.Count(), 3);
    // A new room is appended, so its index is the old count of 3, and its generated name ends in
    // that index.
    EXPECT_EQ(Room_Add(), 3);
    EXPECT_STREQ(Room_GetName(3), "__newroom3");
    EXPECT_EQ(Room_Duplicate(1), 4);
    EXPECT_STREQ(Room_GetName(4), "__newroom4");
    // Indices that name no room return -1 and add nothing.
    EXPECT_EQ(Room_Duplicate(-1), -1);
    EXPECT_EQ(Room_Duplicate(99), -1);
    const CRoom* copy = g_RoomResources.At(4);
    ASSERT_NE(copy->instanceTable, nullptr);
    // The copy has its own table, but its placements keep the ids of the source room, so the
    // second one is again 100003.
    EXPECT_EQ(copy->instanceTable->count, 2u);
    EXPECT_NE(copy->instanceTable, g_RoomResources.At(1)->instanceTable) << "a private table";
    EXPECT_EQ(copy->instanceTable->records[1]->id, 100003u);
    EXPECT_TRUE(copy->persistent);
    // Placements added to a room without instances get the next ids.
    CRoom* added = g_RoomResources.At(3);
    // Coordinates are cut toward zero, so 1.9 becomes 1 and -1.9 becomes -1, not -2. The id
    // follows 100003, the highest placed id, and the first call also has to make the table the new
    // room lacked.
    const int32_t first = added->AddInstanceEntry(1.9f, -1.9f, 0);
    EXPECT_EQ(first, 100004);
    EXPECT_EQ(added->AddInstanceEntry(0, 0, 0), first + 1);
    ASSERT_EQ(added->instanceTable->count, 2u);
    EXPECT_EQ(added->instanceTable->records[0]->x, 1);
    EXPECT_EQ(added->instanceTable->records[0]->y, -1);
    EXPECT_EQ(added->instanceTable->records[0]->creationCode, -1);
    // A duplicated room can be entered and makes its own instances.
    g_RuntimeGame.roomOrder.push_back(4);
    ASSERT_TRUE(Start());
    Room_Goto(4);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_CurrentRoom->active.count, 2);
}

// A room's creation code is shared by its copies and freed with the room
// read from the file: a run leaves no code block of its rooms behind (a
// stale one would keep the bytes of a file that is gone linked).
TEST_F(RoomGameTest, CreationCodeIsSharedByCopiesAndFreedWithTheRun) {
    // The same game runs twice and the second count is compared with the first, not with zero, so
    // blocks that outlive a run by design do not disturb the check while a leak per run shows up.
    int32_t liveAfter[2] = {0, 0};
    for (int32_t& live : liveAfter) {
        Load(game, LogCode("first_code", "F") + LogCode("kept_code", "K") +
                       "[room r_first]\ncreation_code = first_code\n\n[room r_kept]\npersistent = true\n"
                       "creation_code = kept_code\n");
        const int32_t copy = Room_Duplicate(1);
        ASSERT_GE(copy, 0);
        // Copies hold the same code, so freeing it once per room would free it twice; it belongs
        // to the room read from the file.
        EXPECT_EQ(g_RoomResources.At(copy)->creationCode, g_RoomResources.At(1)->creationCode);
        g_RuntimeGame.roomOrder.push_back(copy);
        ASSERT_TRUE(Start());
        Room_Goto(copy);
        ASSERT_TRUE(Frame());
        // F comes from the start in r_first, K from entering the copy.
        EXPECT_EQ(LogText(), "F K") << "the copy runs the shared creation code";
        Unload();
        // Counted after Unload, when the rooms of this run must have released their code.
        live = Code_LiveCount();
    }
    EXPECT_EQ(liveAfter[1], liveAfter[0]) << "the second run left no more code blocks than the first";
}

TEST_F(RoomGameTest, RoomRequestsOutsideTheRoomsAbortTheGame) {
    Load(game, kRooms);
    ASSERT_TRUE(Start());
    struct Case {
        void (*request)();
        const char* message;
    } cases[] = {
        {[] { Room_Goto(99); }, "Unexisting room number: 99"},
        {[] { Room_Goto(-5); }, "Unexisting room number: -5"},
        {Room_GotoPrevious, "Moving to previous room before the first room."},
    };
    for (const Case& c : cases) {
        // Each failing request leaves an abort pending, and a pending abort makes later requests
        // be refused. Error state and pending room are therefore reset before every case.
        Error_ResetState();
        g_ErrorState.headless = true;
        g_PendingRoom = PENDING_ROOM_NONE;
        EXPECT_EQ(vtest::EndsGame(c.request), 1) << c.message;
        EXPECT_EQ(g_PendingRoom, PENDING_ROOM_ABORT) << c.message;
        EXPECT_NE(std::string(Error_LastText()).find(c.message), std::string::npos) << Error_LastText();
    }
    // Once the game is ending, room requests are refused.
    Room_Goto(1);
    // Room 1 exists, yet the abort left by the last case stays pending: a valid request does not
    // replace it.
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_ABORT);
    EXPECT_NE(DebugOutput().find("Unable to change room when exiting the game\n"), std::string::npos);
    EXPECT_FALSE(Frame()) << "the abort stops the game";
}

TEST_F(RoomGameTest, NeighboursInTheRoomOrder) {
    Load(game, kRooms);
    ASSERT_TRUE(Start());
    // The room order is 0, 1, 2, so the neighbours past either end are -1; a number that is not in
    // the order, such as 7, gives -1 as well.
    EXPECT_EQ(Room_Previous(0), -1);
    EXPECT_EQ(Room_Previous(2), 1);
    EXPECT_EQ(Room_Next(2), -1);
    EXPECT_EQ(Room_Next(0), 1);
    EXPECT_EQ(Room_Next(7), -1);
    Room_GotoNext();
    // Before the frame runs only the request has changed.
    EXPECT_EQ(g_PendingRoom, 1);
    ASSERT_TRUE(Frame());
    Room_GotoNext();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_RoomIndexBuiltin, 2);
    Room_GotoPrevious();
    // No frame follows, so the current room is still 2, the last one.
    EXPECT_EQ(g_PendingRoom, 1);
    // Withdraws the request for room 1, so the step past the last room below starts with nothing
    // pending and must produce the abort itself.
    g_PendingRoom = PENDING_ROOM_NONE;
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(vtest::EndsGame(Room_GotoNext), 1);
    EXPECT_EQ(g_PendingRoom, PENDING_ROOM_ABORT);
    EXPECT_NE(std::string(Error_LastText()).find("Moving to next room after the last room."), std::string::npos);
}

// An instance that joins the running room keeps its layer only when the room
// has that layer; otherwise it goes to the dynamic layer at its depth.
std::vector<int32_t> g_placedOn;

TEST_F(RoomGameTest, JoiningInstancesGoOnTheirLayerOnlyWhenTheRoomHasIt) {
    Load(game, kRooms);
    ASSERT_TRUE(Start());
    g_placedOn.clear();
    g_LayerHooks.exists = [](CRoom*, int32_t id) { return id == 5; };
    g_LayerHooks.placeInstance = [](CRoom*, CInstance*, int32_t layer) { g_placedOn.push_back(layer); };

    // Creating by depth names no layer, so the hook is called with -1, meaning the dynamic layer
    // at that depth.
    ASSERT_NE(Room_CreateInstanceAtDepth(0, 0, 100, 0), nullptr);
    for (int32_t layer : {5, 9}) {
        // Taking the id from the running counter keeps it unique. The instance is handed to the
        // room by Room_AddInstance and is not deleted here.
        auto* inst = new CInstance(0, 0, ++g_LastInstanceId, 0, true);
        inst->layer = layer;
        Room_AddInstance(inst);
    }
    // In order: the instance created by depth, the one on layer 5, which keeps it, and the one on
    // layer 9, which falls back to -1.
    EXPECT_EQ(g_placedOn, (std::vector<int32_t>{-1, 5, -1}));
    // Unlike an instance that joins with a missing layer, creating one directly on such a layer
    // has no fallback and returns null.
    EXPECT_EQ(Room_CreateInstance(0, 0, 9, 0), nullptr) << "a layer the room does not have makes nothing";
}

TEST_F(RoomGameTest, AStartThatEntersNoRoomRunsNoFrame) {
    Load(game, "[object o_x]\n");
    EXPECT_FALSE(Start()) << "a game without rooms enters none";
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_NE(DebugOutput().find("Game ended before loading first room\n"), std::string::npos);
    EXPECT_FALSE(g_Game.running);

    Load(game, kRooms);
    g_ExtensionHooks.init = [] { return false; };
    EXPECT_FALSE(Start()) << "extensions that fail to start stop the start";
    EXPECT_EQ(g_CurrentRoom, nullptr);

    Load(game, kRooms);
    // Set between load and start, so the start finds a request to end the game already waiting.
    g_PendingRoom = PENDING_ROOM_END_GAME;
    EXPECT_FALSE(Start());
    EXPECT_EQ(g_CurrentRoom, nullptr);
}

}  // namespace

namespace {

TEST_F(RoomGameTest, ANewLoadWhileARoomRunsDropsEveryInstanceWithoutEvents) {
    Load(game, kRooms);
    ASSERT_TRUE(Start());
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    // Guards the checks below, which would hold trivially if no instance were alive before the
    // load.
    ASSERT_GT(InstanceRoots_Count(), 0);
    // Cleared so that whatever is logged from here on comes from the new load.
    g_log.clear();
    // The loader frees the object types before the runtime's reset step.
    ASSERT_TRUE(LoadGameData(game.bytes.data(), game.bytes.size()));
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(g_CurrentRoom, nullptr);
    // Both registries must be empty: an instance left in either would refer to an object type that
    // is already freed.
    EXPECT_EQ(InstanceRoots_Count(), 0);
    EXPECT_EQ(InstanceIdMap_Count(), 0);
}

}  // namespace

namespace {

TEST_F(RoomGameTest, GameBuiltinsFromScriptCode) {
    // The game calls the builtins from script code: the step event runs game_end(3), and user
    // event 0 (other 10) runs room_goto(9).
    Load(game, CallCode("end_step", "game_end", 3) + CallCode("bad_goto", "room_goto", 9) + R"(
[object o_ender]
event step = end_step
event other 10 = bad_goto

[room r0]
instance o_ender 0 0 id=100001
[room r1]
)");
    ASSERT_TRUE(Start());
    CInstance* ender = Instance_Find(100001);
    // Performed directly, outside a frame, so the step event with its game_end does not run yet.
    Instance_PerformEvent(ender, ender, EV_OTHER, 10);
    // The limit in the message is the room count: two rooms exist, so valid numbers are 0 and 1.
    EXPECT_NE(std::string(Error_LastText()).find("room_goto argument 1 invalid reference to (room) - requested 9 max is 2"),
              std::string::npos)
        << Error_LastText();
    // Clears what the failed room_goto left pending, so the frame ends because of game_end and not
    // because of the earlier error.
    g_PendingRoom = PENDING_ROOM_NONE;
    EXPECT_FALSE(Frame());
    // The argument of game_end becomes the exit code and is also printed in the line checked next.
    EXPECT_EQ(g_Game.exitCode, 3);
    EXPECT_NE(Output().find("###game_end###3\n"), std::string::npos);
}

}  // namespace
