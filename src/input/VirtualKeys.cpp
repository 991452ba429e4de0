/*
 * Keeps the table of on-screen keys, turns pointer touches into keyboard and mouse input, draws
 * the shown keys and moves the table in and out of a save. The shared state is g_VirtualKeys: Add
 * fills a free record and gives out its index plus 1 as the handle that Delete, Show and Hide
 * take. Process maps pointers into GUI space, tests them against the rectangles and compares the
 * result with the previous frame's hitBits to find presses and releases. Loading parses into a
 * separate block before Apply copies it, so a damaged save leaves the live table as it was.
 */
#include "input/VirtualKeys.h"

#include <cmath>
#include <memory>

#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "input/Input.h"
#include "io/buffer/BufferStream.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"

VirtualKeyTable g_VirtualKeys;

namespace {

// A loaded table that is checked but not yet live. VirtualKeys_Parse hands it out as a void
// pointer, and the caller owns it until VirtualKeys_FreeParsed.
struct ParsedKeys {
    int32_t count = 0;
    VirtualKey keys[kVirtualKeyTableSize] = {};
};

VirtualKey* ByHandle(int32_t handle) {
    // The test for handle < 1 comes first, so handle - 1 cannot overflow; with a count of 128 the
    // handles 1 to 128 are accepted.
    if (handle < 1 || handle - 1 >= g_VirtualKeys.count) return nullptr;
    return &g_VirtualKeys.keys[handle - 1];
}

bool WriteInt16(BufferValueStream& s, int16_t v) {
    const RValue value = RValue_MakeInt32(v);
    return s.Buffer() && s.Buffer()->Write(BUFFER_S16, &value) == BUFFER_OK;
}

bool ReadInt16(BufferValueStream& s, int16_t* v) {
    *v = 0;
    // Checked before the read, so a truncated block gives false with *v at 0.
    if (!s.Buffer() || s.Buffer()->m_type == BUFFER_WRAP || s.Remaining() < 2) return false;
    RValue r = RValue_MakeReal(0);
    if (s.Buffer()->Read(BUFFER_S16, &r) != BUFFER_OK) return false;
    *v = static_cast<int16_t>(RValue_GetKind(&r) == VALUE_INT32 ? r.v32 : static_cast<int32_t>(r.real));
    return true;
}

// A pointer's window position in GUI space, truncated toward zero.
void WindowToGui(const float* m, int32_t x, int32_t y, int32_t* gx, int32_t* gy) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // m carries its translation in elements 12 and 13. A result that is not finite or too large
    // for int32_t becomes INT32_MIN, because the plain cast would be undefined.
    const float hx = fx * m[0] + fy * m[4] + m[12];
    const float hy = fx * m[1] + fy * m[5] + m[13];
    *gx = std::isfinite(hx) && std::fabs(hx) < 2.0e9f ? static_cast<int32_t>(hx) : INT32_MIN;
    *gy = std::isfinite(hy) && std::fabs(hy) < 2.0e9f ? static_cast<int32_t>(hy) : INT32_MIN;
}

}  // namespace

void VirtualKeys_Init() {
    g_VirtualKeys = VirtualKeyTable();
    g_VirtualKeys.count = kVirtualKeyTableSize;
    for (int32_t i = 0; i < kVirtualKeyTableSize; ++i) g_VirtualKeys.keys[i].index = static_cast<int16_t>(i);
}

int32_t VirtualKeys_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key) {
    for (int32_t i = 0; i < g_VirtualKeys.count; ++i) {
        VirtualKey& k = g_VirtualKeys.keys[i];
        // Any flag marks the record as taken, and the lowest free index wins, so a deleted key's
        // handle is given out again.
        if (k.flags != 0) continue;
        // With x 10 and width 20, right is 30 and the key covers 10 to 29.
        k.left = x;
        k.top = y;
        k.width = width;
        k.height = height;
        // Wrapping sums, as the edges of a key that reaches past the 32-bit range.
        k.right = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(width));
        k.bottom = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(height));
        k.key = key;
        k.button = 0;
        k.reserved1 = k.reserved2 = 0;
        // A new key reacts to touches at once but stays undrawn until VirtualKeys_Show.
        k.flags = kVirtualKeyInUse;
        return i + 1;
    }
    return -1;
}

