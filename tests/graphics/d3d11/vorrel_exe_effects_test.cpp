// Vorrel.exe under Wine draws a built room with layer effects and game
// shaders; the pixels are read from the display at the window's client
// area: an effect layer's tint filter changes everything drawn below it, a
// single-layer filter changes only what its layer drew, a layer shader
// paints its layer, a texture bound to stage 1 shows through a shader, and
// a shader holding a compiler message raises that text.
#include <gtest/gtest.h>

#include "VorrelExeRun.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TestGames.h"
#include "WineTestPaths.h"
#include "win32/d3d_test_support.h"

#ifdef VORREL_EXE
namespace {

// Assembler text of a call: arguments pushed last first.
std::string Int(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }
// The number comes as text and is pasted as it stands, so the assembler sees exactly the digits
// the caller wrote; std::to_string would spell 0.5 as 0.500000.
std::string Real(const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; }
// The text goes between the quotes without escaping, so it must hold no quote or line break of its
// own.
std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
// A variable is pushed as a v value already, so no conversion follows as it does for the constants
// above.
std::string Var(const char* s) { return std::string("push.v ") + s + "\n"; }
// Walks the arguments from last to first, which leaves the first one on top of the stack. Each
// element must be text that leaves one value, so a nested Call fits as an argument. Call("f",
// {Int(1), Int(2)}) gives push 2, push 1, call.i f(2). The loop tests i before lowering it, so an
// empty list adds nothing and the unsigned index never goes below zero inside the body.
std::string Call(const char* name, const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = args.size(); i-- > 0;) out += args[i];
    return out + "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
// A call leaves its result on the stack; popz drops it, so statements can be strung together
// without the stack growing. Use Call instead where the result is an argument or is stored.
std::string Do(const char* name, const std::vector<std::string>& args) { return Call(name, args) + "popz.v\n"; }

// Shaders: 0 the tint filter's, 1 one colour, 2 stage-1 texture x tint, 3 a
// compiler message.
std::string EffectsGame() {
    // Runs as the room's creation code. The uniform is set between shader_set and shader_reset,
    // while shader 1 is the current one, and the test relies on that blue (0, 0, 1, 1) still being
    // there when layer Front is drawn with the shader later.
    const std::string setup = Do("shader_set", {Int(1)}) +
                              Do("shader_set_uniform_f", {Call("shader_get_uniform", {Int(1), Text("u_colour")}),
                                                          Real("0.0"), Real("0.0"), Real("1.0"), Real("1.0")}) +
                              Do("shader_reset", {}) + Do("layer_shader", {Text("Front"), Int(1)});
    // The surface is made and filled once in the create event and kept in a global, because the
    // draw event needs it in each frame. 0x00FF00 is green whether the bytes are read as RGB or
    // BGR.
    const std::string stageCreate = Call("surface_create", {Int(8), Int(8)}) + "pop.v.v global.$surf$\n" +
                                    Do("surface_set_target", {Var("global.$surf$")}) +
                                    Do("draw_clear", {Int(0x00FF00)}) + Do("surface_reset_target", {});
    // The tint is all ones, so the stage-1 texture comes through unchanged: the white sprite 0
    // only supplies the square, and green can come from nowhere but the surface. The shader is
    // reset at the end so that later drawing does not use it.
    const std::string stageDraw =
        Do("shader_set", {Int(2)}) +
        Do("texture_set_stage", {Call("shader_get_sampler_index", {Int(2), Text("tex")}),
                                 Call("surface_get_texture", {Var("global.$surf$")})}) +
        Do("shader_set_uniform_f",
           {Call("shader_get_uniform", {Int(2), Text("u_tint")}), Real("1.0"), Real("1.0"), Real("1.0"), Real("1.0")}) +
        Do("draw_sprite", {Int(0), Int(0), Var("self.$x$"), Var("self.$y$")}) + Do("shader_reset", {});
    // Scripts name shaders and sprites by number, counted from 0 in the order of their sections,
    // so moving a section changes what Int(1) or Int(2) means above. Deeper layers are drawn
    // first: Ground 200, Back 100, Fx 50, Mid 20, Front 0, Top -10. The Fx filter therefore
    // reaches Ground and Back but not the three layers above it. Colours are written with red in
    // the lowest byte, so #FF0000FF is the red tint and #FF00FF00 the green one.
    return std::string(R"(
[game]
name = exe_effects
display_name = Effects
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x000000

[shader tint_shader]
program = tint_filter

[shader sh_colour]
program = uniform_colour

[shader sh_stage]
program = texture_tint

[shader sh_broken]
error = "shader.vsh(3): error X3004: undeclared identifier 'q'"

[effect_definition tint]
json = {"name":"tint","type":"filter","parameters":[{"name":"u_tint","type":"float","elements":4,"defaults":[1,1,1,1]}]}

[sprite spr_white]
size = 30 30
colour = 0xFFFFFFFF

[code setup]
)") + setup +
           "\n[code stage_create]\n" + stageCreate + "\n[code stage_draw]\n" + stageDraw + R"(
[object obj_white]
sprite = spr_white

[object obj_stage]
event create = stage_create
event draw = stage_draw

[room rm_main]
width = 160
height = 120
creation_code = setup
layer Top type=instances depth=-10
instance obj_stage 10 60
layer Front type=instances depth=0
instance obj_white 60 10
layer Mid type=instances depth=20 effect=tint
fx_param u_tint #FF00FF00
instance obj_white 110 10
layer Fx type=effect depth=50 effect=tint
fx_param u_tint #FF0000FF
layer Back type=instances depth=100
instance obj_white 10 10
layer Ground type=background depth=200 colour=0xFF804080
)";
}

