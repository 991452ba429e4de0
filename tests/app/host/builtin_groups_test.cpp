// The builtin groups take their function indices in their fixed order,
// whichever subsystem implements each group: the groups carry the table's
// labels, and the runs a group takes from other subsystems (skeletons, the
// debug overlay, video, flex panels, GIF recording) sit at their places in
// it.
#include <gtest/gtest.h>

#include <string>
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

TEST(BuiltinGroups, GroupsHaveTheTablesLabelsInTheirOrder) {
    const std::vector<std::string> expected = {"",           "Game..",        "Math..",    "Graphic..",  "File..",
                                               "Resource..", "Interaction..", "3D..",      "Particle..", "Misc..",
                                               "Time..",     "DS..",          "Sound..",   "Physics..",  "Gamepad..",
                                               "Buffers..",  "Networking..",  "Shaders..", "Zubo..",     "Wallpaper.."};
    std::vector<std::string> labels;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups()) labels.emplace_back(group.label);
    EXPECT_EQ(labels, expected);
}

// A name's index inside its group, counted from 1 as the registration
// positions are.
int32_t PositionInGroup(const char* label, const char* name) {
    int32_t first = 0;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups()) {
        if (std::string(group.label) == label) return IndexOf(name) - first + 1;
        first += int32_t(group.names.size());
    }
    ADD_FAILURE() << label;
    return -1;
}

// The runs that other subsystems own sit at their places inside the groups
// that register them, not in groups of their own.
TEST(BuiltinGroups, RunsOfOtherSubsystemsSitAtTheirRegistrationPositions) {
    Host_RegisterBuiltins();
    const struct {
        const char* group;
        const char* name;
        int32_t position;
    } cases[] = {
        {"", "camera_create", 1},
        {"", "view_set_surface_id", 48},
        {"Game..", "move_random", 1},
        {"Graphic..", "display_get_width", 1},
        {"Graphic..", "shader_enable_corner_id", 197},
        {"Graphic..", "skeleton_animation_set", 233},
        {"Graphic..", "skeleton_slot_data", 288},
        {"Graphic..", "draw_enable_swf_aa", 289},
        {"Graphic..", "vector_sprite_cache_get_oldest_entry_age", 303},
        {"Graphic..", "ref_create", 304},
        {"Graphic..", "is_keyboard_used_debug_overlay", 332},
        {"Misc..", "flexpanel_create_node", 1},
        {"Misc..", "event_inherited", 71},
        {"Misc..", "debug_get_callstack", 88},
        {"Misc..", "gif_add_surface", 89},
        {"Misc..", "gif_open", 92},
        {"Misc..", "clipboard_has_text", 132},
        {"Zubo..", "iap_activate", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(PositionInGroup(c.group, c.name), c.position) << c.group << " " << c.name;
    // The Graphic group ends with the overlay's run.
    EXPECT_EQ(BuiltinOrder_Groups()[3].names.size(), 332u);
    // Platform: video between the console stand-ins, the language's own
    // builtins after the platform's last, then the Windows 8 stand-ins.
    const std::vector<std::vector<const char*>> runs = {
        {"psn_notice_screen_skip_flag", "video_open"},
        {"video_get_volume", "switch_get_operation_mode"},
        {"switch_mask_profanity", "@@NewLKLObject@@"},
        {"@@SetStatic@@", "win8_livetile_tile_notification"},
        {"debug_get_callstack", "gif_add_surface", "gif_save", "gif_save_buffer", "gif_open", "alarm_set"},
        {"external_free", "window_handle", "window_device", "window_post_message"},
    };
    for (const auto& run : runs)
        for (size_t i = 1; i < run.size(); ++i) EXPECT_EQ(IndexOf(run[i]), IndexOf(run[i - 1]) + 1) << run[i];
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