bool VirtualKeys_Delete(int32_t handle) {
    VirtualKey* k = ByHandle(handle);
    // Clearing the flags is enough to free the record; Add later rewrites the other fields, all
    // but index.
    if (k) k->flags = 0;
    return k != nullptr;
}

bool VirtualKeys_Show(int32_t handle) {
    VirtualKey* k = ByHandle(handle);
    if (k) k->flags = static_cast<int16_t>(k->flags | kVirtualKeyShown);
    return k != nullptr;
}

bool VirtualKeys_Hide(int32_t handle) {
    VirtualKey* k = ByHandle(handle);
    if (k) k->flags = static_cast<int16_t>(k->flags & ~kVirtualKeyShown);
    return k != nullptr;
}

void VirtualKeys_Clear() {
    for (VirtualKey& k : g_VirtualKeys.keys) k.flags = 0;
}

void VirtualKeys_Process() {
    VirtualKeyTable& t = g_VirtualKeys;
    if (t.count <= 0) return;
    float m[16];
    g_GraphicsHooks.guiMatrix(m);
    uint32_t hits = 0;
    for (PointerRecord& r : g_WindowInput.previousPointers) {
        // Only records with a negative flags value are tested. Setting flags to 0 below uses each
        // one up, so a second call on the same snapshot finds no touch from it.
        if (r.flags >= 0) continue;
        int32_t gx = 0, gy = 0;
        WindowToGui(m, r.x, r.y, &gx, &gy);
        // There is no break after a hit: where rectangles overlap, one pointer holds down every
        // touchable key it lies on.
        for (int32_t i = 0; i < t.count && i < kVirtualKeyTouchable; ++i) {
            const VirtualKey& k = t.keys[i];
            if ((k.flags & kVirtualKeyInUse) && k.left <= gx && gx < k.right && k.top <= gy && gy < k.bottom)
                hits |= 1u << i;
        }
        r.flags = 0;
    }
    // A set bit means the touch state differs from the last call. With hitBits 01 and hits 10 in
    // binary, changed is 11: key 0 is released and key 1 is pressed.
    const uint32_t changed = hits ^ t.hitBits;
    for (int32_t i = 0; i < t.count && i < kVirtualKeyTouchable; ++i) {
        const VirtualKey& k = t.keys[i];
        if (!(k.flags & kVirtualKeyInUse)) continue;
        const uint32_t bit = 1u << i;
        const bool hit = (hits & bit) != 0, change = (changed & bit) != 0;
        if (k.key >= 1 && k.key <= 255) {
            // keyHeld is written again in each touched frame, keyPressed only in the first. An
            // untouched key without a change is left alone, so a hold set by another source is not
            // cleared.
            if (hit) {
                g_Input.keyHeld[k.key] = 1;
                if (change) g_Input.keyPressed[k.key] = 1;
            } else if (change) {
                g_Input.keyHeld[k.key] = 0;
                g_Input.keyReleased[k.key] = 1;
            }
        } else if (k.key == 0 && k.button >= 1 && k.button <= INPUT_BUTTON_COUNT) {
            // Buttons count from 1 and the input arrays from 0, so button 1 sets entry 0 of device
            // 0. mousePressed is set in the first touched frame, mouseDown from the second on.
            const int32_t b = k.button - 1;
            if (hit && change) g_Input.mousePressed[0][b] = 1;
            if (hit && !change) g_Input.mouseDown[0][b] = 1;
            if (!hit && change) g_Input.mouseReleased[0][b] = 1;
        }
        // Codes outside 0..255 name no key and do nothing.
    }
    // Kept for the next call; without it each touched frame would look like a new press.
    t.hitBits = hits;
}

void VirtualKeys_Save(BufferValueStream& s) {
    s.WriteInt32(kVirtualKeySaveVersion);
    s.WriteInt32(g_VirtualKeys.count);
    for (int32_t i = 0; i < g_VirtualKeys.count; ++i) {
        const VirtualKey& k = g_VirtualKeys.keys[i];
        WriteInt16(s, k.flags);
        WriteInt16(s, k.index);
        for (const int32_t v :
             {k.left, k.top, k.right, k.bottom, k.width, k.height, k.reserved1, k.reserved2, k.key, k.button})
            s.WriteInt32(v);
    }
}

