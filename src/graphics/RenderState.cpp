/*
 * Carries GPU state to the device in two stages, so that repeated or undone changes cost little.
 * RenderStateManager keeps requested values beside committed ones, with dirty bits for what must
 * be sent. Flush passes the marked values to the DeviceState setters, which fill g_DeviceState,
 * and the affected groups are marked in g_DeviceStateDirty. Graphics_ApplyStates then turns the
 * marked groups into device descriptors and constant buffers. A request therefore needs Flush and
 * then Graphics_ApplyStates, in that order, to take effect.
 */
#include "graphics/RenderState.h"

#include <cfloat>
#include <cstring>

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/Texture.h"

RenderStateManager g_RenderStateManager;
// Holds values in the numbering of the requests; they are translated only when a descriptor is
// built.
DeviceStateRecord g_DeviceState;
// Starts with DSG_ALL so that nothing counts as already sent before the first apply.
uint32_t g_DeviceStateDirty = DSG_ALL;
LightTable g_LightTable;

namespace {

// States are kept as 32-bit integers, so a float state travels as its bit pattern: 1.0f is
// 0x3F800000. memcpy does this without breaking the aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Undoes FloatBits for the fog distances and mip values. Whoever requests these states must pass
// float bits, not a converted integer.
float BitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Defaults after Reset; states 0, 36 and 37 keep their committed values.
constexpr bool kKeptOnReset[RS_COUNT] = {true, false, false, false, false, false, false, false, false, false,
                                         false, false, false, false, false, false, false, false, false, false,
                                         false, false, false, false, false, false, false, false, false, false,
                                         false, false, false, false, false, false, true, true};

// Start values for the states that Reset does not keep; a state without a case starts at 0.
uint32_t RenderDefault(int32_t i) {
    switch (i) {
        case 2: return 3;
        case 3: return 2;
        case 4: return 1;
        case 6: return 5;
        case 7: return 6;
        case 9: return 4;
        case 11: return 5;
        case 12: return 1;
        case 16: return 1;
        case 18: return FloatBits(1.0f);
        case 23: return 3;
        case 24: return 15;
        case 26: case 27: case 28: return 1;
        case 29: return 8;
        case 31: case 32: return 0xFFFFFFFFu;
        case 34: return 5;
        case 35: return 6;
        default: return 0;
    }
}

// state is the index within one stage, so the stages start out alike. The mip limits and the bias
// are floats and go in as bits.
uint32_t SamplerDefault(int32_t state) {
    switch (state) {
        case SS_MAXMIP: return FloatBits(16.0f);
        case SS_MINMIP: case SS_MIPBIAS: return FloatBits(0.0f);
        case SS_MAXANISOTROPY: return 16;
        case SS_MIPENABLE: return 2;
        default: return 1;
    }
}

}  // namespace

// ---- Render state manager -------------------------------------------------------------

void RenderStateManager::UpdateAnyDirty() {
    // Any sampler change shows up as bit 0, which is also the bit of render state 0. The sum is
    // therefore good only for a test against zero, not for finding which state changed.
    m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) ? 1u : 0u);
}

void RenderStateManager::Reset() {
    for (int32_t i = 0; i < RS_COUNT; ++i) {
        // A kept state goes back to its committed value, so a request for it that was not yet
        // flushed is lost.
        const uint32_t v = kKeptOnReset[i] ? m_committed.render[i] : RenderDefault(i);
        m_committed.render[i] = v;
        m_requested.render[i] = v;
    }
    for (int32_t k = 0; k < TEXTURE_STAGES * SAMPLER_STATES; ++k) {
        m_committed.sampler[k] = m_requested.sampler[k] = SamplerDefault(k % SAMPLER_STATES);
    }
    // The pointers are only cleared; nothing is unbound or released here.
    for (CTexture*& t : m_committed.textures) t = nullptr;
    // Requested and committed values now agree, which would normally mean nothing to send. Marking
    // them dirty makes the next Flush write the full set into the device record.
    MarkAllDirty();
    m_anyDirty = ~uint64_t(0);
}

void RenderStateManager::MarkAllDirty() {
    // The shift needs RS_COUNT below 64, as shifting a 64-bit value by 64 is undefined. The
    // sampler bits fill two words, so stages times states has to stay between 64 and 127 for the
    // second mask.
    m_renderDirty = (uint64_t(1) << RS_COUNT) - 1;
    m_samplerDirty[0] = ~uint64_t(0);
    m_samplerDirty[1] = (uint64_t(1) << (TEXTURE_STAGES * SAMPLER_STATES - 64)) - 1;
    UpdateAnyDirty();
}

