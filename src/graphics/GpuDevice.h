// The narrow interface through which the portable graphics code reaches a
// device: the Direct3D 11 back end on Windows (d3d11/) and the null device
// of the test host (host/), which records what it is given.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/GraphicsTypes.h"

struct CTexture;
struct GpuBuffer;       // the back end's vertex or constant buffer
struct GpuShader;       // a game shader's device vertex or pixel shader
struct GpuInputLayout;  // vertex inputs of a game shader for one vertex format

// One vertex input of an input layout: the semantic (usage code of the
// vertex formats and index), the Direct3D 11 element format and the byte
// offset in the vertex.
struct GpuInputElement {
    int32_t usage = 0;
    int32_t semanticIndex = 0;
    int32_t dxgiFormat = 0;
    uint32_t offset = 0;
};

// A game shader's program for one draw: its shaders, the input layout of
// the vertex format, and its constant buffers with their registers.
struct GpuProgramBinding {
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    GpuInputLayout* layout = nullptr;
    int32_t bufferCount = 0;
    GpuBuffer* const* buffers = nullptr;
    const int32_t* registers = nullptr;  // b slot of each buffer
    const int32_t* stages = nullptr;     // 0 vertex, 1 pixel
};

// Built-in shader pairs chosen by Graphics_DrawVertices.
enum BuiltinShaderPair : int32_t {
    SHADER_PAIR_UNLIT = 0,
    SHADER_PAIR_LIT = 1,
    SHADER_PAIR_UNTEXTURED = 2,
    SHADER_PAIR_TEXTURED = 3,
};

// Built-in constant buffers.
enum BuiltinConstantBuffer : int32_t {
    CB_VERTEX_MATRICES = 0,  // vertex b0, 192 bytes
    CB_VERTEX_MATERIAL = 1,  // vertex b1, 16 bytes
    CB_VERTEX_LIGHTS = 2,    // vertex b2, 528 bytes
    CB_PIXEL_MATERIAL = 3,   // pixel b0, 32 bytes
    CB_COUNT = 4,
};

// State object descriptions, in Direct3D 11 numbering (translated).
struct GpuBlendDesc {
    bool enable = true;
    int32_t srcColour = 5, destColour = 6, srcAlpha = 5, destAlpha = 6;
    int32_t opColour = 1, opAlpha = 1;  // 1 add, 2 subtract, 3 reverse subtract, 4 min, 5 max
    uint32_t writeMask = 15;
};
struct GpuDepthStencilDesc {
    bool depthEnable = false;
    bool depthWrite = true;
    int32_t depthFunc = 4;
    bool stencilEnable = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF;
    int32_t failOp = 1, depthFailOp = 1, passOp = 1, func = 8;
    uint32_t reference = 0;
};
struct GpuRasterizerDesc {
    bool wireframe = false;
    int32_t cull = 1;  // 1 none, 2 front, 3 back
};
struct GpuSamplerDesc {
    int32_t filter = 0x15;  // Direct3D 11 filter value
    bool clampU = true, clampV = true;
    float mipBias = 0, minLod = 0, maxLod = 16;
    uint32_t maxAnisotropy = 16;
};

struct GpuDrawCall {
    int32_t topology = PRIM_TRIANGLELIST;  // 1..5
    uint32_t count = 0;
    uint32_t offset = 0;  // bytes
    int32_t format = VERTEX_FORMAT_XYZC;
    uint32_t stride = 16;
    GpuBuffer* buffer = nullptr;
    int32_t pair = SHADER_PAIR_UNTEXTURED;
    // A game shader drawing in place of the built-in pair (null: the pair).
    const GpuProgramBinding* program = nullptr;
    // The built-in pair's layout for a user vertex format (null: the pair's
    // own layout of the internal format).
    GpuInputLayout* layout = nullptr;
};

// The adapter a device runs on and its native objects (null without them).
struct GpuAdapterInfo {
    std::string description;  // UTF-8
    uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
    uint64_t dedicatedVideoMemory = 0, dedicatedSystemMemory = 0, sharedSystemMemory = 0;
    void* device = nullptr;
    void* context = nullptr;
    void* swapChain = nullptr;
};

class GpuDevice {
public:
    virtual ~GpuDevice() = default;

