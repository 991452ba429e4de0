// The in-game debug overlay: an immediate-mode GUI drawn over the screen at
// the end of every scene. Its GUI context is made on the first frame and
// lives until the process ends; the platform binding feeds it the engine's
// input, the renderer binding turns its draw lists into batched triangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawData;
struct CTexture;

constexpr uint32_t OVERLAY_SHOWN = 0x40000000u;
constexpr int32_t OVERLAY_MARKER_COUNT = 1024;
constexpr int32_t OVERLAY_MARKER_DEPTH = 20;

// One timed span of the current frame.
struct TimingMarker {
    int64_t start = 0;
    int64_t end = 0;             // 0 until ended
    uint32_t colour = 0;         // the kit's colour word: alpha on top, red in the low byte
    const char* name = nullptr;  // static text, not owned
};

// A font file queued for the overlay's font; the data is owned by the record
// until the atlas takes it.
struct PendingFont {
    PendingFont* next = nullptr;
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t pixels = 0;
    int32_t ranges = -1;
};

struct DebugOverlayState {
    bool contextCreated = false;
    bool frameBegun = false;
    int32_t kitFrameBegun = 0;
    int32_t frameCounter = 0;
    TimingMarker markers[OVERLAY_MARKER_COUNT];
    int32_t markerCount = 0;
    TimingMarker* open[OVERLAY_MARKER_DEPTH] = {};
    int32_t openDepth = 0;
    int64_t frameBeginTime = 0;
    float timelineSpan = 66666.664f;
    float fps = 0;
    // The kit's capture results of the last kit frame.
    bool wantMouse = false;
    bool wantKeyboard = false;
    PendingFont* pendingFonts = nullptr;
    CTexture* fontTexture = nullptr;
    // Loaded when the graphics device is made; bound to the base texture
    // stage while the overlay draws.
    CTexture* overlayTexture = nullptr;
};
extern DebugOverlayState g_Overlay;

void DebugOverlay_BeginFrame();
void DebugOverlay_Draw();
void DebugOverlay_BeginTiming(uint32_t colour, const char* name);
int64_t DebugOverlay_EndTiming();
void DebugOverlay_SaveRenderState();
void DebugOverlay_RestoreRenderState();
void DebugOverlay_SetupRenderState();
void DebugOverlay_RenderDrawData(ImDrawData* drawData);
bool DebugOverlay_CreateFontTexture();
void DebugOverlay_LoadPendingFonts();
// The bytes are a font file the overlay's font builder can read: a TrueType
// header whose table directory, and the tables the builder reads (cmap,
// head, hhea, hmtx, maxp, loca and glyf), lie inside the data and agree
// with each other. A text file, a truncated font, a collection or a font
// with compact outlines give false.
bool DebugOverlay_IsFontData(const uint8_t* data, size_t size);
void DebugOverlay_FeedInput();
int32_t DebugOverlay_VirtualKeyToKey(int32_t vk);

// The overlay is shown (its context exists and the shown bit is set).
bool DebugOverlay_Shown();
bool DebugOverlay_WantsMouse();
bool DebugOverlay_WantsKeyboard();

// Installs the overlay's hooks (scene begin and end, timing markers, the
// input checks, the real frame rate).
void DebugOverlay_InstallHooks();
// The graphics device was made: the overlay texture is loaded (once) from
// the overlay's built-in image, the timeline span is a fifteenth of a second
// again and no marker or frame is open.
void DebugOverlay_DeviceStarted();
// The built-in image the overlay texture is made from: a "RAW " image, 8 x 8
// white pixels.
std::vector<uint8_t> DebugOverlay_TextureImage();
