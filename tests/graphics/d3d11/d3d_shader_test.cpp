// Game shaders on the Direct3D 11 device under Wine: a game built with
// programs of the project's shader writer sets a colour uniform and a
// matrix uniform from its Draw event; the pixels read back show them.
#include "d3d11/D3DFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "D3DGameRun.h"
#include "core/CoreModule.h"
#include "gamedata/GameDataModule.h"
#include "graphics/GpuModule.h"
#include "graphics/GraphicsBuiltins.h"
#include "graphics/Shaders.h"
#include "graphics/ShadersModule.h"
#include "graphics/VertexBuffersModule.h"
#include "io/IoModule.h"
#include "layers/LayersModule.h"
#include "runtime/RuntimeModule.h"
#include "vm/Function.h"
#include "vm/VMModule.h"

namespace {

// Assembler text of a call: arguments pushed last first.
std::string Real(double d) {
    // The longest %.17g text of a double has 24 characters, as in -1.7976931348623157e+308; with
    // both opcodes, the line ends and the terminator that makes 42 bytes, so 64 are enough.
    // Seventeen significant digits also bring back the same double when the text is parsed.
    char text[64];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
    return text;
}
// Nothing is escaped, so the string must hold no quote or line break of its own.
std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
// Each argument is itself code that leaves one value on the stack, so a Call can stand as an
// argument of another. Its own result stays on the stack until Store, popz.v or an enclosing call
// takes it.
std::string Call(const char* name, const std::vector<std::string>& args) {
    std::string out;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty list
    // adds nothing.
    for (size_t i = args.size(); i-- > 0;) out += args[i];
    return out + "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
// For calls whose result is not wanted: dropping it keeps the stack level from one statement to
// the next.
std::string Do(const char* name, const std::vector<std::string>& args) { return Call(name, args) + "popz.v\n"; }
std::string Global(const char* name) { return std::string("push.v global.$") + name + "$\n"; }
// Must follow a Call, not a Do, which would already have dropped the value to be stored.
std::string Store(const char* name) { return std::string("pop.v.v global.$") + name + "$\n"; }

// Two red 16 x 16 squares from vertex buffers of a position-colour format:
// one submitted from its data (left), one frozen (32 pixels right).
std::string VertexBufferGame() {
    std::string create;
    create += Do("vertex_format_begin", {});
    create += Do("vertex_format_add_position", {});
    create += Do("vertex_format_add_colour", {});
    create += Call("vertex_format_end", {}) + Store("fmt");
    // Two triangles sharing the diagonal from (16, 0) to (0, 16), written out as six separate
    // corners.
    const float corners[6][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 0}, {16, 16}, {0, 16}};
    for (const char* vb : {"vb_data", "vb_frozen"}) {
        // Index 3 is the first letter after "vb_": 'd' for vb_data, 'f' for vb_frozen. The offset
        // hangs on the name, so renaming a buffer can move its square.
        const float dx = vb[3] == 'f' ? 32.0f : 0.0f;
        create += Call("vertex_create_buffer", {}) + Store(vb);
        create += Do("vertex_begin", {Global(vb), Global("fmt")});
        for (const auto& c : corners) {
            // The added 16 puts the squares in rows 16 to 31: the test finds red in row 24 and
            // background in row 8.
            create += Do("vertex_position", {Global(vb), Real(c[0] + dx), Real(c[1] + 16)});
            create += Do("vertex_colour", {Global(vb), Real(0x0000FF), Real(1)});
        }
        create += Do("vertex_end", {Global(vb)});
    }
    create += Do("vertex_freeze", {Global("vb_frozen")});
    std::string draw;
    // Both submits take the same arguments, so a difference between the squares can only come from
    // the buffers.
    draw += Do("vertex_submit", {Global("vb_data"), Real(4), Real(-1)});
    draw += Do("vertex_submit", {Global("vb_frozen"), Real(4), Real(-1)});
    // Each raw piece ends just after a [code ...] header line, so the generated instructions
    // become the body of that section.
    return R"(
[game]
name = vbuffers
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0

[code vb_create]
)" + create +
           R"(
[code vb_draw]
)" + draw + R"(
[object obj_vb]
event create = vb_create
event draw 0 = vb_draw

[room rm_main]
width = 64
height = 48
instance obj_vb 0 0
)";
}

