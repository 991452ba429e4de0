// A section's Paste in a loaded game with real instances: a value that an
// instance's builtin variable refuses is reported on the debug output (the
// overlay's Log window shows it), the game goes on, and the values the
// variables take are written.
#include <gtest/gtest.h>

#include <string>

#include "RuntimeTestSupport.h"
#include "core/RValue.h"
#include "overlay/DebugViews.h"
#include "overlay/OverlayModule.h"
#include "runtime/Game.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

class PasteTest : public rttest::GameTest {
protected:
    void SetUp() override {
        rttest::GameTest::SetUp();
        rttest::g_moreModules = {&g_OverlayModule};
    }
    void TearDown() override {
        rttest::GameTest::TearDown();
        rttest::g_moreModules.clear();
    }
};

// The probe's Create event makes a section with a slider on its own speed
// and keeps the section in global.s and the instance in global.p.
const char kGame[] = R"([game]
name = paste_probe

[code c_create]
push.s "Motion"
conv.s.v
call.i dbg_section(1)
pop.v.v global.$s$
push.s "speed"
conv.s.v
push.v self.$id$
call.i ref_create(2)
call.i dbg_slider(1)
popz.v
push.v self.$id$
pop.v.v global.$p$

[object o_probe]
event create = c_create

[room r0]
instance o_probe 0 0
)";

double Speed() {
    RValue p;
    EXPECT_TRUE(Variable_Global_Get(Variable_FindOrAddId("p"), ARRAY_INDEX_WHOLE_VALUE, &p, false));
    RValue speed;
    EXPECT_TRUE(
        Variable_GetOfTarget(RValue_ToInt32(&p), Variable_FindOrAddId("speed"), ARRAY_INDEX_WHOLE_VALUE, &speed));
    const double d = RValue_ToReal(&speed);
    RValue_Free(&p);
    RValue_Free(&speed);
    return d;
}

TEST_F(PasteTest, AValueTheVariableRefusesIsReportedAndTheGameGoesOn) {
    rttest::Load(game, kGame);
    ASSERT_TRUE(rttest::Start());
    RValue section;
    ASSERT_TRUE(Variable_Global_Get(Variable_FindOrAddId("s"), ARRAY_INDEX_WHOLE_VALUE, &section, false));
    ASSERT_EQ(RValue_GetKind(&section), VALUE_PTR);
    auto* s = static_cast<DbgSection*>(section.ptr);
    DebugViews_PasteSection(s, "{\"speed\": 3}");
    EXPECT_DOUBLE_EQ(Speed(), 3);
    // A whole number past the 64-bit range is the nearest double, not the
    // 64-bit end.
    DebugViews_PasteSection(s, "{\"speed\": -100000000000000000000}");
    EXPECT_FLOAT_EQ(float(Speed()), -1e20f);  // speed is kept as a float
    DebugViews_PasteSection(s, "{\"speed\": 3}");
    DebugViews_PasteSection(s, "{\"speed\": \"text\"}");
    EXPECT_TRUE(g_Game.running);
    EXPECT_TRUE(rttest::Frame());
    EXPECT_DOUBLE_EQ(Speed(), 3);
    EXPECT_NE(rttest::DebugOutput().find("Debug overlay: speed = "), std::string::npos)
        << rttest::Output() << rttest::DebugOutput();
    EXPECT_EQ(rttest::Output().find("Create Event"), std::string::npos) << rttest::Output();
}

}  // namespace