// Only notes the request; the device record changes in Flush. An index out of range is ignored.
// The bit follows the difference from the committed value, so a change undone in time is not sent:
// with 5 committed, a request for 6 sets the bit and a return to 5 clears it.
void RenderStateManager::SetRenderState(int32_t i, uint32_t v) {
    if (i < 0 || i >= RS_COUNT) return;
    if (v == m_requested.render[i]) return;
    if (v != m_committed.render[i])
        m_renderDirty |= uint64_t(1) << i;
    else
        m_renderDirty &= ~(uint64_t(1) << i);
    m_requested.render[i] = v;
    UpdateAnyDirty();
}

void RenderStateManager::SetSamplerState(int32_t stage, int32_t state, uint32_t v) {
    if (stage < 0 || stage >= TEXTURE_STAGES || state < 0 || state >= SAMPLER_STATES) return;
    // Stage and state share one flat index, which picks the word by k / 64 and the bit by k % 64:
    // k = 70 is bit 6 of the second word.
    const int32_t k = stage * SAMPLER_STATES + state;
    if (v == m_requested.sampler[k]) return;
    const uint64_t bit = uint64_t(1) << (k % 64);
    if (v != m_committed.sampler[k])
        m_samplerDirty[k / 64] |= bit;
    else
        m_samplerDirty[k / 64] &= ~bit;
    m_requested.sampler[k] = v;
    UpdateAnyDirty();
}

void RenderStateManager::Flush() {
    for (int32_t i = 0; i < RS_COUNT; ++i) {
        if (!(m_renderDirty & (uint64_t(1) << i))) continue;
        DeviceState_SetRenderState(i, m_requested.render[i]);
        // Has to follow the send, since the setters judge later requests against this copy.
        m_committed.render[i] = m_requested.render[i];
    }
    m_renderDirty = 0;
    if (!(m_samplerDirty[0] | m_samplerDirty[1])) {
        m_anyDirty = 0;
        return;
    }
    for (int32_t k = 0; k < TEXTURE_STAGES * SAMPLER_STATES; ++k) {
        if (!(m_samplerDirty[k / 64] & (uint64_t(1) << (k % 64)))) continue;
        const int32_t stage = k / SAMPLER_STATES, state = k % SAMPLER_STATES;
        // States past SS_MAXANISOTROPY have no place in the sampler record and are only committed.
        if (state <= SS_MAXANISOTROPY) {
            DeviceState_SetSamplerState(stage, state, m_requested.sampler[k]);
            // DeviceState_SetSamplerState marks nothing itself. A stage without a committed
            // texture gets its record updated, but this change alone does not cause its sampler to
            // be built.
            if (m_committed.textures[stage]) g_DeviceStateDirty |= DSG_SAMPLER0 << stage;
        }
        m_committed.sampler[k] = m_requested.sampler[k];
    }
    m_samplerDirty[0] = m_samplerDirty[1] = 0;
    m_anyDirty = 0;
}

void RenderStateManager::PushState() {
    GPUStateEntry& e = m_stack[m_depth];
    // Saves what was requested, flushed or not, so a pop brings back the caller's view of the
    // state. Textures have no pending copy here and come from the committed set.
    std::memcpy(e.render, m_requested.render, sizeof e.render);
    std::memcpy(e.sampler, m_requested.sampler, sizeof e.sampler);
    std::memcpy(e.textures, m_committed.textures, sizeof e.textures);
    // The depth stops at GPU_STATE_STACK_SIZE - 1, which keeps the writes above inside the array.
    // A push at that depth is reported and not counted.
    if (m_depth > GPU_STATE_STACK_SIZE - 2)
        g_OutputChannel.Printf("GPU state stack has run out of space\n");
    else
        m_depth += 1;
}

