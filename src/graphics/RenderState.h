// The render state manager (requested and committed render and sampler
// states, the GPU state stack) and the device-state record that draws turn
// into state objects and built-in constants.
#pragma once

#include <cstdint>

#include "graphics/GraphicsTypes.h"

struct CTexture;

struct GPUStateEntry {
    uint32_t render[RS_COUNT];
    uint32_t sampler[TEXTURE_STAGES * SAMPLER_STATES];
    CTexture* textures[TEXTURE_STAGES];
};

constexpr int32_t GPU_STATE_STACK_SIZE = 32;

class RenderStateManager {
public:
    void Reset();
    void SetRenderState(int32_t index, uint32_t value);
    void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
    void Flush();
    void PushState();
    void PopState(bool restoreTextures);
    void ForgetTexture(const CTexture* texture);
    // Marks every render and sampler state dirty against the committed block.
    void MarkAllDirty();

    uint32_t RenderState(int32_t index) const { return m_requested.render[index]; }
    uint32_t SamplerState(int32_t stage, int32_t state) const {
        return m_requested.sampler[stage * SAMPLER_STATES + state];
    }
    uint32_t CommittedRenderState(int32_t index) const { return m_committed.render[index]; }
    uint64_t AnyDirty() const { return m_anyDirty; }
    uint64_t RenderDirty() const { return m_renderDirty; }
    uint64_t SamplerDirty(int32_t word) const { return m_samplerDirty[word]; }
    int32_t StackDepth() const { return m_depth; }
    // A render state of a stack entry (0 = the oldest); 0 outside the stack.
    uint32_t StackedRenderState(int32_t depth, int32_t index) const {
        return depth >= 0 && depth < m_depth && index >= 0 && index < RS_COUNT ? m_stack[depth].render[index] : 0;
    }
    CTexture* BoundTexture(int32_t stage) const { return m_committed.textures[stage]; }
    void SetBoundTexture(int32_t stage, CTexture* texture) { m_committed.textures[stage] = texture; }

private:
    void UpdateAnyDirty();
    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {0, 0};
    uint64_t m_anyDirty = 0;
    GPUStateEntry m_committed{};
    GPUStateEntry m_requested{};
    GPUStateEntry m_stack[GPU_STATE_STACK_SIZE]{};
    int32_t m_depth = 0;
};

extern RenderStateManager g_RenderStateManager;

// Sampler states 0 and 1 of every stage: 1 (on) or 0 (off).
void Graphics_SetTextureInterpolation(bool on);

// ---- Device-state record -------------------------------------------------------------

enum DeviceStateGroup : uint32_t {
    DSG_MATRICES = 0x1,
    DSG_BLEND = 0x2,
    DSG_DEPTHSTENCIL = 0x4,
    DSG_RASTERIZER = 0x8,
    DSG_SAMPLER0 = 0x10,  // << stage
    DSG_SAMPLERS = 0xFF0,
    DSG_PIXEL_CONSTANTS = 0x1000,
    DSG_MATERIAL_CONSTANTS = 0x2000,
    DSG_LIGHT_CONSTANTS = 0x4000,
    DSG_ALL = 0x7FFF,
};

struct SamplerRecord {
    uint32_t magFilter = 1, minFilter = 1, mipFilter = 1;
    uint32_t addressU = 1, addressV = 1;
    float minMip = 0, maxMip = 16, mipBias = 0;
    uint32_t maxAnisotropy = 16;
};

// Engine-numbered values as the state manager committed them.
struct DeviceStateRecord {
    bool blendEnable = true;
    uint32_t srcBlend = 5, destBlend = 6, srcBlendAlpha = 5, destBlendAlpha = 6;
    uint32_t blendOp = 0, blendOpAlpha = 0;
    uint32_t colourWriteMask = 15;
    bool depthEnable = false, depthWrite = true;
    uint32_t depthFunc = 4;
    bool stencilEnable = false;
    uint32_t stencilReadMask = 0xFFFFFFFF, stencilWriteMask = 0xFFFFFFFF;
    uint32_t stencilFail = 1, stencilDepthFail = 1, stencilPass = 1, stencilFunc = 8, stencilRef = 0;
    uint32_t fillMode = 3, cullMode = 0;
    SamplerRecord samplers[TEXTURE_STAGES];
    bool fogEnable = false;
    uint32_t fogColour = 0;
    float fogStart = 0, fogEnd = 1;
    bool alphaTestEnable = false;
    uint32_t alphaRef = 0;
    bool lightingEnable = false;
    // Copies used to choose the built-in shaders.
    bool shaderFog = false, shaderLighting = false;
};

extern DeviceStateRecord g_DeviceState;
extern uint32_t g_DeviceStateDirty;

// Writes a committed render state into the record and marks its group.
void DeviceState_SetRenderState(int32_t index, uint32_t value);
// A committed sampler state (states 0..8) into a stage's record.
void DeviceState_SetSamplerState(int32_t stage, int32_t state, uint32_t value);

// Translations from engine values to Direct3D 11 enumerations.
int32_t DeviceState_BlendFactor(uint32_t value);
int32_t DeviceState_AlphaBlendFactor(uint32_t value);
int32_t DeviceState_BlendOp(uint32_t value);
int32_t DeviceState_Comparison(uint32_t value);
int32_t DeviceState_StencilOp(uint32_t value);
int32_t DeviceState_CullMode(uint32_t value);  // 1 none, 2 front, 3 back
bool DeviceState_Wireframe(uint32_t value);
// The sampler filter of a stage's record.
int32_t DeviceState_SamplerFilter(const SamplerRecord& s);

// The light table of the draw_light builtins (owned by the lights code;
// the constants upload reads it).
struct LightSlot {
    bool enabled = false;
    int32_t kind = 0;  // 0 directional, 1 point
    float posdir[3] = {0, 1, 0};
    float range = 1;
    float colour[4] = {0, 0, 0, 0};
    // What draw_light_get and the lk_Lights_* uniforms read.
    float enabledFloat = 0;
    int32_t shaderKind = 0;
    float shaderDirection[4] = {0, 0, 0, 0};
    float shaderPosRange[4] = {0, 0, 0, 0};
    float shaderColour[4] = {0, 0, 0, 0};
};
struct LightTable {
    float ambient[4] = {0, 0, 0, 0};
    LightSlot slots[8];
    bool lightingEnabled = false;
    uint32_t ambientColour = 0;  // as given
};
extern LightTable g_LightTable;

// The built-in constant buffers' bytes from the record and the matrices.
void DeviceState_VertexMaterial(float out[4]);
void DeviceState_PixelMaterial(float out[8]);
void DeviceState_Lights(float out[132]);

// Builds and binds what is dirty before a draw.
void Graphics_ApplyStates(bool builtinConstants);
// Forgets the built state objects (device objects released by the device).
void Graphics_ReleaseStateObjects();
