// The instance record the editor reads for an instance of a skeleton
// sprite: its frame count is its animation's, and its frame position, box
// and sprite size are the ones the game's own variables read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "../DebugReplyReader.h"
#include "../DebugTestClient.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "runtime/MainLoop.h"

using namespace dbgtest;

namespace {

// The walker stands still at frame 7 of its one-second walk, twice its
// size; each step copies what the game reads of it into its own variables.
std::string GameText() {
    const std::string files = VORREL_SKELETON_FILES;
    std::string text = R"([game]
name = skeletonrecord
format_version = 17
game_speed = 60
debugger_disabled = false
debugger_port = 47381

[skeleton spr_walker]
json = )" + files + R"(/walker.json
atlas = )" + files + R"(/walker.atlas
origin = 16 40

[object obj_walker]
sprite = spr_walker
event create = walker_create
event step = walker_step

[room rm_main]
instance obj_walker 100 120

[code walker_create]
push.i.e 0
pop.v.i self.$image_speed$
push.i.e 7
pop.v.i self.$image_index$
push.i.e 2
pop.v.i self.$image_xscale$
push.i.e 2
pop.v.i self.$image_yscale$

[code walker_step]
)";
    const std::pair<const char*, const char*> copies[] = {
        {"image_number", "n"},    {"image_index", "i"},     {"bbox_top", "t"},     {"bbox_bottom", "b"},
        {"bbox_left", "l"},       {"bbox_right", "r"},      {"sprite_width", "w"}, {"sprite_height", "h"},
        {"sprite_xoffset", "ox"}, {"sprite_yoffset", "oy"},
    };
    for (const auto& [from, to] : copies)
        text += std::string("push.v self.$") + from + "$\npop.v.v self.$" + to + "$\n";
    return text;
}

}  // namespace

TEST(DebugSkeletonGame, TheInstanceRecordOfASkeletonInstanceHasItsAnimationsFrames) {
    const std::string token = "3c5e7a9b1d2f4a6c8e0b2d4f6a8c0e1f";
    const std::string path = ::testing::TempDir() + "/vorrel_debug_skeleton.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(GameText()).bytes));
    CommandLine_Reset();
    CommandLine_Parse(("vorrel -headless -debugtoken " + token).c_str());
    Host_ApplyCommandLine();
    g_DebugOutputSinks.standardOutputSuppressed = true;

    std::atomic<bool> done{false};
    std::string failure;
    InstanceRecord record;
    std::thread editor([&] {
        auto fail = [&](const char* why) {
            failure = why;
            done = true;
        };
        if (!Wait([] { return g_DebugLink.serverPort > 0; })) return fail("no server");
        Client c;
        if (!c.Attach(g_DebugLink.serverPort, token)) return fail("attach");
        c.Send(Request(DebugCmd_Breakpoints, Args().U32(0).bytes));
        c.Send(Request(DebugCmd_Resume));
        // Asked until the instance exists and a step has copied the variables.
        for (int tries = 0; tries < 200 && !record.variables.count("oy"); ++tries) {
            Platform_Sleep(20);
            Reply r;
            if (!c.Send(Request(DebugCmd_Instances, Args().U32(1).U32(100000).bytes)) || !c.ReadReply(r))
                return fail("no instance record");
            Cursor p{r.body};
            if (p.U32() != 7 || p.U32() != 1 || p.U32() != 100000) return fail("not the instance's record");
            if (p.U32() != 1) continue;  // the room has not started yet
            record = ReadInstanceRecord(p);
            if (!record.ok || p.at != p.b.size()) return fail("the record did not parse");
        }
        done = true;
    });

    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    ASSERT_TRUE(Host_StartGame());
    const int64_t start = Timing_GetTime();
    while (!done && Timing_GetTime() - start < 30000000) {
        MainLoop_Tick();
        Platform_Sleep(1);
    }
    editor.join();
    Host_EndGame();
    CommandLine_Reset();
    g_DebugOutputSinks.standardOutputSuppressed = false;

    ASSERT_EQ(failure, "");
    ASSERT_TRUE(record.variables.count("oy")) << "no step copied the variables";
    auto var = [&](const char* name) { return record.variables[name].number; };
    EXPECT_EQ(record.spriteIndex, 0u);
    // The one-second walk at the sprite's 30 frames a second, not its
    // endless frame count.
    EXPECT_EQ(record.imageNumber, 30u);
    EXPECT_EQ(double(record.imageNumber), var("n"));
    EXPECT_EQ(record.imageIndex, 7.0f);
    EXPECT_EQ(double(record.imageIndex), var("i"));
    const char* box[4] = {"t", "b", "l", "r"};
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(record.bbox[k], float(var(box[k]))) << box[k];
    const char* size[4] = {"w", "h", "ox", "oy"};
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(record.spriteSize[k], float(var(size[k]))) << size[k];
    EXPECT_EQ(record.spriteSize[0], 64.0f) << "twice the skeleton's 32 pixels";
}
