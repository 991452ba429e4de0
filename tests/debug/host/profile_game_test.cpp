// The profile of a running headless game: the frame update's sections, the
// step event's code under the step dispatch, the script it calls below that,
// the collision pass with its instance tests and the particle update, each
// with as many calls as the frames run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "runtime/ProfilerHooks.h"
#include "vm/interpreter/CodeBlock.h"

namespace {
// The 16 pixel boxes have their origin in the middle, so at 40 and 44 they overlap. Nothing moves
// them, so they collide in each frame and the expected call counts are exact.
constexpr const char* kGame = R"(
[game]
name = profiled
format_version = 17
game_speed = 1000
debugger_disabled = false

[code c_work]
push.i.e 1
pop.v.i global.$worked$
exit.i

[script scr_work]
code = c_work

[code c_step]
call.i scr_work(0)
popz.v

[code c_hit]
push.i.e 1
pop.v.i global.$hit$

[sprite spr_box]
size = 16 16
origin = 8 8
shape = box
bbox_mode = 1
mask_type = 0

[object o_ticker]
event step 0 = c_step

[object o_box]
sprite = spr_box
event collision o_box = c_hit

[room rm_main]
layer Instances type=instances depth=0
instance o_ticker 0 0 layer=Instances
instance o_box 40 40 layer=Instances
instance o_box 44 44 layer=Instances
)";

// One entry of the call tree; child and sibling are indices into the same list, and a negative
// index ends the chain.
struct Node {
    uint32_t id, calls;
    int32_t child, sibling;
};

// Parses the block the profiler writes for the editor. The list stays empty when there are no
// frames or at most one node.
std::vector<Node> ReadBlock(int32_t* frames) {
    DebugReplyBuffer reply;
    Profiler_WriteToDebugger(reply);
    const std::vector<uint8_t>& b = reply.Bytes();
    size_t at = 0;
    // A read past the end gives 0 and still moves on, so a short block yields zeros and never
    // reads outside the buffer.
    auto u32 = [&] {
        uint32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    };
    *frames = int32_t(u32());
    std::vector<Node> nodes;
    // With no frames nothing after the count is read.
    if (*frames == 0) return nodes;
    // Three header words this test does not use stand before the node count.
    u32();
    u32();
    u32();
    const uint32_t n = u32();
    // Each node takes five words, 20 bytes; the third is skipped but has to be consumed to keep
    // the next node aligned.
    for (uint32_t i = 0; n > 1 && i < n; ++i) {
        Node node{};
        node.id = u32();
        node.calls = u32();
        u32();
        node.child = int32_t(u32());
        node.sibling = int32_t(u32());
        nodes.push_back(node);
    }
    return nodes;
}

// The child of `parent` with the block id, -1 when it has none.
int32_t Child(const std::vector<Node>& nodes, int32_t parent, uint32_t id) {
    // Accepts the -1 of a lookup that found nothing; any other parent must be a valid index.
    if (parent < 0) return -1;
    for (int32_t n = nodes[size_t(parent)].child; n >= 0; n = nodes[size_t(n)].sibling)
        if (nodes[size_t(n)].id == id) return n;
    return -1;
}

// A code's block id is 100000 plus its index in the code table, so entry 2 gives 100002. That
// leaves 0 free to mean not found.
uint32_t CodeId(const char* name) {
    for (int32_t i = 0; i < g_CodeTables.entryCount; ++i)
        if (g_CodeTables.entries[i].name && std::strcmp(g_CodeTables.entries[i].name, name) == 0)
            return 100000u + uint32_t(i);
    return 0;
}

constexpr uint32_t Section(int32_t id) { return 600000u + uint32_t(id); }
}  // namespace