std::string ShaderGame() {
    // Shaders are named by number, counted in the order of the [shader] sections below: 0 is
    // sh_colour, 1 is sh_matrix and 2 is sh_broken, which is never set. Reordering the sections
    // changes what these calls select.
    std::string draw;
    // Orange through the colour uniform, top left.
    draw += Do("shader_set", {Real(0)});
    // The uniform is set after shader_set, while its shader is the current one. Green 0.5 is 127.5
    // of 255 and may be stored as 127 or 128, which is why the test compares with a tolerance of
    // 1.
    draw += Do("shader_set_uniform_f",
               {Call("shader_get_uniform", {Real(0), Text("u_colour")}), Real(1), Real(0.5), Real(0), Real(1)});
    draw += Do("draw_rectangle", {Real(0), Real(0), Real(15), Real(15), Real(0)});
    // Green, moved 32 pixels right by the matrix uniform.
    draw += Do("shader_set", {Real(1)});
    draw += Do("draw_set_colour", {Real(0x00FF00)});
    // The matrix is a translation by 32 in x with no rotation and scale 1, so the rectangle given
    // at columns 0 to 15 appears at 32 to 47. The test looks at column 40 for green and at column
    // 8 for the untouched background.
    draw +=
        Do("shader_set_uniform_matrix_array",
           {Call("shader_get_uniform", {Real(1), Text("u_mat")}),
            Call("matrix_build", {Real(32), Real(0), Real(0), Real(0), Real(0), Real(0), Real(1), Real(1), Real(1)})});
    draw += Do("draw_rectangle", {Real(0), Real(16), Real(15), Real(31), Real(0)});
    draw += Do("shader_reset", {Real(0)});
    // Built-in shaders again: blue.
    draw += Do("draw_set_colour", {Real(0xFF0000)});
    draw += Do("draw_rectangle", {Real(48), Real(32), Real(63), Real(47), Real(0)});
    return R"(
[game]
name = shaders
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0

[shader sh_colour]
program = uniform_colour

[shader sh_matrix]
program = matrix

[shader sh_broken]
error = "shader.vsh(3): error X3004: undeclared identifier 'q'"

[code shape_draw]
)" + draw + R"(
[object obj_shape]
event draw 0 = shape_draw

[room rm_main]
width = 64
height = 48
instance obj_shape 0 0
)";
}

void RegisterBuiltins() {
    if (Function_IsRegistered("draw_rectangle")) return;  // another test made them
    Graphics_RegisterDrawBuiltins();
}

// Additive blending (mode 1) of blue over red; the state pushed before it
// comes back with gpu_pop_state, so the last square covers normally.
std::string BlendGame() {
    std::string draw;
    // Appends to the draw text by reference. The far corner is x + 15, y + 15 because rectangles
    // include their last pixel, which gives 16 x 16.
    auto square = [&](double x, double y, int colour) {
        draw += Do("draw_set_colour", {Real(colour)});
        draw += Do("draw_rectangle", {Real(x), Real(y), Real(x + 15), Real(y + 15), Real(0)});
    };
    square(0, 0, 0x0000FF);
    square(32, 0, 0x0000FF);
    // The push has to come before the mode changes; it is the normal blending saved here that the
    // pop brings back for the last square.
    draw += Do("gpu_push_state", {});
    draw += Do("gpu_set_blendmode", {Real(1)});
    square(0, 0, 0xFF0000);  // red + blue
    draw += Do("gpu_pop_state", {});
    square(32, 0, 0xFF0000);  // blue over red
    return R"(
[game]
name = blending
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0

[code blend_draw]
)" + draw + R"(
[object obj_blend]
event draw 0 = blend_draw

[room rm_main]
width = 64
height = 48
instance obj_blend 0 0
)";
}

