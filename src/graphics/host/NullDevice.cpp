#include "graphics/host/NullDevice.h"

#include <cstring>

#include "graphics/Texture.h"

struct GpuBuffer {
    std::vector<uint8_t> bytes;
    bool dynamic = false;
};

namespace {
struct NullTexture {
    std::vector<uint32_t> pixels;
};
}  // namespace

NullDevice& NullDevice_Get() {
    static NullDevice device;
    return device;
}

GpuDevice* GpuDevice_CreatePlatform() { return &NullDevice_Get(); }

void NullDevice::FailNext(NullCall call, GpuResult result, int32_t times) {
    m_failResult[int(call)] = result;
    m_failTimes[int(call)] = times;
}

bool NullDevice::Fails(NullCall call, GpuResult* result) {
    int32_t& left = m_failTimes[int(call)];
    if (left <= 0) return false;
    left -= 1;
    if (result) *result = m_failResult[int(call)];
    return true;
}

void NullDevice::ClearRecords() {
    draws.clear();
    presents.clear();
    calls.clear();
    for (auto& c : constants) c.clear();
    for (int32_t& n : constantUploads) n = 0;
    clears = 0;
    maps = discardMaps = 0;
    buffersCreated = 0;
    swapChainCreations = 0;
    boundSamplers = 0;
    for (int32_t& n : m_failTimes) n = 0;
}

bool NullDevice::CreateDevice() {
    if (Fails(NullCall::CreateDevice, nullptr)) return false;
    m_device = true;
    calls.push_back("CreateDevice");
    return true;
}

void NullDevice::ReleaseDevice() {
    m_device = false;
    m_swapChain = false;
    m_shaders = false;
    for (CTexture*& t : m_textures) t = nullptr;
    m_target = nullptr;
    calls.push_back("ReleaseDevice");
}

bool NullDevice::CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t screenFlags) {
    if (!m_device || width < 1 || height < 1) return false;
    if (Fails(NullCall::CreateSwapChain, nullptr)) return false;
    m_swapChain = true;
    swapChainCreations += 1;
    swapChainSize[0] = width;
    swapChainSize[1] = height;
    calls.push_back("CreateSwapChain");
    return true;
}

GpuResult NullDevice::Present(uint32_t syncInterval, uint32_t flags) {
    GpuResult r = GPU_OK;
    if (Fails(NullCall::Present, &r)) return r;
    presents.push_back({syncInterval, flags});
    return GPU_OK;
}

GpuResult NullDevice::WaitForVBlank() {
    GpuResult r = vblankResult;
    Fails(NullCall::WaitForVBlank, &r);
    return r;
}

GpuBuffer* NullDevice::CreateVertexBuffer(uint32_t bytes, bool dynamic) {
    if (!m_device || Fails(NullCall::CreateVertexBuffer, nullptr)) return nullptr;
    GpuBuffer* b = new GpuBuffer;
    b->bytes.assign(bytes, 0);
    b->dynamic = dynamic;
    buffersCreated += 1;
    buffersLive += 1;
    return b;
}

void NullDevice::ReleaseBuffer(GpuBuffer* buffer) {
    if (!buffer) return;
    buffersLive -= 1;
    delete buffer;
}

void* NullDevice::Map(GpuBuffer* buffer, bool discard) {
    if (!buffer || Fails(NullCall::Map, nullptr)) return nullptr;
    maps += 1;
    if (discard) discardMaps += 1;
    return buffer->bytes.data();
}

void NullDevice::UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) {
    if (!buffer || !data) return;
    std::memcpy(buffer->bytes.data(), data, bytes < buffer->bytes.size() ? bytes : buffer->bytes.size());
}

const std::vector<uint8_t>& NullDevice::BufferBytes(const GpuBuffer* buffer) { return buffer->bytes; }

bool NullDevice::CreateBuiltinShaders() {
    if (!m_device || Fails(NullCall::CreateBuiltinShaders, nullptr)) return false;
    m_shaders = true;
    return true;
}

bool NullDevice::PrepareTexture(CTexture* texture) {
    if (!m_device || !texture) return false;
    if (texture->device) return true;
    if (Fails(NullCall::PrepareTexture, nullptr)) return false;
    NullTexture* t = new NullTexture;
    t->pixels = texture->pixels;
    t->pixels.resize(size_t(texture->width) * size_t(texture->height), 0);
    texture->device = t;
    return true;
}

void NullDevice::ReleaseTexture(CTexture* texture) {
    if (!texture || !texture->device) return;
    for (CTexture*& t : m_textures)
        if (t == texture) t = nullptr;
    if (m_target == texture) m_target = nullptr;
    delete static_cast<NullTexture*>(texture->device);
    texture->device = nullptr;
}

void NullDevice::BindTexture(int32_t stage, CTexture* texture) {
    if (stage >= 0 && stage < 8) m_textures[stage] = texture;
}

void NullDevice::SetRenderTarget(CTexture* colour, bool depthStencil) {
    m_target = colour;
    calls.push_back(colour ? "SetRenderTarget texture" : "SetRenderTarget back buffer");
}

bool NullDevice::ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
    if (!texture || !texture->device) return false;
    const NullTexture* t = static_cast<const NullTexture*>(texture->device);
    if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > texture->width || y + h > texture->height) return false;
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out + size_t(r) * w, t->pixels.data() + size_t(y + r) * texture->width + x, size_t(w) * 4);
    return true;
}

void NullDevice::UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) {
    constants[which].assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    constantUploads[which] += 1;
}

void NullDevice::SetBlendState(const GpuBlendDesc& desc) {
    blend = desc;
    if (recording) calls.push_back("SetBlendState");
}

void NullDevice::SetDepthStencilState(const GpuDepthStencilDesc& desc) {
    depthStencil = desc;
    calls.push_back("SetDepthStencilState");
}

void NullDevice::SetRasterizerState(const GpuRasterizerDesc& desc) {
    rasterizer = desc;
    calls.push_back("SetRasterizerState");
}

void NullDevice::SetSampler(int32_t stage, const GpuSamplerDesc& desc) {
    if (stage >= 0 && stage < 8) samplers[stage] = desc;
    calls.push_back("SetSampler " + std::to_string(stage));
}

void NullDevice::BindSamplers(int32_t count) { boundSamplers = count; }

void NullDevice::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    viewport[0] = x, viewport[1] = y, viewport[2] = w, viewport[3] = h;
}

void NullDevice::SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    scissor[0] = x, scissor[1] = y, scissor[2] = w, scissor[3] = h;
}

void NullDevice::Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags) {
    clears += 1;
    lastClearColour = colour;
    if ((flags & 1) && m_target && m_target->device) {
        NullTexture* t = static_cast<NullTexture*>(m_target->device);
        for (uint32_t& p : t->pixels) p = colour;
    }
    calls.push_back("Clear");
}

void NullDevice::Draw(const GpuDrawCall& call) {
    drawCount += 1;
    if (!recording) return;
    NullDrawRecord r;
    r.call = call;
    r.texture = m_textures[0];
    r.target = m_target;
    if (call.buffer) {
        const size_t begin = call.offset, end = begin + size_t(call.count) * call.stride;
        if (end <= call.buffer->bytes.size())
            r.vertices.assign(call.buffer->bytes.begin() + long(begin), call.buffer->bytes.begin() + long(end));
    }
    draws.push_back(std::move(r));
    calls.push_back("Draw");
}
