// The benchmark scene: n filled rectangles with the white texture in one
// frame, optionally with a render-state change every `every` rectangles.
// With `present` the frame ends as a game's does (the screen blitted to the
// back buffer and presented); without it the frame only ends the scene.
#pragma once

#include <cstdint>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/RenderState.h"

inline void BatchScene_Draw(int32_t rectangles, int32_t every) {
    Graphics_BeginFrame();
    Graphics_ClearColour(0);
    for (int32_t i = 0; i < rectangles; ++i) {
        if (every > 0 && i % every == 0)
            g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, (i / every) % 2 ? 15u : 7u);
        const float x = float(i % 64), y = float((i / 64) % 48);
        Draw_Rectangle(x, y, x + 3, y + 2, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
    }
    g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, 15);
}

inline void BatchScene_Frame(int32_t rectangles, int32_t every, bool present = false) {
    BatchScene_Draw(rectangles, every);
    Graphics_EndFrame(present);
}