bool Near(COLORREF a, COLORREF b) {
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) <= 2 &&
           std::abs(int(GetGValue(a)) - int(GetGValue(b))) <= 2 && std::abs(int(GetBValue(a)) - int(GetBValue(b))) <= 2;
}

TEST(VorrelExeEffects, FiltersLayerShadersAndStageTexturesShowInTheWindow) {
    const auto image = vtest::BuildGame(EffectsGame().c_str(), "exe_effects.txt");
    struct Probe {
        int x, y;
        COLORREF want;
        const char* what;
    };
    // Each square is 30 x 30, so the one placed at (10, 10) covers 10 to 39 and (25, 25) lies near
    // its middle. The point (145, 55) is outside the Mid square at (110, 10): the ground 0x80,
    // 0x40, 0x80 under the red tint gives (0x80, 0, 0), and if Mid's green tint also reached it
    // the pixel would be black.
    const Probe probes[] = {
        {25, 25, RGB(255, 0, 0), "white square below the effect layer: red only"},
        {100, 100, RGB(0x80, 0, 0), "background below the effect layer: red only"},
        {125, 25, RGB(0, 255, 0), "single-layer filter: its layer's square green"},
        {145, 55, RGB(0x80, 0, 0), "single-layer filter leaves what its layer did not draw"},
        {75, 25, RGB(0, 0, 255), "layer shader: one colour"},
        {25, 75, RGB(0, 255, 0), "stage-1 texture through the shader"},
    };
    // Starts out black, which none of the probes wants, so a colour that was not read cannot pass.
    COLORREF seen[sizeof probes / sizeof probes[0]] = {};
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_effects_exe", 700, [&](HWND window) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        // The DC of the whole screen, so the pixels are those really shown. GetPixel then needs
        // screen coordinates, hence the client origin added to each probe.
        HDC dc = GetDC(nullptr);
        for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i)
            seen[i] = GetPixel(dc, origin.x + probes[i].x, origin.y + probes[i].y);
        ReleaseDC(nullptr, dc);
    });
    // Stops here with the log, since the colours mean nothing without a window.
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i)
        EXPECT_TRUE(Near(seen[i], probes[i].want))
            << probes[i].what << " at " << probes[i].x << "," << probes[i].y << ": " << std::hex << seen[i];
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

