// The builtin groups take their function indices in their fixed order,
// whichever subsystem implements each group: a member of each group comes
// after a member of the group before it, and the display run opens the
// graphics group right after the last member of the maths group.
#include <gtest/gtest.h>

#include <vector>

#include "app/GameHost.h"
#include "vm/BuiltinOrder.h"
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
        {"Resource..", "sprite_exists"},
        {"Resource..", "timeline_add"},
        {"Resource..", "asset_get_index"},
        {"Resource..", "tag_get_asset_ids"},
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
        {"Video..", "video_open"},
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

    const auto groups = BuiltinOrder_Groups();
    // New groups only ever come after the ones that were there.
    ASSERT_GE(groups.size(), 19u);
    EXPECT_STREQ(groups.front().label, "Game..");
    EXPECT_STREQ(groups[18].label, "Wallpaper..");
}

// The resource group is the one home of its order: owners registered after
// it (sprites, fonts, paths, timelines, curves and sequences) fill their
// slots; a slot without an owner in this build keeps its place.
TEST(BuiltinGroups, ResourceOwnersFillTheirSlotsInTheGroupsOrder) {
    Host_RegisterBuiltins();
    const std::vector<std::vector<const char*>> runs = {
        {"sprite_exists", "sprite_get_name", "sprite_get_number"},
        {"asset_get_index", "asset_get_type", "asset_get_ids", "animcurve_get", "animcurve_get_channel"},
        {"layer_fx_is_enabled", "tag_get_asset_ids"},
    };
    for (const auto& run : runs)
        for (size_t i = 1; i < run.size(); ++i) EXPECT_EQ(IndexOf(run[i]), IndexOf(run[i - 1]) + 1) << run[i];
    const auto routine = [](const char* name) { return Function_GetEntry(IndexOf(name))->function; };
    // Every slot has its owner's routine in this build, the texture run of
    // the skeleton group's owner included.
    EXPECT_NE(routine("texture_global_scale"), routine("texture_get_uvs"));
    for (const char* filled :
         {"sprite_exists", "font_exists", "font_set_cache_size", "path_exists", "timeline_exists", "animcurve_get",
          "fx_create", "texture_get_width", "texture_global_scale", "texture_get_uvs"})
        EXPECT_FALSE(Function_IsStandIn(Function_GetEntry(IndexOf(filled)))) << filled;
}

}  // namespace
