// The sprite benchmarks' lowest layer: a 32 x 32 textured square centred on
// (x, y), written straight into write-only batch room as two triangles.
#pragma once

#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"

inline void BenchBatchSquare(CTexture* texture, float x, float y, float uL, float vT, float uR, float vB) {
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVerticesWriteOnly(PRIM_TRIANGLELIST, texture, VERTEX_FORMAT_UVCXYZ, 6));
    const VertexUVCXYZ topLeft{uL, vT, ~0u, x - 16, y - 16, 0}, bottomRight{uR, vB, ~0u, x + 16, y + 16, 0};
    v[0] = topLeft;
    v[1] = {uR, vT, ~0u, x + 16, y - 16, 0};
    v[2] = bottomRight;
    v[3] = bottomRight;
    v[4] = {uL, vB, ~0u, x - 16, y + 16, 0};
    v[5] = topLeft;
}
