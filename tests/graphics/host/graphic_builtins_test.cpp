// The "Graphic.." group: its registration order, colour numbers, clears
// with their argument rules, thick lines and arrows, and the GUI size.
#include <string>
#include <vector>

#include "graphics/GraphicsBuiltins.h"
#include "graphics/GuiBuiltins.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "host/GraphicBuiltinsFixture.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

TEST_F(GraphicBuiltinsTest, RunsAreRegisteredInTheGroupsOrder) {
    // The order of this list is the thing being tested: each name must have the index right after
    // the one before it. A builtin added inside the run has to be added here at the same place.
    const std::vector<const char*> colours = {"screen_save",
                                              "screen_save_part",
                                              "draw_getpixel",
                                              "draw_getpixel_ext",
                                              "draw_set_color",
                                              "draw_set_colour",
                                              "draw_set_alpha",
                                              "draw_get_color",
                                              "draw_get_colour",
                                              "draw_get_alpha",
                                              "make_color_rgb",
                                              "make_colour_rgb",
                                              "make_color_hsv",
                                              "make_colour_hsv",
                                              "color_get_red",
                                              "colour_get_red",
                                              "color_get_green",
                                              "colour_get_green",
                                              "color_get_blue",
                                              "colour_get_blue",
                                              "color_get_hue",
                                              "colour_get_hue",
                                              "color_get_saturation",
                                              "colour_get_saturation",
                                              "color_get_value",
                                              "colour_get_value",
                                              "merge_color",
                                              "merge_colour",
                                              "draw_clear",
                                              "draw_clear_alpha",
                                              "draw_clear_depth",
                                              "draw_clear_stencil",
                                              "draw_clear_ext",
                                              "draw_point",
                                              "draw_line",
                                              "draw_line_width",
                                              "draw_rectangle",
                                              "draw_roundrect",
                                              "draw_roundrect_ext",
                                              "draw_triangle",
                                              "draw_circle",
                                              "draw_ellipse",
                                              "draw_arrow",
                                              "draw_button",
                                              "draw_healthbar"};
    int32_t previous = -1;
    for (const char* name : colours) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(name, &index)) << name;
        // The first name is compared with itself and always passes, so the run may start at any
        // index. From then on a gap or a swap fails and is reported with the name where it shows.
        EXPECT_EQ(index, previous < 0 ? index : previous + 1) << name;
        previous = index;
    }
    // These two must be neighbours: surface_create takes the index right after
    // shader_enable_corner_id.
    int32_t corner = -1, create = -1;
    ASSERT_TRUE(Function_Find("shader_enable_corner_id", &corner));
    ASSERT_TRUE(Function_Find("surface_create", &create));
    EXPECT_EQ(create, corner + 1);
}

TEST_F(GraphicBuiltinsTest, ColourNumbersAreNotClampedAndMergeRoundsHalfToEven) {
    // 300 is 0x12C. It is kept whole instead of being cut to 255, so the excess spills into the
    // next byte: red reads back as 0x2C, which is 44, and green as 1.
    EXPECT_EQ(Real("make_colour_rgb", {300, 0, 0}), 300);
    EXPECT_EQ(Real("colour_get_red", {300}), 44);
    EXPECT_EQ(Real("color_get_green", {300}), 1);
    // Red is the lowest byte, so pure red is 0x0000FF. A hue of 255 has gone full circle and is
    // red again.
    EXPECT_EQ(Real("make_color_hsv", {255, 255, 255}), 0x0000FF);
    // Halfway between 0 and 255 is 127.5, which rounds to the even 128, or 0x80. Cutting off the
    // fraction would give 0x7F.
    EXPECT_EQ(Real("merge_colour", {0x000000, 0xFFFFFF, 0.5}), 0x808080);
}

TEST_F(GraphicBuiltinsTest, ClearsCheckTheirArguments) {
    // Only a colour is passed, so the call must stop at the missing alpha.
    Call("draw_clear_ext", {RValue_MakeReal(255)});
    EXPECT_NE(std::string(Error_LastText()).find("argument alpha must be specified"), std::string::npos);
    // Drops the first error's text, so the next check cannot be met by a leftover. The headless
    // flag is set again after the reset and before the next call that fails.
    Error_ResetState();
    g_ErrorState.headless = true;
    Call("draw_clear_depth", {});
    EXPECT_NE(std::string(Error_LastText()).find("draw_clear_depth() - should be passed a single parameter"),
              std::string::npos);
}

