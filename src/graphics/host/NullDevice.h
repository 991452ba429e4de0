// The test host's graphics device: it draws nothing, keeps what it was
// given (draw calls with their vertices, state objects, constants,
// viewports, clears, presents) so that tests can inspect frames, and can be
// told to fail chosen calls. Clears are recorded and their pixels made
// only when something reads or writes a texture's pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/GpuDevice.h"

enum class NullCall : int32_t {
    CreateDevice,
    CreateSwapChain,
    CreateVertexBuffer,
    Map,
    Present,
    PrepareTexture,
    WaitForVBlank,
    CreateBuiltinShaders,
    CreateShader,
    CreateInputLayout,
    Count,
};

struct NullDrawRecord {
    GpuDrawCall call;
    CTexture* texture = nullptr;  // bound to stage 0 at the draw
    CTexture* target = nullptr;
    CTexture* targets[4] = {};  // every colour target at the draw
    std::vector<uint8_t> vertices;  // count x stride bytes from the buffer
    // A game shader's draw: its input layout's elements and the bytes of its
    // constant buffers at the draw.
    std::vector<GpuInputElement> layout;
    std::vector<std::vector<uint8_t>> programBuffers;
};

struct NullPresentRecord {
    uint32_t interval = 0;
    uint32_t flags = 0;
};

class NullDevice final : public GpuDevice {
public:
    // ---- recording -----------------------------------------------------------
    // Off: draws are only counted and no call or present is kept
    // (benchmarks, the test host's program, long runs).
    bool recording = true;
    uint64_t drawCount = 0;
    std::vector<NullDrawRecord> draws;
    std::vector<NullPresentRecord> presents;
    std::vector<std::string> calls;  // names of state-changing calls, in order
    GpuBlendDesc blend;
    GpuDepthStencilDesc depthStencil;
    GpuRasterizerDesc rasterizer;
    GpuSamplerDesc samplers[8];
    int32_t boundSamplers = 0;
    std::vector<uint8_t> constants[CB_COUNT];
    int32_t constantUploads[CB_COUNT] = {};
    int32_t viewport[4] = {}, scissor[4] = {};
    uint32_t clears = 0;
    uint32_t lastClearColour = 0;
    int32_t buffersCreated = 0, buffersLive = 0, maps = 0, discardMaps = 0;
    int32_t swapChainCreations = 0;
    int32_t texturesMade = 0;
    int32_t uploads = 0;
    int32_t swapChainSize[2] = {0, 0};
    int32_t featureLevel = 0xb100;
    // Sample counts (bit n: n samples) the colour and depth formats support.
    uint32_t colourSamples = 1u << 4, depthSamples = 1u << 4;
    bool tearing = true;
    // Engine texture formats (bit n: format n) the device can render to.
    uint32_t renderableFormats = 1u << 6 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15;
    GpuResult vblankResult = GPU_OK;
    // The text ResultMessage gives for every result ("" : none) and the
    // device's removal reason.
    std::string resultMessage;
    GpuResult removedReason = GPU_OK;

    // ---- failure injection ---------------------------------------------------------
    // The next `times` calls of that kind fail with `result`.
    void FailNext(NullCall call, GpuResult result, int32_t times = 1);
    // Forgets every record and injected failure; keeps the device state.
    void ClearRecords();