// With two views the room is drawn once per view, and each time an
// everything-below filter changes only that view's port: the first view's
// picture is not filtered a second time in the second view's pass.
TEST(VorrelExeEffects, AFilterStaysInsideEachViewsPort) {
    // Both views show the same 80 x 120 part of the room at its own size, in ports that touch at x
    // = 80. The only thing drawn is a white ground below the filter, so a pixel's brightness tells
    // how often the filter ran over it.
    const char kGame[] = R"(
[game]
name = exe_port
window_width = 160
window_height = 120
flags = 0
debugger_disabled = true

[shader tint_shader]
program = tint_filter

[effect_definition tint]
json = {"name":"tint","type":"filter","parameters":[{"name":"u_tint","type":"float","elements":4,"defaults":[1,1,1,1]}]}

[room rm]
width = 160
height = 120
views_enabled = true
view visible=1 x=0 y=0 w=80 h=120 port_x=0 port_y=0 port_w=80 port_h=120
view visible=1 x=0 y=0 w=80 h=120 port_x=80 port_y=0 port_w=80 port_h=120
layer Fx type=effect depth=0 effect=tint
fx_param u_tint #FF808080
layer Ground type=background depth=100 colour=0xFFFFFFFF
)";
    const auto image = vtest::BuildGame(kGame, "exe_port.txt");
    COLORREF first = 0, second = 0;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_port_exe", 700, [&](HWND window) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        // The middle of the first port; the middle of the second is 80 pixels to the right, at x =
        // 120.
        first = GetPixel(dc, origin.x + 40, origin.y + 60);
        second = GetPixel(dc, origin.x + 120, origin.y + 60);
        ReleaseDC(nullptr, dc);
    });
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    // White x 0.5 once in each port (twice would be a quarter).
    EXPECT_TRUE(Near(first, RGB(0x80, 0x80, 0x80))) << std::hex << first;
    EXPECT_TRUE(Near(second, RGB(0x80, 0x80, 0x80))) << std::hex << second;
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

TEST(VorrelExeEffects, AShaderHoldingACompilerMessageRaisesItsText) {
    // The broken shader is the only one, so it has number 0. It is used from the Draw event, and
    // the message is expected at that point rather than from building the game.
    const std::string game = R"(
[game]
name = exe_broken_shader
window_width = 64
window_height = 48
flags = 0
debugger_disabled = true

[shader sh_broken]
error = "shader.vsh(3): error X3004: undeclared identifier 'q'"

[code go]
)" + Do("shader_set", {Int(0)}) +
                             R"(
[object obj]
event draw = go

[room rm]
instance obj 0 0
)";
    const auto image = vtest::BuildGame(game.c_str(), "exe_broken_shader.txt");
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_broken_shader_exe", 300);
    // Looks for the whole message, with its brackets and quotes, so a shortened or reworded text
    // fails. The log is the only thing checked here, not the window or the exit code.
    EXPECT_NE(run.log.find("shader.vsh(3): error X3004: undeclared identifier 'q'"), std::string::npos) << run.log;
}

// Wine's compiler makes the same program as the shader writer's
// uniform_colour; given to the builder as bytecode files, its tables come
// from the containers' reflection. Both draw their layer in the colour set.
const char kCompiledVertex[] =
    "cbuffer Matrices : register(b0) { row_major float4x4 lk_Matrices[5]; };\n"
    "struct I { float3 p : POSITION; float4 c : COLOR; float2 t : TEXCOORD; };\n"
    "struct O { float4 p : SV_Position; float4 c : COLOR; float2 t : TEXCOORD; };\n"
    "O main(I i) { O o; o.p = mul(float4(i.p, 1), lk_Matrices[4]); o.c = i.c; o.t = i.t; return o; }\n";