TEST(DebugProfileGame, EventCodeScriptsCollisionAndParticlesInTheirPlaces) {
    const std::string path = ::testing::TempDir() + "/vorrel_debug_profile.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(kGame).bytes));
    CommandLine_Reset();
    CommandLine_Parse("vorrel -headless");
    Host_ApplyCommandLine();
    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    // The profiler is process-wide and may already be set up, so it is initialised only when
    // needed.
    if (!Profiler_Initialised()) Profiler_Init(nullptr, 0);
    ASSERT_TRUE(Host_StartGame());
    // One frame unprofiled (the room's start), then the profiled ones.
    MainLoop_Tick();
    // Profiling is switched on and one block read and dropped before the ticks, so the next read
    // covers exactly the six frames that follow.
    g_DebugLink.profilingWanted = true;
    int32_t frames = 0;
    ReadBlock(&frames);
    constexpr int32_t kFrames = 6;
    for (int32_t i = 0; i < kFrames; ++i) MainLoop_Tick();
    const std::vector<Node> nodes = ReadBlock(&frames);
    // Looked up while the game is still loaded, since the ids come from its code table.
    const uint32_t step = CodeId("c_step"), work = CodeId("c_work"), hit = CodeId("c_hit");
    g_DebugLink.profilingWanted = false;
    Host_EndGame();
    CommandLine_Reset();

    ASSERT_EQ(frames, kFrames);
    ASSERT_FALSE(nodes.empty());
    ASSERT_NE(step, 0u);
    // Node 0 is the root of the tree, and the frame update section is its direct child.
    const int32_t doAStep = Child(nodes, 0, Section(PROFILE_SECTION_DO_A_STEP));
    ASSERT_GE(doAStep, 0);
    EXPECT_EQ(nodes[size_t(doAStep)].calls, uint32_t(kFrames));
    // Begin step, step and end step: three dispatches a frame.
    const int32_t handleStep = Child(nodes, doAStep, Section(PROFILE_SECTION_HANDLE_STEP));
    ASSERT_GE(handleStep, 0) << "the step dispatch is timed";
    // Three dispatches in each of 6 frames make 18 calls.
    EXPECT_EQ(nodes[size_t(handleStep)].calls, uint32_t(3 * kFrames));
    const int32_t stepCode = Child(nodes, handleStep, step);
    ASSERT_GE(stepCode, 0) << "the step event's code sits under the dispatch";
    EXPECT_EQ(nodes[size_t(stepCode)].calls, uint32_t(kFrames));
    // The script's node carries the id of its code entry c_work, not one made from the name
    // scr_work.
    const int32_t script = Child(nodes, stepCode, work);
    ASSERT_GE(script, 0) << "the script the step event calls sits below its code";
    EXPECT_EQ(nodes[size_t(script)].calls, uint32_t(kFrames));

    const int32_t collision = Child(nodes, doAStep, Section(PROFILE_SECTION_HANDLE_COLLISION));
    ASSERT_GE(collision, 0) << "the collision pass is timed";
    EXPECT_EQ(nodes[size_t(collision)].calls, uint32_t(kFrames));
    const int32_t hitCode = Child(nodes, collision, hit);
    ASSERT_GE(hitCode, 0) << "collision event code sits under the pass";
    // Each box runs its own collision event against the other, so 2 events in 6 frames make 12
    // calls.
    EXPECT_EQ(nodes[size_t(hitCode)].calls, uint32_t(2 * kFrames)) << "both boxes, every frame";

    const int32_t particles = Child(nodes, doAStep, Section(PROFILE_SECTION_PARTICLES_UPDATE));
    ASSERT_GE(particles, 0) << "the particle update is timed";
    EXPECT_EQ(nodes[size_t(particles)].calls, uint32_t(kFrames));
    // These sections run once a frame directly below the frame update, even though no object here
    // has alarm or mouse events.
    for (int32_t id : {PROFILE_SECTION_INSTANCE_MOVEMENT, PROFILE_SECTION_HANDLE_OTHER, PROFILE_SECTION_HANDLE_MOUSE,
                       PROFILE_SECTION_HANDLE_ALARM}) {
        const int32_t n = Child(nodes, doAStep, Section(id));
        ASSERT_GE(n, 0) << "section " << id;
        EXPECT_EQ(nodes[size_t(n)].calls, uint32_t(kFrames)) << "section " << id;
    }
    // Only the presence of this section is checked, not its number of calls.
    EXPECT_GE(Child(nodes, doAStep, Section(PROFILE_SECTION_UPDATE_ACTIVE_LISTS)), 0);
}