    // ---- GpuDevice -------------------------------------------------------------
    bool CreateDevice() override;
    bool HasDevice() const override { return m_device; }
    bool CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t screenFlags) override;
    bool HasSwapChain() const override { return m_swapChain; }
    void ReleaseSwapChain() override { m_swapChain = false; }
    void ReleaseDevice() override;
    int32_t FeatureLevel() const override { return featureLevel; }
    bool MultisampleSupported(uint32_t samples, bool depth) override {
        return samples < 32 && ((depth ? depthSamples : colourSamples) >> samples & 1) != 0;
    }
    bool TearingSupported() const override { return tearing; }
    bool FormatRenderable(int32_t format) override {
        return format >= 0 && format < 32 && (renderableFormats >> format & 1) != 0;
    }
    // The null adapter: a description and no native objects.
    bool AdapterInfo(GpuAdapterInfo* info) override {
        if (!m_device) return false;
        info->description = "Vorrel null device";
        return true;
    }
    GpuResult Present(uint32_t syncInterval, uint32_t flags) override;
    GpuResult WaitForVBlank() override;
    // A null swap chain keeps no presentation statistics.
    bool FrameStatistics(uint32_t*, int64_t*) override { return false; }
    // No system texts; the removal reason the tests set.
    bool ResultMessage(GpuResult hr, char* out, int32_t size) override;
    GpuResult RemovedReason() override { return removedReason; }
    GpuBuffer* CreateVertexBuffer(uint32_t bytes, bool dynamic) override;
    void ReleaseBuffer(GpuBuffer* buffer) override;
    void* Map(GpuBuffer* buffer, bool discard) override;
    void Unmap(GpuBuffer* buffer) override {}
    void UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) override;
    // The bytes a buffer holds (tests).
    static const std::vector<uint8_t>& BufferBytes(const GpuBuffer* buffer);
    bool CreateBuiltinShaders() override;
    void ReleaseBuiltinShaders() override { m_shaders = false; }
    // Game shaders: bytecode must start with "DXBC"; input layouts record
    // their elements (tests read them back).
    GpuShader* CreateShader(int32_t stage, const void* bytecode, uint32_t size) override;
    void ReleaseShader(GpuShader* shader) override;
    GpuBuffer* CreateConstantBuffer(uint32_t bytes) override;
    GpuInputLayout* CreateInputLayout(const GpuInputElement* elements, int32_t count, const void* bytecode,
                                      uint32_t size) override;
    void ReleaseInputLayout(GpuInputLayout* layout) override;
    static const std::vector<GpuInputElement>& LayoutElements(const GpuInputLayout* layout);
    int32_t shadersLive = 0, layoutsLive = 0;
    bool PrepareTexture(CTexture* texture) override;
    void ReleaseTexture(CTexture* texture) override;
    void ResolveTexture(CTexture* texture) override;
    int32_t resolves = 0;
    void BindTexture(int32_t stage, CTexture* texture) override;
    void SetRenderTarget(CTexture* colour, bool depthStencil) override;
    void SetRenderTargets(CTexture* const colours[4], CTexture* depth) override;
    bool ReadDepthWords(CTexture* texture, uint32_t* out) override;
    bool WriteDepthWords(CTexture* texture, const uint32_t* depth) override;
    void UploadRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                    uint32_t rowPitch) override;
    bool ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) override;
    // What the null device keeps of a texture (tests): its level count and
    // a level's bytes and size; 0 / null without device objects.
    static int32_t LevelCount(const CTexture* texture);
    static const std::vector<uint8_t>* LevelBytes(const CTexture* texture, int32_t level, int32_t* width = nullptr,
                                                  int32_t* height = nullptr);
    void UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) override;
    void SetBlendState(const GpuBlendDesc& desc) override;
    void SetDepthStencilState(const GpuDepthStencilDesc& desc) override;
    void SetRasterizerState(const GpuRasterizerDesc& desc) override;
    void SetSampler(int32_t stage, const GpuSamplerDesc& desc) override;
    void BindSamplers(int32_t count) override;
    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) override;
    void Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) override;
    void Draw(const GpuDrawCall& call) override;

    CTexture* BoundTexture(int32_t stage) const { return m_textures[stage]; }
    CTexture* Target() const { return m_target; }
    CTexture* TargetAt(int32_t slot) const { return m_targets[slot]; }
    CTexture* DepthTarget() const { return m_depth; }
    bool ShadersMade() const { return m_shaders; }

private:
    bool Fails(NullCall call, GpuResult* result);
    bool m_device = false;
    bool m_swapChain = false;
    bool m_shaders = false;
    CTexture* m_textures[8] = {};
    CTexture* m_target = nullptr;
    CTexture* m_targets[4] = {};
    CTexture* m_depth = nullptr;
    GpuResult m_failResult[int(NullCall::Count)] = {};
    int32_t m_failTimes[int(NullCall::Count)] = {};
};

// The null device the test host draws with (also g_GpuDevice there).
NullDevice& NullDevice_Get();
// Makes the null device the engine's device and starts graphics on it with
// a back buffer of the given size, as the program starts its device
// (benchmarks and fuzz targets that draw without a game). False when the
// start-up failed.
bool NullDevice_Start(int32_t width, int32_t height, bool recording);
