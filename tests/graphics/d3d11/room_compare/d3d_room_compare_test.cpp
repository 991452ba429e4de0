// A built room drawn by the engine on the Direct3D 11 device under Wine and
// read from the window, against the reference rasteriser fed with the
// batches the same frame recorded: a background colour, a tilemap whose
// tiles are mirrored, flipped and turned, sprites on three instance layers,
// two views side by side (one following a moving instance), the
// application surface letterboxed into a wider window, and a GUI bar.
#include "d3d11/D3DFixture.h"

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SpriteAtlas.h"
#include "TestGames.h"
#include "WineTestPaths.h"
#include "app/GameHost.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "platform/Window.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#include "runtime/SubsystemHooks.h"
#include "support/RefRaster.h"

namespace {

constexpr int32_t kWindowW = 200, kWindowH = 120;    // the window
constexpr int32_t kSurfaceW = 160, kSurfaceH = 120;  // the application surface: 20-pixel bars
constexpr uint32_t kWindowColour = 0x403020;         // 0xBBGGRR

// One recorded batch with the target it went to and the texture it sampled.
struct Recorded {
    RefDraw draw;
    CTexture* target = nullptr;
    CTexture* texture = nullptr;
};
std::vector<Recorded> g_recorded;
bool g_recording = false;

void Tap(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format, CTexture* texture) {
    if (!g_recording) return;
    Recorded r;
    r.draw.type = type;
    r.draw.format = format;
    r.draw.count = count;
    r.draw.vertices.assign(vertices, vertices + size_t(count) * uint32_t(format));
    r.draw.wvp = g_Matrices[MATRIX_WORLD_VIEW_PROJECTION];
    r.draw.blend = g_DeviceState.blendEnable;
    r.draw.alphaTest = g_DeviceState.alphaTestEnable;
    r.draw.alphaRef = g_DeviceState.alphaRef;
    std::memcpy(r.draw.viewport, g_View.deviceViewport, sizeof r.draw.viewport);
    r.target = g_Device.currentTarget;
    r.texture = format == VERTEX_FORMAT_UVCXYZ ? texture : nullptr;
    g_recorded.push_back(std::move(r));
}

// The tiles' image: four 16 x 16 tiles, each with its left half red, its
// top-right quarter blue and its bottom-right quarter white, so that every
// mirror, flip and turn shows.
std::string WriteTileImage() {
    std::vector<uint32_t> px(64 * 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const int32_t tx = x % 16;
            px[size_t(y) * 64 + x] = tx < 8 ? 0xFF2020E0u : y < 8 ? 0xFFE02020u : 0xFFFFFFFFu;
        }
    const std::string path = TempFolder() + "room_compare_tiles.png";
    const std::vector<uint8_t> png = vorrel::builder::EncodePng(px, 64, 16);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return path;
}

std::string Game(const std::string& tileImage) {
    // Tile words: index 1 plainly, mirrored (0x10000000), flipped
    // (0x20000000), turned (0x40000000), and all three.
    std::string tiles;
    const uint32_t words[] = {1, 0x10000001u, 0x20000001u, 0x40000001u, 0x70000001u};
    for (int32_t i = 0; i < 10 * 8; ++i) tiles += std::to_string(words[(i * 7 + i / 10) % 5]) + " ";
    return R"(
[game]
name = room_compare
window_width = 200
window_height = 120
flags = 0x10
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x403020

[sprite spr_tiles]
image = )" +
           tileImage + R"(
frames = 1

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4

[sprite spr_red]
size = 20 20
colour = 0xFF0000FF

[sprite spr_green]
size = 14 14
origin = 7 7
colour = 0xFF00C000

[sprite spr_walker]
size = 10 10
origin = 5 5
colour = 0xFF00FFFF

[code walker_step]
push.v self.$x$
push.i.e 2
add.i.v
pop.v.v self.$x$

[code gui_draw]
push.i.e 120
conv.i.v
push.i.e 160
conv.i.v
push.v builtin.$application_surface$
call.i surface_resize(3)
popz.v
push.i 8421504
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 119
conv.i.v
push.i.e 159
conv.i.v
push.i.e 108
conv.i.v
push.i.e 0
conv.i.v
call.i draw_rectangle(5)
popz.v

[object obj_red]
sprite = spr_red

[object obj_green]
sprite = spr_green

[object obj_walker]
sprite = spr_walker
event step 0 = walker_step

[object obj_gui]
event draw 64 = gui_draw

[room rm]
width = 240
height = 160
views_enabled = true
view visible=1 x=0 y=0 w=80 h=120 port_x=0 port_y=0 port_w=80 port_h=120 border_x=30 border_y=30 speed_x=-1 speed_y=-1 follow=obj_walker
view visible=1 x=40 y=20 w=80 h=120 port_x=80 port_y=0 port_w=80 port_h=120
layer Back type=background depth=400 sprite=-1 colour=0xFF604020
layer Ground type=tilemap depth=300 tileset=ts width=10 height=8
tiles )" + tiles +
           R"(