bool VirtualKeys_Parse(BufferValueStream& s, void** parsed) {
    *parsed = nullptr;
    int32_t version = 0;
    if (!s.ReadInt32(&version) || version != kVirtualKeySaveVersion) return false;
    // The unique_ptr frees the block on each early return; release below passes it to the caller
    // once the records have passed.
    auto keys = std::make_unique<ParsedKeys>();
    // Each record is at least 2 + 2 + 10 * 4 bytes.
    if (!s.ReadCount(&keys->count, kVirtualKeyTableSize, 44)) return false;
    for (int32_t i = 0; i < keys->count; ++i) {
        VirtualKey& k = keys->keys[i];
        if (!ReadInt16(s, &k.flags) || !ReadInt16(s, &k.index)) return false;
        for (int32_t* v :
             {&k.left, &k.top, &k.right, &k.bottom, &k.width, &k.height, &k.reserved1, &k.reserved2, &k.key, &k.button})
            if (!s.ReadInt32(v)) return false;
        // Record i is always at index i, holds only its two flags, its edges
        // are its corner plus its size, its reserved words are 0 and its
        // button is a mouse button or none: anything else is a damaged save.
        const bool edges = k.right == int32_t(uint32_t(k.left) + uint32_t(k.width)) &&
                           k.bottom == int32_t(uint32_t(k.top) + uint32_t(k.height));
        if (k.index != i || (k.flags & ~(kVirtualKeyInUse | kVirtualKeyShown)) != 0 || !edges || k.reserved1 != 0 ||
            k.reserved2 != 0 || k.button < 0 || k.button > 5)
            return false;
    }
    *parsed = keys.release();
    return true;
}

void VirtualKeys_Apply(void* parsed) {
    const auto* keys = static_cast<const ParsedKeys*>(parsed);
    if (!keys) return;
    // Copies the records, so the caller still has to free the parsed block.
    g_VirtualKeys.count = keys->count;
    for (int32_t i = 0; i < keys->count; ++i) g_VirtualKeys.keys[i] = keys->keys[i];
    // Records past the loaded count are free and keep their own index.
    for (int32_t i = keys->count; i < kVirtualKeyTableSize; ++i) {
        g_VirtualKeys.keys[i] = VirtualKey{};
        g_VirtualKeys.keys[i].index = static_cast<int16_t>(i);
    }
}

void VirtualKeys_FreeParsed(void* parsed) { delete static_cast<ParsedKeys*>(parsed); }

void VirtualKeys_LetterboxOffsets(int32_t clientWidth, int32_t clientHeight, int32_t surfaceWidth,
                                  int32_t surfaceHeight, int32_t* ox, int32_t* oy) {
    *ox = *oy = 0;
    if (clientWidth <= 0 || clientHeight <= 0 || surfaceWidth <= 0 || surfaceHeight <= 0) return;
    const float W = float(clientWidth), H = float(clientHeight);
    const float aspect = float(surfaceWidth) / float(surfaceHeight);
    // With a 1280 x 1024 client and a 1920 x 1080 surface, W / aspect is 720, less than 1024, so
    // bars go above and below: oy = (1024 - 720) / 2 = 152. A 1920 x 1080 client with a 1024 x 768
    // surface gives ox = (1920 - 1440) / 2 = 240.
    if (H > W / aspect) {
        *oy = int32_t(std::lround((H - (float(surfaceHeight) / float(surfaceWidth)) * W) * 0.5f));
    } else {
        *ox = int32_t(std::lround((W - aspect * H) * 0.5f));
    }
}

VirtualKeyRect VirtualKeys_WindowRect(const VirtualKey& key, float gw, float gh, int32_t clientWidth,
                                      int32_t clientHeight, int32_t ox, int32_t oy) {
    // The offset counts on both sides. With a 640 wide GUI, a 1920 wide client and ox 240, sw is
    // 1440 and a left of 320 lands at 320 / 640 * 1440 + 240 = 960.
    const float sw = float(clientWidth - 2 * ox), sh = float(clientHeight - 2 * oy);
    return VirtualKeyRect{
        float(key.left) / gw * sw + float(ox),
        float(key.top) / gh * sh + float(oy),
        float(key.right) / gw * sw + float(ox),
        float(key.bottom) / gh * sh + float(oy),
    };
}