void RenderStateManager::PopState(bool restoreTextures) {
    if (m_depth < 1)
        g_OutputChannel.Printf("Attempting to drop below bottom of GPU state stack\n");
    else
        m_depth -= 1;
    const GPUStateEntry e = m_stack[m_depth];
    // Going through the setters marks only real differences, and the restored values still wait
    // for the next Flush.
    for (int32_t i = 0; i < RS_COUNT; ++i) SetRenderState(i, e.render[i]);
    for (int32_t k = 0; k < TEXTURE_STAGES * SAMPLER_STATES; ++k)
        SetSamplerState(k / SAMPLER_STATES, k % SAMPLER_STATES, e.sampler[k]);
    if (restoreTextures) {
        // Vertices already in the batch belong to the textures bound so far, so they are flushed
        // before the bindings change.
        Graphics_FlushBatch();
        for (int32_t s = 0; s < TEXTURE_STAGES; ++s) Graphics_SetTexture(s, e.textures[s]);
    }
}

// Drops the pointer from the current bindings and from the saved entries below m_depth, so that a
// matching pop does not bind it again. It is compared but not dereferenced.
void RenderStateManager::ForgetTexture(const CTexture* texture) {
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s) {
        if (m_committed.textures[s] == texture) m_committed.textures[s] = nullptr;
        for (int32_t d = 0; d < m_depth; ++d)
            if (m_stack[d].textures[s] == texture) m_stack[d].textures[s] = nullptr;
    }
}

// Switches the magnifying and minifying filters of the stages together; the mip filter keeps its
// setting. As with other requests, it shows after a Flush.
void Graphics_SetTextureInterpolation(bool on) {
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s) {
        g_RenderStateManager.SetSamplerState(s, SS_MAGFILTER, on ? 1 : 0);
        g_RenderStateManager.SetSamplerState(s, SS_MINFILTER, on ? 1 : 0);
    }
}

// ---- Device-state record ------------------------------------------------------------------

void DeviceState_SetRenderState(int32_t index, uint32_t v) {
    // Each known state marks the group whose descriptor or constant buffer is built from it. A new
    // state must mark the right one, or its value stays in the record unsent. There is no
    // comparison with the old value, as the manager has already filtered repeats.
    DeviceStateRecord& r = g_DeviceState;
    uint32_t& dirty = g_DeviceStateDirty;
    switch (index) {
        case RS_ZENABLE: r.depthEnable = v != 0; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_FILLMODE: r.fillMode = v; dirty |= DSG_RASTERIZER; break;
        case RS_ZWRITEENABLE: r.depthWrite = v != 0; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_ALPHATESTENABLE: r.alphaTestEnable = v != 0; dirty |= DSG_PIXEL_CONSTANTS; break;
        case RS_SRCBLEND: r.srcBlend = v; dirty |= DSG_BLEND; break;
        case RS_DESTBLEND: r.destBlend = v; dirty |= DSG_BLEND; break;
        case RS_CULLMODE: r.cullMode = v; dirty |= DSG_RASTERIZER; break;
        case RS_ZFUNC: r.depthFunc = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_ALPHAREF: r.alphaRef = v; dirty |= DSG_PIXEL_CONSTANTS; break;
        case RS_ALPHABLENDENABLE: r.blendEnable = v != 0; dirty |= DSG_BLEND; break;
        // The fog flag is part of both the vertex and the pixel material, so both groups are
        // marked.
        case RS_FOGENABLE:
            r.fogEnable = r.shaderFog = v != 0;
            dirty |= DSG_PIXEL_CONSTANTS | DSG_MATERIAL_CONSTANTS;
            break;
        case RS_FOGCOLOR: r.fogColour = v; dirty |= DSG_PIXEL_CONSTANTS; break;
        case RS_FOGSTART: r.fogStart = BitsFloat(v); dirty |= DSG_MATERIAL_CONSTANTS; break;
        case RS_FOGEND: r.fogEnd = BitsFloat(v); dirty |= DSG_MATERIAL_CONSTANTS; break;
        case RS_LIGHTING:
            r.lightingEnable = r.shaderLighting = v != 0;
            dirty |= DSG_MATERIAL_CONSTANTS;
            break;
        case RS_COLORWRITEENABLE: r.colourWriteMask = v; dirty |= DSG_BLEND; break;
        case RS_STENCILENABLE: r.stencilEnable = v != 0; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILFAIL: r.stencilFail = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILZFAIL: r.stencilDepthFail = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILPASS: r.stencilPass = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILFUNC: r.stencilFunc = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILREF: r.stencilRef = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILMASK: r.stencilReadMask = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_STENCILWRITEMASK: r.stencilWriteMask = v; dirty |= DSG_DEPTHSTENCIL; break;
        case RS_SRCBLENDALPHA: r.srcBlendAlpha = v; dirty |= DSG_BLEND; break;
        case RS_DESTBLENDALPHA: r.destBlendAlpha = v; dirty |= DSG_BLEND; break;
        case RS_BLENDOP: r.blendOp = v; dirty |= DSG_BLEND; break;
        case RS_BLENDOPALPHA: r.blendOpAlpha = v; dirty |= DSG_BLEND; break;
        default: break;  // stored only
    }
}