TEST_F(GraphicBuiltinsTest, SurfacesOfUnusableSizesAndFormatsAreRefused) {
    // The arguments are width, height and an optional format. The error is only a part of the
    // message, looked for inside the whole text.
    struct Case {
        std::vector<double> args;
        const char* error;
    };
    // Each row breaks one rule: a zero width, a format that cannot be created, a format the
    // platform does not support, and a width beyond the largest texture. Formats 7 and 11 give
    // different messages, so the two refusals must stay apart.
    const Case cases[] = {
        {{0, 10}, "width or height with a value less than or equal to zero"},
        {{10, 10, 7}, "Surface can't be created with format 7"},
        {{10, 10, 11}, "Platform doesn't support surface created with format 11"},
        {{100000, 10}, "above the largest texture size"},
    };
    for (const Case& c : cases) {
        Error_ResetState();
        g_ErrorState.headless = true;
        // A refused surface returns 0, so the result alone does not tell why; the reason is in the
        // error text.
        EXPECT_EQ(Real("surface_create", c.args), 0) << c.error;
        EXPECT_NE(std::string(Error_LastText()).find(c.error), std::string::npos) << Error_LastText();
    }
    // A refusal must also leave no surface id behind, whichever check stopped it.
    EXPECT_TRUE(Surface_Ids().empty());
}

TEST_F(GraphicBuiltinsTest, ThickLinesAndArrowsOfNoLengthDrawNothing) {
    // Forgets what was drawn before, so the counts below come from this test's calls alone.
    dev->ClearRecords();
    // Start and end are the same point, which gives no direction to lay the width or the arrow
    // head across.
    Real("draw_line_width", {5, 5, 5, 5, 3});
    Real("draw_arrow", {5, 5, 5, 5, 3});
    EXPECT_EQ(Vertices(), 0u);
    Real("draw_line_width", {0, 0, 10, 0, 4});
    // The count is in bytes. A thick line is a quad made of two triangles, hence six vertices.
    EXPECT_EQ(Vertices(), 6u * sizeof(VertexXYZC));
    // A head larger than the line: the shaft and the head of the line's length.
    Real("draw_arrow", {0, 0, 10, 0, 50});
    EXPECT_GT(Vertices(), 0u);
}

TEST_F(GraphicBuiltinsTest, GuiSizeFollowsTheSettings) {
    Real("display_set_gui_size", {1280, 720});
    EXPECT_EQ(Real("display_get_gui_width", {}), 1280);
    EXPECT_EQ(Real("display_get_gui_height", {}), 720);
    // The scale divides the size: at 2 the GUI is half as wide as the display, and the 1280 by 720
    // set before no longer applies.
    Real("display_set_gui_maximise", {2, 2});
    EXPECT_EQ(Real("display_get_gui_width", {}), kWidth / 2);
    // A scale of -1 gives the full display size.
    Real("display_set_gui_maximise", {-1, -1});
    EXPECT_EQ(Real("display_get_gui_height", {}), kHeight);
    Real("display_set_gui_maximise", {0, 0});  // a scale of 0 counts as 1
    EXPECT_EQ(Real("display_get_gui_width", {}), kWidth);
    // The settings are global, so they go back to their defaults for the tests that follow.
    g_GuiSettings = GuiSettings();
}

// Texture queries take page ids and registered page entries; any other
// number is no texture (and never read as an address).
TEST_F(GraphicBuiltinsTest, TextureCoverageOfPagesAndEntries) {
    const int32_t page = TexturePage_CreateEmpty(30, 20, false, 6);
    ASSERT_GE(page, 0);
    const CTexturePage* record = TexturePage_Get(page, true);
    ASSERT_NE(record, nullptr);
    // Guards the divisions below against a zero device size.
    ASSERT_GT(record->deviceWidth, 0);
    // The page's share of its device texture, which may be larger than the page. If the device
    // texture were 32 wide, a page of 30 would cover 30 / 32 = 0.9375.
    const double w = 30.0 / record->deviceWidth, h = 20.0 / record->deviceHeight;
    EXPECT_NEAR(Real("texture_get_width", {double(page)}), w, 1e-6);
    EXPECT_NEAR(Real("texture_get_height", {double(page)}), h, 1e-6);

    TexturePageEntry entry{};
    entry.texture = static_cast<int16_t>(page);
    // The entry's texture value as a double, the form in which scripts pass it.
    const double asValue = double(TextureValue_FromEntry(&entry));
    // The same number is asked for before and after registration: unknown it counts as a whole
    // texture, and once registered it gives the page's coverage.
    EXPECT_EQ(Real("texture_get_width", {asValue}), 1.0) << "an entry nobody registered";
    TexturePageEntry_Register(&entry);
    EXPECT_NEAR(Real("texture_get_width", {asValue}), w, 1e-6);
    // The entry is a local variable, so it must leave the registry before it goes out of scope.
    TexturePageEntry_Unregister(&entry);

    // A negative id, an id far beyond the pages, and a number much larger than either. Each must
    // fail the lookup and answer 1.0.
    for (double none : {-1.0, 1e9, 123456789.0 * 4096})
        EXPECT_EQ(Real("texture_get_width", {none}), 1.0) << none;
    // Preloading or prioritising no texture does nothing.
    Real("texture_preload", {1e9});
    Real("texture_set_priority", {-1, 3});
    Real("texture_preload", {double(page)});
    // Covers the calls with no texture as well as the preload of the real page.
    EXPECT_FALSE(g_ErrorState.errorOccurred);
    TexturePage_Free(page);
}