// The pixel shader lists the vertex shader's outputs in the same order although it uses none of
// them, which keeps the two signatures matching.
const char kCompiledPixel[] =
    "cbuffer Pixel : register(b0) { float4 u_colour; };\n"
    "float4 main(float4 p : SV_Position, float4 c : COLOR, float2 t : TEXCOORD) : SV_Target { return u_colour; }\n";

TEST(VorrelExeEffects, AProgramFromWinesCompilerDrawsLikeTheWritersOne) {
    ComPtr<ID3DBlob> vs, ps;
    // ASSERT rather than EXPECT, because the blobs are dereferenced below.
    ASSERT_TRUE(compileHlsl(kCompiledVertex, "main", "vs_4_0", vs));
    ASSERT_TRUE(compileHlsl(kCompiledPixel, "main", "ps_4_0", ps));
    // File names are appended directly, so the folder has to end in a separator.
    const std::string dir = TempFolder();
    // Binary mode matters: text mode would write a 0x0A byte of the bytecode as 0x0D 0x0A. Each
    // stream is a temporary that closes at the end of its statement, so both files are complete
    // before the game is built from them.
    for (const auto& [name, blob] :
         {std::pair{"vorrel_compiled.vs.cso", vs.Get()}, std::pair{"vorrel_compiled.ps.cso", ps.Get()}})
        std::ofstream(dir + name, std::ios::binary)
            .write(static_cast<const char*>(blob->GetBufferPointer()), std::streamsize(blob->GetBufferSize()));
    std::string setup;
    // Both shaders get the same colour, with a different value in red, green and blue so that
    // swapped channels would show.
    for (int shader : {0, 1})
        setup += Do("shader_set", {Int(shader)}) +
                 Do("shader_set_uniform_f", {Call("shader_get_uniform", {Int(shader), Text("u_colour")}), Real("1.0"),
                                             Real("0.5"), Real("0.25"), Real("1.0")}) +
                 Do("shader_reset", {});
    setup += Do("layer_shader", {Text("Written"), Int(0)}) + Do("layer_shader", {Text("Compiled"), Int(1)});
    // Written is shader 0 and Compiled shader 1 by the order of their sections, matching the
    // numbers in setup. The white sprites would show as white if a layer's shader were not
    // applied.
    const std::string game = R"(
[game]
name = exe_compiled
window_width = 160
window_height = 120
flags = 0
debugger_disabled = true

[shader sh_written]
program = uniform_colour

[shader sh_compiled]
vertex_file = ")" + dir + R"(vorrel_compiled.vs.cso"
pixel_file = ")" + dir + R"(vorrel_compiled.ps.cso"

[sprite spr_white]
size = 30 30
colour = 0xFFFFFFFF

[object obj_white]
sprite = spr_white

[code setup]
)" + setup + R"(
[room rm]
width = 160
height = 120
creation_code = setup
layer Written type=instances depth=0
instance obj_white 10 10
layer Compiled type=instances depth=10
instance obj_white 60 10
)";
    const auto image = vtest::BuildGame(game, "exe_compiled.txt");
    COLORREF written = 0, compiled = 0;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_compiled_exe", 700, [&](HWND window) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        written = GetPixel(dc, origin.x + 25, origin.y + 25);
        compiled = GetPixel(dc, origin.x + 75, origin.y + 25);
        ReleaseDC(nullptr, dc);
    });
    // Deleted before the assertions, since a failed ASSERT leaves the test at once and would keep
    // the files on disk.
    DeleteFileA((dir + "vorrel_compiled.vs.cso").c_str());
    DeleteFileA((dir + "vorrel_compiled.ps.cso").c_str());
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    // 1.0, 0.5 and 0.25 of 255 are 255, 127.5 and 63.75, so the rounded colour is compared with
    // Near.
    EXPECT_TRUE(Near(written, RGB(255, 128, 64))) << std::hex << written;
    EXPECT_TRUE(Near(compiled, RGB(255, 128, 64))) << std::hex << compiled;
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

}  // namespace
#endif
