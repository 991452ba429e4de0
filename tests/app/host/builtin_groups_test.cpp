// The builtin groups take their function indices in their fixed order,
// whichever subsystem implements each group: a member of each group comes
// after a member of the group before it, and the display run opens the
// graphics group right after the last member of the maths group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/GameHost.h"
#include "app/Modules.h"
#include "vm/Function.h"

namespace {

int32_t IndexOf(const char* name) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    return index;
}

TEST(BuiltinGroups, GroupsFollowEachOtherInTheirOrder) {
    Host_RegisterBuiltins();
    // One member of each group, in the groups' order.
    const struct {
        const char* group;
        const char* member;
    } members[] = {
        {"Game..", "move_random"},
        {"Game..", "game_end"},
        {"Math..", "abs"},
        {"Graphic..", "display_get_width"},
        {"Graphic..", "surface_create"},
        {"File..", "file_text_open_read"},
        {"Resource..", "asset_get_index"},
        {"Resource..", "timeline_add"},
        {"Interaction..", "keyboard_check"},
        {"3D..", "gpu_set_blendmode"},
        {"Particle..", "part_system_create"},
        {"Misc..", "variable_global_exists"},
        {"Time..", "time_source_create"},
        {"DS..", "ds_list_create"},
        {"Sound..", "audio_play_sound"},
        {"Physics..", "physics_world_create"},
        {"Gamepad..", "gamepad_is_connected"},
        {"Buffers..", "buffer_create"},
        {"Buffers..", "vertex_create_buffer"},
        {"Networking..", "network_create_socket"},
        {"Shaders..", "shader_set"},
        {"Zubo..", "os_get_info"},
        {"Zubo..", "layer_create"},
    };
    int32_t previous = -1;
    for (const auto& m : members) {
        const int32_t index = IndexOf(m.member);
        EXPECT_GT(index, previous) << m.group << " " << m.member;
        previous = index;
    }
    // The graphics group opens with the display run, right after the maths
    // group's last member.
    const int32_t display = IndexOf("display_get_width");
    const BuiltinFunctionEntry* before = Function_GetEntry(display - 1);
    ASSERT_NE(before, nullptr);
    EXPECT_GT(IndexOf(before->name), IndexOf("abs"));
    EXPECT_LT(IndexOf(before->name), IndexOf("file_text_open_read"));

    const std::vector<std::string> labels = App_BuiltinGroupLabels();
    ASSERT_EQ(labels.size(), 19u);
    EXPECT_EQ(labels.front(), "Game..");
    EXPECT_EQ(labels.back(), "Wallpaper..");
}

}  // namespace
