/*
 * Lends out render surfaces and takes them back through one list, g_pool, with a record for each
 * surface made here. Acquire marks a record in use, Release clears the mark and stamps the frame,
 * and Sweep compares that stamp with the frame it is given.
 */
#include "graphics/SurfacePool.h"

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Effects.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"

namespace {

std::vector<TempSurfaceRecord> g_pool;

void Destroy(const TempSurfaceRecord& r) {
    if (r.surface == g_FrameRender.appSurfaceId || !Surface_Exists(r.surface)) return;
    Graphics_FlushBatch();
    // The textures go before the record, because Surface_FreeTextures finds them through it.
    Surface_FreeTextures(r.surface);
    Surface_RemoveRecord(r.surface);
}

}  // namespace

int32_t TempSurface_Acquire(int32_t width, int32_t height) {
    for (TempSurfaceRecord& r : g_pool) {
        if (r.inUse || r.width != width || r.height != height || !Surface_Exists(r.surface)) continue;
        r.inUse = true;
        return r.surface;
    }
    // Surface_Create reads this switch, so it is off for that one call and restored before the
    // failure return.
    const bool depth = g_Surfaces.depthByDefault;
    g_Surfaces.depthByDefault = false;
    const int32_t id = Surface_Create(width, height, -1, TEXTURE_FORMAT_RGBA8);
    g_Surfaces.depthByDefault = depth;
    if (id < 0) return -1;
    g_pool.push_back(TempSurfaceRecord{width, height, id, -1, true});
    return id;
}

void TempSurface_Release(int32_t surface) {
    for (TempSurfaceRecord& r : g_pool) {
        if (r.surface != surface) continue;
        if (r.inUse) {
            r.inUse = false;
            r.releaseFrame = g_EffectsManager.frameCounter;
        } else {
            g_DebugOutputChannel.Printf("Temporary surface %d released while not in use\n", surface);
        }
    }
}

void TempSurface_Sweep(int32_t frame) {
    for (size_t i = 0; i < g_pool.size();) {
        const TempSurfaceRecord& r = g_pool[i];
        // A surface released in frame 10 survives the sweeps of frames 10 and 11 and goes in frame
        // 12.
        const bool recent = r.inUse || int64_t(frame) - int64_t(r.releaseFrame) <= 1;
        if (recent && Surface_Exists(r.surface)) {
            ++i;
            continue;
        }
        Destroy(r);
        // i stays put, so the record moved into the gap is checked next.
        g_pool[i] = g_pool.back();
        g_pool.pop_back();
    }
}

void TempSurface_FreeAll() {
    for (const TempSurfaceRecord& r : g_pool) Destroy(r);
    g_pool.clear();
}

const std::vector<TempSurfaceRecord>& TempSurface_Records() { return g_pool; }