void VirtualKeys_Draw() {
    // Counted first because the batch is allocated for exactly six vertices a key; the drawing
    // loop below has to use the same test.
    int32_t shown = 0;
    for (int32_t i = 0; i < g_VirtualKeys.count; ++i)
        if (g_VirtualKeys.keys[i].flags & kVirtualKeyShown) ++shown;
    if (shown == 0) return;
    int32_t W = 0, H = 0;
    if (!PlatformWindow_ClientSize(&W, &H) || W <= 0 || H <= 0) {
        W = g_Device.windowWidth;
        H = g_Device.windowHeight;
    }
    if (W <= 0 || H <= 0) return;
    const float gw = float(g_Game.requestedGuiWidth == -1 ? W : g_Game.requestedGuiWidth);
    const float gh = float(g_Game.requestedGuiHeight == -1 ? H : g_Game.requestedGuiHeight);
    if (gw == 0.0f || gh == 0.0f) return;
    int32_t ox = 0, oy = 0;
    if (g_Game.applicationSurfaceEnabled && g_Device.keepAspectRatio) {
        const int32_t aw =
            g_Game.requestedSurfaceWidth > 0 ? g_Game.requestedSurfaceWidth : g_GameHeader.appSurfaceWidth;
        const int32_t ah =
            g_Game.requestedSurfaceHeight > 0 ? g_Game.requestedSurfaceHeight : g_GameHeader.appSurfaceHeight;
        VirtualKeys_LetterboxOffsets(W, H, aw, ah, &ox, &oy);
    }
    // Window pixels, then the frame's own view back.
    Graphics_FlushBatch();
    // The flush above has to come before the matrices change, or queued vertices would be drawn
    // with the window matrices.
    Matrix saved[5];
    for (int32_t i = 0; i < 5; ++i) saved[i] = g_Matrices[i];
    const float fw = float(W), fh = float(H);
    // The camera sits over the middle of the client area, so the W by H projection spans x 0 to W
    // and y 0 to H. The negated height turns the y axis over, as window y grows downward.
    const float eye[3] = {fw * 0.5f, fh * 0.5f, -16000.0f}, at[3] = {fw * 0.5f, fh * 0.5f, 0.0f}, up[3] = {0, 1, 0};
    Graphics_SetMatrix(MATRIX_WORLD, Matrix_Identity());
    Graphics_SetMatrix(MATRIX_VIEW, Matrix_LookAt(eye, at, up));
    Graphics_SetMatrix(MATRIX_PROJECTION, Matrix_Ortho(fw, -fh, 1.0f, 32000.0f));
    Graphics_SetViewportAndScissor(0, 0, W, H);
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, nullptr, VERTEX_FORMAT_UVCXYZ, 6 * shown));
    if (v) {
        constexpr uint32_t kWhite = 0xFFFFFFFFu;
        constexpr float kDepth = 0.5f;
        for (int32_t i = 0; i < g_VirtualKeys.count; ++i) {
            const VirtualKey& k = g_VirtualKeys.keys[i];
            if (!(k.flags & kVirtualKeyShown)) continue;
            const VirtualKeyRect r = VirtualKeys_WindowRect(k, gw, gh, W, H, ox, oy);
            *v++ = {0, 0, kWhite, r.left, r.top, kDepth};
            *v++ = {0, 0, kWhite, r.right, r.top, kDepth};
            *v++ = {0, 0, kWhite, r.right, r.bottom, kDepth};
            *v++ = {0, 0, kWhite, r.right, r.bottom, kDepth};
            *v++ = {0, 0, kWhite, r.left, r.bottom, kDepth};
            *v++ = {0, 0, kWhite, r.left, r.top, kDepth};
        }
    }
    // Sends the rectangles out while the window matrices are still set.
    Graphics_FlushBatch();
    Graphics_SetMatrix(MATRIX_VIEW, saved[MATRIX_VIEW]);
    Graphics_SetMatrix(MATRIX_PROJECTION, saved[MATRIX_PROJECTION]);
    Graphics_SetMatrix(MATRIX_WORLD, saved[MATRIX_WORLD]);
    Graphics_ReapplyViewport();
}