layer Low type=instances depth=200
instance obj_red 12 30
instance obj_red 70 90
layer Mid type=instances depth=100
instance obj_green 20 40
instance obj_green 90 60
layer High type=instances depth=0
instance obj_walker 40 50
instance obj_gui 0 0
)";
}

// The window's client area as the display shows it, 0xAABBGGRR.
std::vector<uint32_t> ReadWindow(HWND window) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kWindowW;
    bi.bmiHeader.biHeight = -kWindowH;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, kWindowW, kWindowH, screen, origin.x, origin.y, SRCCOPY);
    std::vector<uint32_t> out(size_t(kWindowW) * kWindowH);
    const auto* bgra = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t p = bgra[i];  // 0x00RRGGBB
        out[i] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

TEST(D3DRoomCompare, ABuiltRoomInTheWindowMatchesTheReferenceOfItsBatches) {
    PlatformDialog_SetScripted(true);
    GraphicsTest_Reset();
    SubsystemHooks_Reset();
    g_GpuDevice = GpuDevice_CreatePlatform();
    HWND window = D3DTest_CreateWindow(kWindowW, kWindowH, true, 200, 150);
    ASSERT_NE(window, nullptr);
    const std::string path = TempFolder() + "room_compare.win";
    {
        const auto image = vtest::BuildGame(Game(WriteTileImage()), TempFolder() + "room_compare.txt");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    }
    Host_RegisterBuiltins();
    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    ASSERT_TRUE(Graphics_StartUp(window, kWindowW, kWindowH));
    g_MainLoopSettings.sleepPacingAllowed = false;
    g_MainLoopSettings.timingMethod = 0;
    ASSERT_TRUE(Host_StartGame());
    g_BatchTap = Tap;
    // A few frames (the application surface takes its size, the view
    // follows the walker), then one recorded.
    for (int32_t i = 0; i < 6; ++i) {
        g_recording = i == 5;
        if (g_recording) g_recorded.clear();
        MainLoop_Tick();
        MessagePump_Process();
    }
    g_recording = false;
    g_BatchTap = nullptr;
    Sleep(100);
    const std::vector<uint32_t> shown = ReadWindow(window);

    // The reference: each target starts from the window colour (the frame
    // clears both with it), the batches are drawn into their targets in
    // order, a texture that is not a target is read back from the device,
    // and the application surface is the reference's own image of it.
    ASSERT_TRUE(g_Device.screenTexture);
    std::map<CTexture*, RefImage> targets, textures;
    std::set<CTexture*> read;
    auto imageOf = [&](CTexture* t, std::map<CTexture*, RefImage>& in) -> RefImage& {
        auto it = in.find(t);
        if (it == in.end()) it = in.emplace(t, RefImage(t->width, t->height, 0xFF000000u | kWindowColour)).first;
        return it->second;
    };
    int32_t toSurface = 0, toWindow = 0;
    for (Recorded& r : g_recorded) {
        // The back buffer gets the screen texture as it is (the present).
        if (!r.target) continue;
        if (r.texture) {
            if (targets.count(r.texture)) {
                r.draw.texture = &targets.at(r.texture);
            } else {
                RefImage& t = imageOf(r.texture, textures);
                if (read.insert(r.texture).second) {
                    ASSERT_TRUE(g_GpuDevice->ReadPixels(r.texture, 0, 0, t.width, t.height, t.pixels.data()));
                }
                r.draw.texture = &t;
            }
        }
        RefRaster_Draw(imageOf(r.target, targets), r.draw);
        (r.target == g_Device.screenTexture ? toWindow : toSurface) += 1;
    }
    EXPECT_GT(toSurface, 4) << "the room's layers went into the application surface";
    EXPECT_GT(toWindow, 1) << "the surface and the GUI bar went into the window";
    ASSERT_TRUE(targets.count(g_Device.screenTexture));
    RefImage& reference = targets.at(g_Device.screenTexture);
    ASSERT_EQ(reference.width, kWindowW);
    for (uint32_t& p : reference.pixels) p |= 0xFF000000u;  // the window shows no alpha
    int32_t mismatches = 0;
    const std::string report = RefRaster_Compare(reference, shown.data(), 3, &mismatches);
    EXPECT_EQ(mismatches, 0) << report;
    // The comparison covered most of the window, the bars among it.
    int32_t compared = 0;
    for (uint8_t e : reference.edge) compared += e ? 0 : 1;
    EXPECT_GT(compared, kWindowW * kWindowH / 2);
    EXPECT_EQ(reference.at(5, 60), 0xFF000000u | kWindowColour) << "letterbox bar";
    EXPECT_EQ(shown[size_t(60) * kWindowW + 195], 0xFF000000u | kWindowColour) << "letterbox bar";

    Host_EndGame();
    GraphicsTest_Reset();
    SubsystemHooks_Reset();
    DestroyWindow(window);
    DeleteFileA(path.c_str());
}

}  // namespace
