// Breakpoints and step stops in the interpreter's linked code: a breakpoint
// inside a loop (and inside a fused sequence) stops on every pass and the
// covered instruction still runs once; step stops see every instruction;
// with everything removed the code runs as before, its bytes untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Breakpoints.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"

namespace {

// s = 0 + 1 + 2 + 3 + 4; instruction 12 is the add.v.v in the middle of
// push.v local, push.v local, add.v.v, pop.v.v local (a fused sequence).
constexpr const char* kSum = R"(
.code sum locals=2
push.i 0
conv.i.v
pop.v.v local.$s$
push.i 0
conv.i.v
pop.v.v local.$i$
top: push.v local.$i$
push.i 5
set.i.v lt
bf done
push.v local.$s$
push.v local.$i$
add.v.v
pop.v.v local.$s$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
b top
done: push.v local.$s$
ret.v

.code literal_break
push.i 1
conv.i.v
break
push.i 2
conv.i.v
add.v.v
ret.v
)";

uint64_t InstructionAddress(const CCodeBlock* block, int32_t n) {
    const uint8_t* code = block->m_body->bytecode;
    int32_t pos = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t word;
        std::memcpy(&word, code + pos, 4);
        pos += static_cast<int32_t>(VM_InstructionSize(word));
    }
    return reinterpret_cast<uintptr_t>(code) + static_cast<uint32_t>(pos);
}

struct Seen {
    std::vector<uint64_t> breaks;
    std::vector<bool> stepStops;
    int32_t stepTests = 0;
    int32_t rearms = 0;
    bool debuggerRestores = false;  // the break disarms, the re-arm arms (as the debugger does)
    bool stepStopsAnswer = false;
    uint64_t armed = 0;
};
Seen g_seen;

void OnBreak(VMExecContext*, uint64_t address, bool stepStop) {
    g_seen.breaks.push_back(address);
    g_seen.stepStops.push_back(stepStop);
    if (g_seen.debuggerRestores && g_seen.armed) VM_BreakpointDisarm(g_seen.armed);
}
bool OnStepTest(VMExecContext*) {
    ++g_seen.stepTests;
    return g_seen.stepStopsAnswer;
}
void OnRearm() {
    ++g_seen.rearms;
    if (g_seen.debuggerRestores && g_seen.armed) VM_BreakpointArm(g_seen.armed);
}

class Breakpoints : public ::testing::Test {
protected:
    VMDebuggerHooks m_saved{};
    void SetUp() override {
        m_saved = g_VMDebuggerHooks;
        g_seen = Seen{};
        g_VMDebuggerHooks.debugBreak = OnBreak;
        g_VMDebuggerHooks.debugStepStops = OnStepTest;
        g_VMDebuggerHooks.debugRearm = OnRearm;
    }
    void TearDown() override {
        VM_BreakpointsReset();
        g_VMDebuggerHooks = m_saved;
    }
};

TEST_F(Breakpoints, StopOnEveryPassOfALoopAndTheCoveredInstructionRunsOnce) {
    for (const bool restores : {false, true}) {
        SCOPED_TRACE(restores ? "the break restores the code" : "the break leaves the code armed");
        TestProgram p(kSum);
        CCodeBlock* block = p.program.Block(p.program.FindEntry("sum"));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(ValueText(p.Call("sum")), "10") << "fused, before any breakpoint";
        const std::vector<uint8_t> bytes(block->m_body->bytecode, block->m_body->bytecode + block->m_body->length);
        const uint64_t add = InstructionAddress(block, 12);
        g_seen = Seen{};
        g_seen.debuggerRestores = restores;
        g_seen.armed = add;
        ASSERT_TRUE(VM_BreakpointArm(add));
        EXPECT_TRUE(VM_BreakpointIsArmed(add));
        EXPECT_EQ(ValueText(p.Call("sum")), "10");
        EXPECT_EQ(g_seen.breaks, std::vector<uint64_t>(5, add)) << "one stop per pass";
        EXPECT_GE(g_seen.rearms, 5);
        EXPECT_EQ(std::memcmp(bytes.data(), block->m_body->bytecode, bytes.size()), 0) << "the bytes stay as loaded";
        // Removed: no stop, the same result.
        VM_BreakpointDisarm(add);
        EXPECT_FALSE(VM_BreakpointIsArmed(add));
        g_seen.breaks.clear();
        EXPECT_EQ(ValueText(p.Call("sum")), "10");
        EXPECT_TRUE(g_seen.breaks.empty());
        VM_BreakpointsReset();
    }
}

TEST_F(Breakpoints, OnlyInstructionStartsOfLinkedCodeTakeABreakpoint) {
    TestProgram p(kSum);
    CCodeBlock* block = p.program.Block(p.program.FindEntry("sum"));
    const uint64_t first = InstructionAddress(block, 0);
    EXPECT_FALSE(VM_BreakpointArm(first + 4)) << "the operand word of push.i";
    EXPECT_FALSE(VM_BreakpointArm(first + 2));
    EXPECT_FALSE(VM_BreakpointArm(0x1000));
    EXPECT_TRUE(VM_BreakpointArm(first)) << "links the body when it has not run yet";
    EXPECT_EQ(ValueText(p.Call("sum")), "10");
    EXPECT_EQ(g_seen.breaks.size(), 1u);
}

TEST_F(Breakpoints, StepStopsSeeEveryInstructionUntilTurnedOff) {
    TestProgram p(kSum);
    EXPECT_EQ(ValueText(p.Call("sum")), "10");
    VM_SetStepStops(true);
    EXPECT_EQ(ValueText(p.Call("sum")), "10");
    // 6 set-up instructions, 5 passes of 13, the last test (4), the end (2).
    EXPECT_EQ(g_seen.stepTests, 6 + 5 * 13 + 4 + 2);
    EXPECT_TRUE(g_seen.breaks.empty()) << "the step test said no";
    // A test that says yes stops at each instruction, as a step stop.
    g_seen = Seen{};
    g_seen.stepStopsAnswer = true;
    EXPECT_EQ(ValueText(p.Call("sum")), "10");
    EXPECT_EQ(g_seen.breaks.size(), size_t(g_seen.stepTests));
    for (bool s : g_seen.stepStops) EXPECT_TRUE(s);
    VM_SetStepStops(false);
    g_seen = Seen{};
    EXPECT_EQ(ValueText(p.Call("sum")), "10");
    EXPECT_EQ(g_seen.stepTests, 0);
    EXPECT_TRUE(g_seen.breaks.empty());
}

TEST_F(Breakpoints, ABreakWordInTheCodeStopsAndRunsOn) {
    TestProgram p(kSum);
    CCodeBlock* block = p.program.Block(p.program.FindEntry("literal_break"));
    EXPECT_EQ(ValueText(p.Call("literal_break")), "3");
    EXPECT_EQ(g_seen.breaks, std::vector<uint64_t>{InstructionAddress(block, 2)});
    EXPECT_EQ(g_seen.stepStops, std::vector<bool>{false});
    // Without a debugger it does nothing.
    g_VMDebuggerHooks = m_saved;
    EXPECT_EQ(p.ErrorOf("literal_break"), "");
    EXPECT_EQ(ValueText(p.Call("literal_break")), "3");
}

}  // namespace
