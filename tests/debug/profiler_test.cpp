// The profiler's call tree, its block for the editor and its dump file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "runtime/ProfilerHooks.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace {
// Opens and closes profiler samples by hand, then checks what comes out: the call tree sent to the
// editor, the conditions that switch profiling on, and the text dump. Each test starts a pass,
// nests samples, ends the frame and reads the result. Block fetches the tree and Cursor decodes
// its bytes strictly in wire order. Fetching a finished frame also empties the tree, so a second
// fetch finds nothing. The tests share g_DebugLink, which the fixture resets around each of them.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    template <typename T>
    T Get() {
        T v{};
        // A read past the end yields zero, yet the position still advances, so an overrun shows up
        // as a mismatch with the reply's size.
        if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

// child and sibling are indices into the node list, negative for none: a parent points at its
// first child, and the rest follow through sibling.
struct BlockNode {
    uint32_t id, calls, total;
    int32_t child, sibling;
};

std::vector<BlockNode> Block(int32_t* frames) {
    DebugReplyBuffer reply;
    Profiler_WriteToDebugger(reply);
    Cursor c{reply.Bytes()};
    *frames = c.Get<int32_t>();
    std::vector<BlockNode> nodes;
    // With no finished frame the reply is the 4-byte count alone, so decoding must stop here.
    if (*frames == 0) {
        EXPECT_EQ(reply.Size(), 4u);
        return nodes;
    }
    // Three timing-dependent floats are skipped unchecked; they put the node count at byte 16.
    c.Get<float>();
    c.Get<float>();
    c.Get<float>();
    const int32_t n = c.Get<int32_t>();
    // A count of 1 is the root alone, for which no node record is read.
    for (int32_t i = 0; n > 1 && i < n; ++i) {
        // Braces evaluate left to right, so the five reads follow the field order; as arguments of
        // a plain call their order would not be guaranteed.
        BlockNode node{c.Get<uint32_t>(), c.Get<uint32_t>(), c.Get<uint32_t>(), c.Get<int32_t>(), c.Get<int32_t>()};
        nodes.push_back(node);
    }
    EXPECT_EQ(c.Get<uint32_t>(), 0u);
    // Four nodes give 20 + 4 * 20 + 4 = 104 bytes; leftover and missing bytes both fail here.
    EXPECT_EQ(c.at, reply.Size());
    return nodes;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug_Reset();
        g_DebugLink.profilingWanted = true;
    }
    void TearDown() override {
        // Runs after failed assertions too, so no tree or held link is carried into the next test.
        Profiler_Shutdown();
        Debug_Reset();
    }
};
}  // namespace

TEST_F(ProfilerTest, TheBlockNamesNodesByKindAndId) {
    Profiler_Init(nullptr, 0);
    Profiler_BeginPass();
    Profiler_BeginSample(PROFILE_KIND_BUILTIN, 12);
    Profiler_EndSample();
    // Same number as the builtin above: only the kind keeps the two apart, as ids 12 and 100012.
    Profiler_BeginSample(PROFILE_KIND_CODE, 12);
    Profiler_BeginSample(PROFILE_KIND_SECTION, PROFILE_SECTION_DO_A_STEP);
    Profiler_EndSample();
    Profiler_BeginSample(PROFILE_KIND_SECTION, PROFILE_SECTION_DO_A_STEP);
    Profiler_EndSample();
    Profiler_EndSample();
    // A close with nothing open changes nothing.
    Profiler_EndSample();
    // Starts at -1 so that a 0 must have come from the reply.
    int32_t frames = -1;
    Block(&frames);
    EXPECT_EQ(frames, 0) << "nothing is sent while the frame is in progress";
    Profiler_EndFrame();
    const std::vector<BlockNode> nodes = Block(&frames);
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(nodes.size(), 4u);
    // Nodes come in the order they were made: root, builtin, code, section.
    EXPECT_EQ(nodes[0].id, 0u);
    EXPECT_EQ(nodes[0].child, 1);
    EXPECT_EQ(nodes[1].id, 12u);
    EXPECT_EQ(nodes[1].calls, 1u);
    EXPECT_EQ(nodes[1].sibling, 2);
    EXPECT_EQ(nodes[2].id, 100012u);
    EXPECT_EQ(nodes[2].child, 3);
    EXPECT_EQ(nodes[3].id, 600021u);
    EXPECT_EQ(nodes[3].calls, 2u) << "the same child is found again";
    // Sent once: the next block is empty until another frame is profiled.
    Block(&frames);
    EXPECT_EQ(frames, 0);
}