    // ---- device and swap chain ------------------------------------------------
    // Creates the device and its context; false (reported) when none exists.
    virtual bool CreateDevice() = 0;
    virtual bool HasDevice() const = 0;
    // Creates, resizes or re-creates the swap chain of a window; false when
    // it could not (reported), leaving no swap chain or the old one.
    virtual bool CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t screenFlags) = 0;
    virtual bool HasSwapChain() const = 0;
    // Releases the swap chain, then the device (shutdown, device loss).
    virtual void ReleaseSwapChain() = 0;
    virtual void ReleaseDevice() = 0;
    virtual int32_t FeatureLevel() const = 0;
    // Whether RGBA8 colour targets (depth false) or D24S8 depth targets
    // (depth true) can have `samples` samples per pixel.
    virtual bool MultisampleSupported(uint32_t samples, bool depth) = 0;
    virtual bool TearingSupported() const = 0;
    // Whether textures of an engine texture format (Texture.h) can be 2D
    // textures, be sampled by shaders, be render targets and be blended;
    // false for a format without device format and when the query fails.
    virtual bool FormatRenderable(int32_t format) = 0;
    // The adapter's description and the native device, context and swap
    // chain; false (info left empty) without a device.
    virtual bool AdapterInfo(GpuAdapterInfo* info) = 0;
    virtual GpuResult Present(uint32_t syncInterval, uint32_t flags) = 0;
    // Waits for one vertical blank of the swap chain's output.
    virtual GpuResult WaitForVBlank() = 0;
    // The swap chain's presentation statistics: its present count and the
    // counter reading (Timing_CounterFrequency ticks) of its last vertical
    // blank; false when the swap chain gives none.
    virtual bool FrameStatistics(uint32_t* presentCount, int64_t* syncTime) = 0;
    // For the reporter of failed calls: the system's text for a result
    // (false: none) and the reason the device gives for its removal (GPU_OK
    // without a device).
    virtual bool ResultMessage(GpuResult hr, char* out, int32_t size) = 0;
    virtual GpuResult RemovedReason() = 0;

    // ---- vertex buffers and shaders -----------------------------------------------
    virtual GpuBuffer* CreateVertexBuffer(uint32_t bytes, bool dynamic) = 0;
    virtual void ReleaseBuffer(GpuBuffer* buffer) = 0;
    // Null (reported) when the buffer cannot be written.
    virtual void* Map(GpuBuffer* buffer, bool discard) = 0;
    virtual void Unmap(GpuBuffer* buffer) = 0;
    // Writes the first `bytes` bytes of a default-usage buffer.
    virtual void UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) = 0;
    virtual bool CreateBuiltinShaders() = 0;
    virtual void ReleaseBuiltinShaders() = 0;
    // A game shader from its bytecode (stage 0 vertex, 1 pixel); null when
    // the device refuses it.
    virtual GpuShader* CreateShader(int32_t stage, const void* bytecode, uint32_t size) = 0;
    virtual void ReleaseShader(GpuShader* shader) = 0;
    // A default-usage constant buffer of `bytes` bytes (released with
    // ReleaseBuffer, written with UpdateBuffer); null (reported) on failure.
    virtual GpuBuffer* CreateConstantBuffer(uint32_t bytes) = 0;
    // An input layout of the elements against a vertex shader's bytecode;
    // null when they do not match the shader's inputs.
    virtual GpuInputLayout* CreateInputLayout(const GpuInputElement* elements, int32_t count, const void* bytecode,
                                              uint32_t size) = 0;
    virtual void ReleaseInputLayout(GpuInputLayout* layout) = 0;

    // ---- textures and targets ----------------------------------------------------
    // Makes the texture's device objects when missing, in its format with
    // texture->deviceLevels levels (generated from an RGBA8 copy, or the
    // levels of a pre-built chain), and sets TEXTURE_FLAG_HAS_MIPS when there
    // are more than one; false when they cannot be made (nothing is kept).
    // Render targets and depth textures take g_Device.antialiasLevel samples
    // when the device supports that count for their format (sampleCount
    // says what was made).
    virtual bool PrepareTexture(CTexture* texture) = 0;
    virtual void ReleaseTexture(CTexture* texture) = 0;
    // Resolves a multisampled target's samples into its texture (nothing
    // for a texture with one sample or without device objects).
    virtual void ResolveTexture(CTexture* texture) = 0;
    virtual void BindTexture(int32_t stage, CTexture* texture) = 0;
    // Colour target (null: the swap chain's back buffer) with or without the
    // target's own depth-stencil buffer.
    virtual void SetRenderTarget(CTexture* colour, bool depthStencil) = 0;
    // Up to four colour targets and a depth target (a depth texture, or a
    // colour target whose own depth buffer is used); with no colour target
    // and no depth the back buffer. Textures must have device objects.
    virtual void SetRenderTargets(CTexture* const colours[4], CTexture* depth) = 0;
    // Writes w x h pixels (rows rowPitch bytes apart, the texture's format)
    // over level 0 at (x, y); the rectangle must lie inside the texture.
    virtual void UploadRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                            uint32_t rowPitch) = 0;
    // The 32-bit depth-stencil words of a depth texture (depth in the low
    // 24 bits, stencil in the top 8), width x height of them; false on failure.
    virtual bool ReadDepthWords(CTexture* texture, uint32_t* out) = 0;
    // Writes the low 24 bits of every word of a depth texture, keeping its
    // stencil bits; false on failure.
    virtual bool WriteDepthWords(CTexture* texture, const uint32_t* depth) = 0;
    // Reads w x h pixels of level 0 (bytes per pixel of the texture's
    // format, rows consecutive) into out; false on failure.
    virtual bool ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) = 0;

    // ---- states and drawing -----------------------------------------------------------
    virtual void UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) = 0;
    virtual void SetBlendState(const GpuBlendDesc& desc) = 0;
    virtual void SetDepthStencilState(const GpuDepthStencilDesc& desc) = 0;
    virtual void SetRasterizerState(const GpuRasterizerDesc& desc) = 0;
    virtual void SetSampler(int32_t stage, const GpuSamplerDesc& desc) = 0;
    virtual void BindSamplers(int32_t count) = 0;
    virtual void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    // Clears every bound colour target (flag 1) and depth (2) / stencil (4).
    virtual void Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) = 0;
    virtual void Draw(const GpuDrawCall& call) = 0;
};

// The device the graphics code draws with; made by GpuDevice_CreatePlatform
// (the Direct3D 11 device on Windows, the null device on the test host).
extern GpuDevice* g_GpuDevice;
GpuDevice* GpuDevice_CreatePlatform();