// Writes the record only; the caller has to mark the stage's DSG_SAMPLER0 bit, as Flush does.
void DeviceState_SetSamplerState(int32_t stage, int32_t state, uint32_t v) {
    if (stage < 0 || stage >= TEXTURE_STAGES) return;
    SamplerRecord& s = g_DeviceState.samplers[stage];
    switch (state) {
        case SS_MAGFILTER: s.magFilter = v; break;
        case SS_MINFILTER: s.minFilter = v; break;
        case SS_ADDRESSU: s.addressU = v; break;
        case SS_ADDRESSV: s.addressV = v; break;
        case SS_MIPFILTER: s.mipFilter = v; break;
        case SS_MINMIP: s.minMip = BitsFloat(v); break;
        case SS_MAXMIP: s.maxMip = BitsFloat(v); break;
        case SS_MIPBIAS: s.mipBias = BitsFloat(v); break;
        case SS_MAXANISOTROPY: s.maxAnisotropy = v; break;
        default: break;
    }
}

// Passes 2 to 11, 14 and 15 through; the rest, such as 0, 12 and 13, become 1.
int32_t DeviceState_BlendFactor(uint32_t v) {
    return (v >= 2 && v <= 11) || v == 14 || v == 15 ? int32_t(v) : 1;
}

// In Direct3D 11's numbering 3, 4, 9 and 10 are colour factors, which alpha blending does not
// accept. They become their alpha counterparts 5, 6, 7 and 8.
int32_t DeviceState_AlphaBlendFactor(uint32_t v) {
    switch (v) {
        case 2: return 2;
        case 3: case 5: return 5;
        case 4: case 6: return 6;
        case 7: case 9: return 7;
        case 8: case 10: return 8;
        case 11: case 14: case 15: return int32_t(v);
        default: return 1;
    }
}

// A table, because the two numberings order the operations differently. 0 and values above 4 fall
// back to add.
int32_t DeviceState_BlendOp(uint32_t v) {
    switch (v) {
        case 1: return 3;  // reverse subtract
        case 2: return 2;  // subtract
        case 3: return 4;  // min
        case 4: return 5;  // max
        default: return 1;  // add
    }
}

// Out-of-range values, 0 among them, become 8. Depth and stencil tests share this mapping.
int32_t DeviceState_Comparison(uint32_t v) { return v >= 1 && v <= 7 ? int32_t(v) : 8; }
int32_t DeviceState_StencilOp(uint32_t v) { return v >= 2 && v <= 8 ? int32_t(v) : 1; }
// Request values 0, 1 and 2 become 1, 2 and 3, and anything else is treated like 0.
int32_t DeviceState_CullMode(uint32_t v) { return v == 1 ? 2 : v == 2 ? 3 : 1; }
bool DeviceState_Wireframe(uint32_t v) { return v == 1 || v == 2; }

// Mip filter 2 overrides the other two filters. Otherwise each filter set to 1 adds its own bit:
// min and mag at 1 with mip at 0 give 0x14.
int32_t DeviceState_SamplerFilter(const SamplerRecord& s) {
    if (s.mipFilter == 2) return 0x55;  // anisotropic
    int32_t f = 0;
    if (s.minFilter == 1) f |= 0x10;
    if (s.magFilter == 1) f |= 0x4;
    if (s.mipFilter == 1) f |= 0x1;
    return f;
}

void DeviceState_VertexMaterial(float out[4]) {
    const DeviceStateRecord& r = g_DeviceState;
    uint32_t lighting = r.lightingEnable ? 1 : 0, fog = r.fogEnable ? 1 : 0;
    // The flags are copied as integer bits into the float array, so 1 arrives as 0x00000001 and
    // not as 1.0f. The shader side has to read them as integers.
    std::memcpy(&out[0], &lighting, 4);
    std::memcpy(&out[1], &fog, 4);
    out[2] = r.fogStart;
    const float range = r.fogEnd - r.fogStart;
    // Stores the reciprocal of the fog range: start 100 and end 300 give 1 / 200 = 0.005. An empty
    // or reversed range gives 1 and avoids dividing by zero.
    out[3] = range <= 0 ? 1.0f : 1.0f / range;
}

