// Pixels read back by a game in Vorrel.exe under Wine: draw_getpixel sees
// a rectangle the same Draw event drew into the application surface,
// surface_getpixel a surface cleared blue, screen_save writes the window's
// last frame as a PNG that Python's imaging library reads back, a
// surface of a format the device cannot draw into is refused, and a
// surface's pixels and depths cross byte buffers.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "BufferSurfaceGame.h"
#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

const char kGame[] = R"(
[game]
name = readback_probe
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[code probe_create]
push.i.e 16
conv.i.v
push.i.e 16
conv.i.v
call.i surface_create(2)
pop.v.v global.$s$
push.i.e 0
conv.i.v
pop.v.v global.$frame$

[code probe_draw]
push.i.e 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 30
conv.i.v
push.i.e 30
conv.i.v
push.i.e 10
conv.i.v
push.i.e 10
conv.i.v
call.i draw_rectangle(5)
popz.v
push.i.e 20
conv.i.v
push.i.e 20
conv.i.v
call.i draw_getpixel_ext(2)
push.s "draw {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 20
conv.i.v
push.i.e 20
conv.i.v
call.i draw_getpixel(2)
push.s "drawrgb {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.v global.$s$
call.i surface_set_target(1)
popz.v
push.i 16711680
conv.i.v
call.i draw_clear(1)
popz.v
call.i surface_reset_target(0)
popz.v
push.i.e 4
conv.i.v
push.i.e 4
conv.i.v
push.v global.$s$
call.i surface_getpixel(3)
push.s "surf {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 4
conv.i.v
push.i.e 4
conv.i.v
push.v global.$s$
call.i surface_getpixel_ext(3)
push.s "surfext {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.v global.$frame$
push.i 1
add.i.v
pop.v.v global.$frame$
push.v global.$frame$
push.i.e 30
set.i.v eq
bf done
push.s "shot.png"
conv.s.v
call.i screen_save(1)
popz.v
push.i.e 11
conv.i.v
call.i surface_format_is_supported(1)
push.s "format11 {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i game_end(0)
popz.v
push.i.e 11
conv.i.v
push.i.e 8
conv.i.v
push.i.e 8
conv.i.v
call.i surface_create(3)
popz.v
done:

[object obj_probe]
event create = probe_create
event draw = probe_draw

[room rm_main]
width = 160
height = 120
layer Back type=background depth=100 sprite=-1 colour=0xFF808000
layer Things type=instances depth=0
instance obj_probe 0 0
)";

// Runs a program of the build machine (Wine starts it as a Unix process)
// and gives what it wrote to `output`, waiting up to 20 s for the file.
std::string RunHostProgram(const std::string& commandLine, const std::string& output) {
    DeleteFileA(output.c_str());
    std::wstring line(commandLine.begin(), commandLine.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "(not started)";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string text;
    for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = ReadAll(output);
    }
    return text;
}

TEST(VorrelExeReadBack, GetPixelSurfacesScreenSaveAndRefusedFormats) {
    // The save folder under a temporary %LOCALAPPDATA% of the build machine.
    const std::string data = "Z:\\tmp\\vorrel_device_readback";
    CreateDirectoryA(data.c_str(), nullptr);
    const std::string shot = data + "\\readback_probe\\shot.png";
    DeleteFileA(shot.c_str());
    wchar_t saved[MAX_PATH] = {};
    const bool hadLocal = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH) > 0;
    SetEnvironmentVariableW(L"LOCALAPPDATA", std::wstring(data.begin(), data.end()).c_str());
    const auto image = vtest::BuildGame(kGame, "readback_probe.txt");
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_readback_probe", 2000);
    SetEnvironmentVariableW(L"LOCALAPPDATA", hadLocal ? saved : nullptr);
    ASSERT_TRUE(run.started);
    const std::string& log = run.log;
    // The rectangle drawn into the application surface this Draw event:
    // opaque red (0xFF0000FF) and 255 without alpha.
    EXPECT_NE(log.find("draw 4278190335"), std::string::npos) << log;
    EXPECT_NE(log.find("drawrgb 255"), std::string::npos) << log;
    // The surface cleared blue: 0xFF0000 without alpha, 0xFFFF0000 with.
    EXPECT_NE(log.find("surf 16711680"), std::string::npos) << log;
    EXPECT_NE(log.find("surfext 4294901760"), std::string::npos) << log;
    EXPECT_NE(log.find("format11 0"), std::string::npos) << log;
    EXPECT_NE(log.find("Platform doesn't support surface created with format 11"), std::string::npos) << log;

    // The window's previous frame: the red rectangle on the teal background.
    const std::string py = RunHostProgram(
        "\"Z:\\usr\\bin\\python3\" -c \"from PIL import Image; im = Image.open('/tmp/vorrel_device_readback/"
        "readback_probe/shot.png'); open('/tmp/vorrel_device_readback/pil.txt', 'w').write("
        "'%s %s %s %s\\n' % (im.mode, im.size, im.getpixel((20, 20)), im.getpixel((100, 100))))\"",
        data + "\\pil.txt");
    EXPECT_EQ(py, "RGBA (160, 120) (255, 0, 0, 255) (0, 128, 128, 255)\n") << log;
    DeleteFileA(shot.c_str());
    DeleteFileA((data + "\\pil.txt").c_str());
}

// A surface's pixels and depths copied into byte buffers and back through
// the device.
TEST(VorrelExeReadBack, SurfacePixelsAndDepthsCrossByteBuffers) {
    const auto image = vtest::BuildGame(buffersurfacegame::GameText(), "buffer_surface.txt");
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_buffer_surface", 1000);
    ASSERT_TRUE(run.started);
    std::string log;
    for (char c : run.log)
        if (c != '\r') log += c;
    EXPECT_EQ(log.find("surface does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find(buffersurfacegame::kExpected), std::string::npos) << log;
}

// The cursor sprite: set from a script, drawn over the frame after the GUI
// pass at the mouse position (here a WM_MOUSEMOVE posted to the window).
const char kCursorGame[] = R"(
[game]
name = cursor_probe
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[sprite spr_cursor]
size = 40 40
shape = box
colour = 0xFF0000FF

[code probe_create]
push.i.e 0
conv.i.v
pop.v.v builtin.$cursor_sprite$

[object obj_probe]
event create = probe_create

[room rm_main]
width = 160
height = 120
instance obj_probe 0 0
)";

TEST(VorrelExeReadBack, TheCursorSpriteIsDrawnAtTheMouse) {
    const auto image = vtest::BuildGame(kCursorGame, "cursor_probe.txt");
    COLORREF under = 0, beside = 0;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_cursor_probe", 300, [&](HWND window) {
        for (int i = 0; i < 10; ++i) {
            PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(60, 40));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        // Down and right of the system arrow, inside the 40 x 40 sprite.
        under = GetPixel(dc, origin.x + 90, origin.y + 70);
        beside = GetPixel(dc, origin.x + 30, origin.y + 20);
        ReleaseDC(nullptr, dc);
    });
    ASSERT_TRUE(run.windowShown) << "no visible game window (started: " << run.started << ")\n" << run.log;
    EXPECT_EQ(under, RGB(255, 0, 0)) << std::hex << under << "\n" << run.log;
    EXPECT_EQ(beside, RGB(0x10, 0x20, 0x40)) << std::hex << beside;
}

}  // namespace
#endif