// A square facing the camera (normal 0, 0, -1) lit by a directional light
// shining into the screen (colour 128, 0, 0) over an ambient (0, 0, 64).
std::string LitGame() {
    std::string create;
    create += Do("vertex_format_begin", {});
    // The elements are declared in the order in which the loop below writes them for each vertex:
    // position, normal, colour, texture coordinate. Keep the two in step.
    for (const char* add : {"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_colour",
                            "vertex_format_add_texcoord"})
        create += Do(add, {});
    create += Call("vertex_format_end", {}) + Store("fmt");
    create += Call("vertex_create_buffer", {}) + Store("vb");
    create += Do("vertex_begin", {Global("vb"), Global("fmt")});
    const float corners[6][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 8}, {24, 24}, {8, 24}};
    for (const auto& c : corners) {
        create += Do("vertex_position_3d", {Global("vb"), Real(c[0]), Real(c[1]), Real(0)});
        create += Do("vertex_normal", {Global("vb"), Real(0), Real(0), Real(-1)});
        create += Do("vertex_colour", {Global("vb"), Real(0xFFFFFF), Real(1)});
        create += Do("vertex_texcoord", {Global("vb"), Real(0), Real(0)});
    }
    create += Do("vertex_end", {Global("vb")});
    // Colours hold red in the low byte, so 0x400000 is blue 64 and the light's 0x000080 is red
    // 128. Keeping them in separate channels shows which of the two is wrong when the test fails.
    create += Do("draw_light_define_ambient", {Real(0x400000)});
    create += Do("draw_light_define_direction", {Real(0), Real(0), Real(0), Real(1), Real(0x000080)});
    create += Do("draw_light_enable", {Real(0), Real(1)});
    std::string draw;
    // Lighting is on for this one submit and off again afterwards, so it does not carry over into
    // later drawing.
    draw += Do("draw_set_lighting", {Real(1)});
    draw += Do("vertex_submit", {Global("vb"), Real(4), Real(-1)});
    draw += Do("draw_set_lighting", {Real(0)});
    return R"(
[game]
name = lit
window_width = 64
window_height = 48
flags = 0
game_speed = 60

[options]
window_colour = 0

[code lit_create]
)" + create +
           R"(
[code lit_draw]
)" + draw + R"(
[object obj_lit]
event create = lit_create
event draw 0 = lit_draw

[room rm_main]
width = 64
height = 48
instance obj_lit 0 0
)";
}

const Module kTestModule = {.name = "shader test", .registerBuiltins = RegisterBuiltins};
// The layers draw the room's instances (their Draw events) in the frame.
const Module* const kModules[] = {&kTestModule, &g_CoreModule,         &g_VMModule,     &g_GameDataModule,
                                  &g_IoModule,  &g_RuntimeModule,      &g_LayersModule, &g_ShadersModule,
                                  &g_GpuModule, &g_VertexBuffersModule};

// Loads a game through the run sequence on a window of its own, the device
// started in the window step, before the shaders are read.
bool LoadShaderGame(D3DGameRun& run, const std::string& text, const char* origin, std::string* why) {
    // When the window cannot be opened, why is left untouched, so the caller's failure message is
    // empty in that case.
    if (!run.Open(400, 200)) return false;
    // With true here the tests need no StartGraphics call of their own, unlike the plain frames
    // test, which passes false.
    run.Prepare(kModules, true);
    return run.Load(text, origin, why);
}

// Runs three frames and gives the screen texture's pixels (0xAABBGGRR).
std::vector<uint32_t> RunFrames(D3DGameRun& run) {
    // If the frames do not run, the zeros are returned: indexing stays in range, and the probes
    // still fail because even the black background they expect has alpha 255.
    std::vector<uint32_t> screen(size_t(D3DGameRun::kWidth) * D3DGameRun::kHeight, 0);
    if (run.RunFrames(3)) run.ReadScreen(&screen);
    return screen;
}