void DeviceState_PixelMaterial(float out[8]) {
    const DeviceStateRecord& r = g_DeviceState;
    uint32_t fog = r.fogEnable ? 1 : 0, alphaTest = r.alphaTestEnable ? 1 : 0;
    std::memcpy(&out[0], &fog, 4);
    // The lowest byte of the fog colour comes first: 0x000000FF gives 1, 0, 0.
    out[1] = float(r.fogColour & 0xFF) / 255.0f;
    out[2] = float((r.fogColour >> 8) & 0xFF) / 255.0f;
    out[3] = float((r.fogColour >> 16) & 0xFF) / 255.0f;
    std::memcpy(&out[4], &alphaTest, 4);
    // The reference is brought to the 0 to 1 range, so 51 becomes 0.2.
    out[5] = float(r.alphaRef) / 255.0f;
    out[6] = out[7] = 0;
}

void DeviceState_Lights(float out[132]) {
    for (int i = 0; i < 4; ++i) out[i] = g_LightTable.ambient[i];
    bool filled[2][8] = {};
    // After 4 ambient floats come two blocks, one for each kind, of 8 lights with 8 floats: 4 + 2
    // * 64 = 132. Kind 1, light 2 starts at 4 + 64 + 16 = 84.
    auto slot = [&](int kind, int i) { return out + 4 + kind * 64 + i * 8; };
    for (int i = 0; i < 8; ++i) {
        const LightSlot& l = g_LightTable.slots[i];
        // A light keeps its table index within the block of its kind, so the same index in the
        // other block stays unfilled. The kind is checked because it is used as an array index.
        if (!l.enabled || l.kind < 0 || l.kind > 1) continue;
        float* p = slot(l.kind, i);
        p[0] = l.posdir[0], p[1] = l.posdir[1], p[2] = l.posdir[2], p[3] = l.range;
        for (int c = 0; c < 4; ++c) p[4 + c] = l.colour[c];
        filled[l.kind][i] = true;
    }
    for (int kind = 0; kind < 2; ++kind)
        for (int i = 0; i < 8; ++i) {
            if (filled[kind][i]) continue;
            float* p = slot(kind, i);
            // Unfilled slots are overwritten, as out holds nothing defined before. They get the
            // vector (0, 1, 0), a range of 1 and a colour of zeros.
            const float unused[8] = {0, 1, 0, 1, 0, 0, 0, 0};
            std::memcpy(p, unused, sizeof unused);
        }
}

// ---- Applying states ------------------------------------------------------------------------

static int32_t BuildSamplers() {
    GpuDevice* dev = g_GpuDevice;
    // Ends as one past the highest stage rebuilt, which is the count for BindSamplers: with stages
    // 0 and 3 dirty it is 4. With no stage dirty it stays 0 and nothing is bound.
    int32_t highest = 0;
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s) {
        if (!(g_DeviceStateDirty & (DSG_SAMPLER0 << s))) continue;
        const SamplerRecord& r = g_DeviceState.samplers[s];
        GpuSamplerDesc d;
        d.filter = DeviceState_SamplerFilter(r);
        d.clampU = r.addressU != 0;
        d.clampV = r.addressV != 0;
        d.mipBias = r.mipBias;
        d.maxAnisotropy = r.maxAnisotropy;
        d.minLod = r.minMip;
        // 0x9300 is Direct3D feature level 9_3; the 9_x levels need the upper mip limit left open.
        d.maxLod = dev->FeatureLevel() <= 0x9300 ? FLT_MAX : r.maxMip;
        dev->SetSampler(s, d);
        g_DeviceStateDirty &= ~(DSG_SAMPLER0 << s);
        highest = s + 1;
    }
    return highest;
}