TEST_F(ProfilerTest, ChildrenAreFoundAgainUnderTheirOwnParentPastTableGrowth) {
    Profiler_Init(nullptr, 0);
    Profiler_BeginPass();
    // 300 children of the root (the lookup table grows on the way), each
    // with the same child of its own, all asked for twice.
    constexpr int32_t kChildren = 300;
    // The first round makes the nodes, the second must find them all again.
    for (int32_t round = 0; round < 2; ++round) {
        for (int32_t i = 0; i < kChildren; ++i) {
            Profiler_BeginSample(PROFILE_KIND_BUILTIN, i);
            Profiler_BeginSample(PROFILE_KIND_CODE, 7);
            Profiler_EndSample();
            Profiler_EndSample();
        }
    }
    Profiler_EndFrame();
    int32_t frames = 0;
    const std::vector<BlockNode> nodes = Block(&frames);
    // 1 root + 300 children + 300 grandchildren = 601.
    ASSERT_EQ(nodes.size(), size_t(1 + 2 * kChildren)) << "no node is made twice";
    // The root's children in the order they were made, each called twice,
    // each with its own single child.
    int32_t expected = 0;
    for (int32_t n = nodes[0].child; n >= 0; n = nodes[size_t(n)].sibling, ++expected) {
        // Also ends the walk if the sibling links ever form a loop.
        ASSERT_LT(expected, kChildren);
        EXPECT_EQ(nodes[size_t(n)].id, uint32_t(expected));
        EXPECT_EQ(nodes[size_t(n)].calls, 2u);
        const int32_t c = nodes[size_t(n)].child;
        ASSERT_GE(c, 0);
        // All 300 parents have a child with this id, so a lookup that ignored the parent would
        // merge them.
        EXPECT_EQ(nodes[size_t(c)].id, 100007u);
        EXPECT_EQ(nodes[size_t(c)].calls, 2u);
        EXPECT_EQ(nodes[size_t(c)].sibling, -1);
    }
    EXPECT_EQ(expected, kChildren);
    // After the block the tree starts again: the old children are gone.
    Profiler_BeginPass();
    Profiler_BeginSample(PROFILE_KIND_BUILTIN, 5);
    Profiler_EndSample();
    Profiler_EndFrame();
    const std::vector<BlockNode> again = Block(&frames);
    ASSERT_EQ(again.size(), 2u);
    // Builtin 5 was already called twice above; a count of 3 would mean the old tree survived.
    EXPECT_EQ(again[1].calls, 1u);
}

TEST_F(ProfilerTest, OffWhileHeldOrUnwanted) {
    Profiler_Init(nullptr, 0);
    struct Case {
        bool wanted, held;
        bool profiles;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        g_DebugLink.profilingWanted = c.wanted;
        g_DebugLink.held = c.held;
        Profiler_BeginPass();
        EXPECT_EQ(Profiler_Enabled(), c.profiles);
        EXPECT_EQ(g_VMProfiling, c.profiles) << "the interpreter's sites follow";
        // Sampled in the switched-off cases as well, where it must leave no frame behind.
        Profiler_BeginSample(PROFILE_KIND_BUILTIN, 1);
        Profiler_EndSample();
        Profiler_EndFrame();
        int32_t frames = -1;
        const auto nodes = Block(&frames);
        EXPECT_EQ(frames, c.profiles ? 1 : 0);
    }
    // Holding switches it off at once.
    g_DebugLink.held = false;
    g_DebugLink.profilingWanted = true;
    Profiler_BeginPass();
    // The loop set the field directly and needed a new pass to take effect; this call must act in
    // the middle of one.
    Debug_SetHeld(true);
    EXPECT_FALSE(Profiler_Enabled());
    EXPECT_FALSE(g_VMProfiling);
}

TEST_F(ProfilerTest, DumpMergesRowsAndWaitsForItsInterval) {
    const std::string path = ::testing::TempDir() + "/vorrel_profile_dump.txt";
    // A file left by an earlier run would fail the check that no dump exists yet.
    std::remove(path.c_str());
    Profiler_Init(path.c_str(), 1);
    g_DebugLink.profilingWanted = false;  // the dump alone wants profiling
    Function_Add(
        "profiled_a", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
    int32_t a = -1;
    ASSERT_TRUE(Function_Find("profiled_a", &a));
    for (int frame = 0; frame < 2; ++frame) {
        Profiler_BeginPass();
        ASSERT_TRUE(Profiler_Enabled());
        // The same code under two parents: two nodes, one row.
        for (int32_t parent : {a, a + 100000}) {
            Profiler_BeginSample(PROFILE_KIND_BUILTIN, parent);
            Profiler_BeginSample(PROFILE_KIND_CODE, 77);
            Profiler_EndSample();
            Profiler_EndSample();
        }
        Profiler_EndFrame();
        EXPECT_FALSE(std::ifstream(path).good()) << "no dump before its interval";
    }
    // Just over the interval of 1 second given to Profiler_Init.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // An empty third frame triggers the dump and counts in its averages.
    Profiler_BeginPass();
    Profiler_EndFrame();
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "the interval dump";
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    EXPECT_NE(dump.find("Frame Count:                   3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("CALL"), std::string::npos);
    // Row names: the builtin by name, an unnamed code and a builtin index
    // past the table as "<?>"; code 77 merged over both parents.
    std::istringstream lines(dump);
    std::string line;
    int codeRows = 0;
    bool builtinRow = false;
    while (std::getline(lines, line)) {
        if (line.rfind("profiled_a", 0) == 0) builtinRow = true;
        // Code 77 ran 2 * 2 = 4 times over 3 frames, 1.333 a frame. The unnamed parent's 2 calls
        // give 0.667, as would each half of an unmerged code row, so neither is counted.
        if (line.rfind("<?>", 0) == 0 && line.find("1.333") != std::string::npos) ++codeRows;
    }
    EXPECT_TRUE(builtinRow) << dump;
    EXPECT_EQ(codeRows, 1) << "4 calls of code 77 over 3 frames, one row: " << dump;
    std::remove(path.c_str());
}
