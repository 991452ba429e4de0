// The first state of process-wide tables: the object-slot table's first
// size, and the anchor names of the UI layers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/AnchorNames.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

namespace {

// Run in a process of its own, so that no earlier test has grown the table.
TEST(StartUpState, TheObjectTableStartsWith128SlotsInOneFreeRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Thread_SetMainMarker();
            CScriptObject* first = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            bool ok = first && ObjectTable_Capacity() == 128 && ObjectTable_LiveCount() == 1 && first->m_gcSlot == 0 &&
                      ObjectTable_Bitmap()[0] == 1u && ObjectTable_Bitmap()[3] == 0u;
            // The one range hands out the slots in order until the table is full.
            for (int32_t i = 1; ok && i < 128; ++i) {
                CScriptObject* o = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
                ok = o && o->m_gcSlot == i;
            }
            ok = ok && ObjectTable_Capacity() == 128 && ObjectTable_Bitmap()[3] == 0xFFFFFFFFu;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StartUpState, AnchorNamesAndTheirValues) {
    const std::pair<const char*, int32_t> cases[] = {
        {"TopLeft", 0}, {"MiddleCentre", 4}, {"BottomRight", 8}, {"Custom", 9}, {"topleft", -1},
        {"", -1},       {nullptr, -1},
    };
    for (const auto& [name, value] : cases) EXPECT_EQ(Anchor_FindValue(name), value) << (name ? name : "null");
    EXPECT_EQ(std::size(kAnchorNames), 10u);
}

}  // namespace