void Graphics_ApplyStates(bool builtinConstants) {
    GpuDevice* dev = g_GpuDevice;
    // Without a device the dirty bits stay set, so the changes are sent once there is one.
    if (!dev || !dev->HasDevice() || g_DeviceStateDirty == 0) return;
    const uint32_t dirty = g_DeviceStateDirty;
    const DeviceStateRecord& r = g_DeviceState;
    if (builtinConstants) {
        if (dirty & DSG_MATRICES) {
            float m[48];
            // The full product is formed here, while world times view is taken from its own slot
            // below. That slot must be up to date whenever the world or view matrix changes.
            const Matrix wvp = Matrix_Multiply(Matrix_Multiply(g_Matrices[MATRIX_WORLD], g_Matrices[MATRIX_VIEW]),
                                               g_Matrices[MATRIX_PROJECTION]);
            std::memcpy(m, g_Matrices[MATRIX_WORLD].m, 64);
            std::memcpy(m + 16, g_Matrices[MATRIX_WORLD_VIEW].m, 64);
            std::memcpy(m + 32, wvp.m, 64);
            dev->UpdateConstants(CB_VERTEX_MATRICES, m, sizeof m);
        }
        if (dirty & DSG_MATERIAL_CONSTANTS) {
            float v[4];
            DeviceState_VertexMaterial(v);
            dev->UpdateConstants(CB_VERTEX_MATERIAL, v, sizeof v);
        }
        if (dirty & DSG_LIGHT_CONSTANTS) {
            float v[132];
            DeviceState_Lights(v);
            dev->UpdateConstants(CB_VERTEX_LIGHTS, v, sizeof v);
        }
        if (dirty & DSG_PIXEL_CONSTANTS) {
            float v[8];
            DeviceState_PixelMaterial(v);
            dev->UpdateConstants(CB_PIXEL_MATERIAL, v, sizeof v);
        }
    }
    if (dirty & DSG_BLEND) {
        GpuBlendDesc d;
        d.enable = r.blendEnable;
        d.srcColour = DeviceState_BlendFactor(r.srcBlend);
        d.destColour = DeviceState_BlendFactor(r.destBlend);
        d.srcAlpha = DeviceState_AlphaBlendFactor(r.srcBlendAlpha);
        d.destAlpha = DeviceState_AlphaBlendFactor(r.destBlendAlpha);
        d.opColour = DeviceState_BlendOp(r.blendOp);
        d.opAlpha = DeviceState_BlendOp(r.blendOpAlpha);
        // Keeps the four channel bits.
        d.writeMask = r.colourWriteMask & 15;
        dev->SetBlendState(d);
    }
    if (dirty & DSG_DEPTHSTENCIL) {
        GpuDepthStencilDesc d;
        d.depthEnable = r.depthEnable;
        d.depthWrite = r.depthWrite;
        d.depthFunc = DeviceState_Comparison(r.depthFunc);
        d.stencilEnable = r.stencilEnable;
        // The masks are cut to 8 bits, so 0xFFFFFFFF becomes 0xFF.
        d.readMask = uint8_t(r.stencilReadMask);
        d.writeMask = uint8_t(r.stencilWriteMask);
        d.failOp = DeviceState_StencilOp(r.stencilFail);
        d.depthFailOp = DeviceState_StencilOp(r.stencilDepthFail);
        d.passOp = DeviceState_StencilOp(r.stencilPass);
        d.func = DeviceState_Comparison(r.stencilFunc);
        d.reference = r.stencilRef;
        dev->SetDepthStencilState(d);
    }
    if (dirty & DSG_RASTERIZER) {
        GpuRasterizerDesc d;
        d.wireframe = DeviceState_Wireframe(r.fillMode);
        d.cull = DeviceState_CullMode(r.cullMode);
        dev->SetRasterizerState(d);
    }
    g_DeviceStateDirty &= ~uint32_t(DSG_BLEND | DSG_DEPTHSTENCIL | DSG_RASTERIZER);
    if (dirty & DSG_SAMPLERS) {
        // BuildSamplers clears the bit of each stage it handles, so the sampler bits are not part
        // of the mask above.
        const int32_t count = BuildSamplers();
        if (count > 0) dev->BindSamplers(count);
    }
    // With builtinConstants the constant buffers were just sent, so their bits go. Without it they
    // were skipped, and their bits are kept for a later call that does send them.
    if (builtinConstants)
        g_DeviceStateDirty &= DSG_SAMPLERS;
    else
        g_DeviceStateDirty &= dirty & (DSG_MATRICES | DSG_PIXEL_CONSTANTS | DSG_MATERIAL_CONSTANTS | DSG_LIGHT_CONSTANTS);
}

// Marks the groups as unsent, so later applies set the states on the device again from
// g_DeviceState. The record itself is not touched.
void Graphics_ReleaseStateObjects() { g_DeviceStateDirty = DSG_ALL; }