TEST(D3DShaders, ColourAndMatrixUniformsShowInThePixels) {
    D3DGameRun run;
    std::string why;
    ASSERT_TRUE(LoadShaderGame(run, ShaderGame(), "shaders.txt", &why)) << why;
    // The broken shader keeps its place in the table, so the count is 3. This has to be an ASSERT,
    // since the next lines index the entries.
    ASSERT_EQ(g_Shaders.table.size(), 3u);
    EXPECT_GE(g_Shaders.table[0]->program, 0) << g_Shaders.table[0]->error;
    EXPECT_GE(g_Shaders.table[1]->program, 0) << g_Shaders.table[1]->error;
    EXPECT_EQ(g_Shaders.table[2]->error, "shader.vsh(3): error X3004: undeclared identifier 'q'");
    ASSERT_TRUE(run.RunFrames(3));

    std::vector<uint32_t> screen;
    ASSERT_TRUE(run.ReadScreen(&screen));
    struct Probe {
        int32_t x, y;
        uint32_t colour;  // 0xAABBGGRR
        const char* what;
    };
    const Probe probes[] = {{8, 8, 0xFF0080FFu, "colour uniform"},
                            {40, 24, 0xFF00FF00u, "rectangle moved by the matrix uniform"},
                            {8, 24, 0xFF000000u, "where the moved rectangle was given"},
                            {56, 40, 0xFFFF0000u, "built-in shaders after shader_reset"},
                            {30, 8, 0xFF000000u, "window colour"}};
    for (const Probe& p : probes) {
        const uint32_t got = screen[size_t(p.y) * 64 + p.x];
        // Channels are compared one at a time as signed ints, so a difference in either direction
        // counts and none spills into its neighbour.
        for (int c = 0; c < 4; ++c) {
            const int a = int((got >> (8 * c)) & 0xFF), b = int((p.colour >> (8 * c)) & 0xFF);
            EXPECT_LE(std::abs(a - b), 1) << p.what << " at " << p.x << "," << p.y << std::hex << ": 0x" << got;
        }
    }
}

TEST(D3DShaders, FrozenAndUnfrozenVertexBuffersDrawAlike) {
    D3DGameRun run;
    std::string why;
    ASSERT_TRUE(LoadShaderGame(run, VertexBufferGame(), "vbuffers.txt", &why)) << why;
    const std::vector<uint32_t> screen = RunFrames(run);
    // Columns near the left edge, in the middle and near the right edge of the square; adding 32
    // gives the same spot in the frozen one.
    for (const int32_t x : {2, 8, 13}) {
        EXPECT_EQ(screen[size_t(24) * 64 + x], 0xFF0000FFu) << "from data at " << x;
        EXPECT_EQ(screen[size_t(24) * 64 + x + 32], 0xFF0000FFu) << "frozen at " << x + 32;
    }
    EXPECT_EQ(screen[size_t(24) * 64 + 20], 0xFF000000u);
    EXPECT_EQ(screen[size_t(8) * 64 + 8], 0xFF000000u);
}

TEST(D3DShaders, LitTrianglesFollowTheLightingFormula) {
    D3DGameRun run;
    std::string why;
    ASSERT_TRUE(LoadShaderGame(run, LitGame(), "lit.txt", &why)) << why;
    const std::vector<uint32_t> screen = RunFrames(run);
    // rgb = min(max(dot(-n, direction), 0) x light x vertex rgb + ambient, 1)
    const float light[3] = {128 / 255.0f, 0, 0}, ambient[3] = {0, 0, 64 / 255.0f};
    const float facing = 1.0f;  // -n = (0, 0, 1), direction (0, 0, 1)
    uint32_t expected = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        // Red gives 128 / 255 and blue 64 / 255, with green 0, so the expected pixel is
        // 0xFF400080.
        const float v = std::min(facing * light[c] * 1.0f + ambient[c], 1.0f);
        expected |= uint32_t(std::lround(v * 255.0f)) << (8 * c);
    }
    const uint32_t got = screen[size_t(16) * 64 + 16];
    for (int c = 0; c < 4; ++c) {
        const int a = int((got >> (8 * c)) & 0xFF), b = int((expected >> (8 * c)) & 0xFF);
        EXPECT_LE(std::abs(a - b), 1) << std::hex << "got 0x" << got << " expected 0x" << expected;
    }
    EXPECT_EQ(screen[size_t(40) * 64 + 40], 0xFF000000u);
}

TEST(D3DShaders, BlendModesAddAndPopStateRestores) {
    D3DGameRun run;
    std::string why;
    ASSERT_TRUE(LoadShaderGame(run, BlendGame(), "blending.txt", &why)) << why;
    const std::vector<uint32_t> screen = RunFrames(run);
    EXPECT_EQ(screen[size_t(8) * 64 + 8], 0xFFFF00FFu) << std::hex << screen[size_t(8) * 64 + 8];
    // Were additive blending still on, the red below would show through and this pixel would be
    // 0xFFFF00FF, like the one before.
    EXPECT_EQ(screen[size_t(8) * 64 + 40], 0xFFFF0000u) << std::hex << screen[size_t(8) * 64 + 40];
}

}  // namespace