// The UVs of a registered entry: its rectangle on the page's device size,
// its offset and its trimmed share of the frame; ids and unknown values give
// the whole texture. The global texture scale takes powers of two only.
TEST_F(GraphicBuiltinsTest, TextureUvsAndTheGlobalScale) {
    const int32_t page = TexturePage_CreateEmpty(30, 20, false, 6);
    ASSERT_GE(page, 0);
    const CTexturePage* record = TexturePage_Get(page, true);
    ASSERT_NE(record, nullptr);
    const auto uvs = [](double value) {
        RValue r = Call("texture_get_uvs", {RValue_MakeReal(value)});
        std::vector<double> out;
        if (RValue_GetKind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < r.arr->length; ++i) out.push_back(r.arr->values[i].real);
        RValue_Free(&r);
        return out;
    };
    // Left, top, right and bottom as shares of the device texture, then the x and y offset, then
    // the trimmed width and height as shares of the frame.
    const std::vector<double> whole = {0, 0, 1, 1, 0, 0, 1, 1};
    // A plain page id gives the whole range too, although texture_get_width reports only the part
    // the page covers.
    EXPECT_EQ(uvs(double(page)), whole);
    EXPECT_EQ(uvs(-1), whole);
    EXPECT_EQ(uvs(1e9), whole);
    TexturePageEntry entry{};
    // The widths and heights differ on purpose, so that a mix-up of the axes shows in the result.
    entry.x = 2, entry.y = 4, entry.w = 10, entry.h = 8, entry.x_offset = 1, entry.y_offset = 3;
    entry.crop_width = 10, entry.crop_height = 8, entry.original_width = 20, entry.original_height = 32;
    entry.texture = static_cast<int16_t>(page);
    TexturePageEntry_Register(&entry);
    const double dw = record->deviceWidth, dh = record->deviceHeight;
    const std::vector<double> got = uvs(double(TextureValue_FromEntry(&entry)));
    // Right is 2 + 10 = 12 and bottom is 4 + 8 = 12, each over the device size. The offsets stay
    // in pixels. The trimmed shares are 10 / 20 = 0.5 and 8 / 32 = 0.25.
    const std::vector<double> want = {2 / dw, 4 / dh, 12 / dw, 12 / dh, 1, 3, 0.5, 0.25};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    TexturePageEntry_Unregister(&entry);
    TexturePage_Free(page);

    // 3 is no power of two, 0 and -2 are not positive, and 2.5 is not an integer.
    for (double bad : {3.0, 0.0, -2.0, 2.5}) {
        Error_ResetState();
        g_ErrorState.headless = true;
        Real("texture_global_scale", {bad});
        EXPECT_NE(std::string(Error_LastText()).find("texture global scale needs to be a positive power of 2 integer"),
                  std::string::npos)
            << bad;
    }
    // A fresh error state, so the flag checked below speaks for the scale of 4 alone.
    Error_ResetState();
    g_ErrorState.headless = true;
    Real("texture_global_scale", {4});
    EXPECT_FALSE(g_ErrorState.errorOccurred);
    EXPECT_EQ(g_TextureGlobalScale, 4);
    Real("texture_global_scale", {3});
    EXPECT_EQ(g_TextureGlobalScale, 4) << "a refused scale is not stored";
    Error_ResetState();
    g_ErrorState.headless = true;
    // Puts the global scale back to 1, since the value would otherwise carry over into later
    // tests.
    Real("texture_global_scale", {1});
    EXPECT_EQ(g_TextureGlobalScale, 1);
}

}  // namespace
