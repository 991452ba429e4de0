/*
 * Stands in for a graphics device using plain memory: buffers and texture levels are byte vectors,
 * a draw is a record instead of pixels, and chosen calls can be made to fail. One static device
 * holds the bindings, counters and records that tests read back. PrepareTexture hangs a
 * NullTexture on the CTexture, and the other texture methods reach it from there until
 * ReleaseTexture deletes it. Clear only notes its values, so code that reads or writes pixels has
 * to run MakePixels first. Draw copies what it needs from the current bindings, so targets,
 * textures and buffer contents must be set before it.
 */
#include "graphics/host/NullDevice.h"

#include <algorithm>
#include <cstring>

#include "graphics/Device.h"

#include "graphics/Texture.h"

// Serves vertex and constant buffers alike. The vector's size is fixed at creation, so a pointer
// handed out by Map stays good until ReleaseBuffer.
struct GpuBuffer {
    std::vector<uint8_t> bytes;
    bool dynamic = false;
};
struct GpuShader {
    int32_t stage = 0;
};
struct GpuInputLayout {
    std::vector<GpuInputElement> elements;
};

namespace {
// Owned by CTexture::device from PrepareTexture until ReleaseTexture.
struct NullTexture {
    // Each level's bytes in the texture's format, the top level first.
    std::vector<std::vector<uint8_t>> levels;
    // Indexed like levels: entry i is the size of level i in pixels.
    std::vector<int32_t> widths, heights;
    // A multisampled target's drawn pixels (one value per pixel stands for
    // its samples); they reach level 0 only when resolved.
    std::vector<uint8_t> samples;
    // Clears not yet written into the pixels: they are made when something
    // reads or writes them, so that a frame nobody reads back costs no
    // per-pixel work. The colour goes to the drawn pixels (the samples of a
    // multisampled target), depth and stencil to their bits of level 0.
    bool colourPending = false;
    // 0xAABBGGRR, meaningful only while colourPending is set; a later clear before the pixels are
    // made simply replaces it.
    uint32_t colour = 0;
    bool depthPending = false;
    uint32_t depthBits = 0;  // 24 bits
    bool stencilPending = false;
    uint8_t stencil = 0;
    // A one-level texture made without pixels starts as zero bytes that are
    // not allocated until something reads or writes them (the screen target
    // of a run that never reads it back costs no memory): level 0's size.
    size_t zeroBytesPending = 0;
};

// Null both for a null texture and for one that PrepareTexture has not made yet, so callers need a
// single test.
NullTexture* Of(const CTexture* t) { return t ? static_cast<NullTexture*>(t->device) : nullptr; }

// Fills a level with a colour (0xAABBGGRR) written in the format of a
// colour target.
void FillColour(std::vector<uint8_t>& bytes, int32_t format, uint32_t colour) {
    // Red is the low byte: 0xFF0000FF splits into 1, 0, 0, 1, which is opaque red.
    const float c[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                        float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
    uint8_t px[16] = {};
    size_t n = 4;
    switch (format) {
        // On a little-endian machine the word already lies in memory as R, G, B, A, so it is
        // copied unchanged.
        case TEXTURE_FORMAT_RGBA8: std::memcpy(px, &colour, 4); break;
        case TEXTURE_FORMAT_R8: px[0] = uint8_t(colour), n = 1; break;
        case TEXTURE_FORMAT_RG8: px[0] = uint8_t(colour), px[1] = uint8_t(colour >> 8), n = 2; break;
        case TEXTURE_FORMAT_RGBA4: {
            // B4G4R4A4: blue in the low nibble, alpha in the high one.
            const uint16_t v = uint16_t((uint32_t(c[2] * 15.0f + 0.5f)) | (uint32_t(c[1] * 15.0f + 0.5f) << 4) |
                                        (uint32_t(c[0] * 15.0f + 0.5f) << 8) | (uint32_t(c[3] * 15.0f + 0.5f) << 12));
            // Adding 0.5 rounds to the nearest of 16 steps: a byte of 128 becomes 128 / 255 * 15 +
            // 0.5 = 8.03, so 8. Opaque red, 0xFF0000FF, gives 0xFF00.
            std::memcpy(px, &v, 2), n = 2;
            break;
        }
        // Only c[0], the red channel, is copied, since n is still 4.
        case TEXTURE_FORMAT_R32F: std::memcpy(px, c, 4); break;
        case TEXTURE_FORMAT_RGBA32F: std::memcpy(px, c, 16), n = 16; break;
        default:
            // Half-float formats are left to the real device: cleared to zero.
            n = size_t(Surface_FormatBytesPerPixel(format));
            break;
    }
    // The bound i + n keeps the last copy inside the vector; a tail shorter than one pixel is left
    // as it was.
    for (size_t i = 0; i + n <= bytes.size(); i += n) std::memcpy(&bytes[i], px, n);
}

// Writes the texture's pending clears into its pixels.
void MakePixels(const CTexture* texture) {
    // The texture can be const because the changes go to the NullTexture behind its device
    // pointer. With nothing pending the call does no pixel work, so it can be made before each
    // access.
    NullTexture* t = Of(texture);
    if (!t) return;
    // This has to come first: until now levels[0] is an empty vector, and the fills below size
    // their loops by the bytes they find.
    if (t->zeroBytesPending) {
        t->levels[0].assign(t->zeroBytesPending, 0);
        t->zeroBytesPending = 0;
    }
    if (t->colourPending) {
        t->colourPending = false;
        // Empty samples mean a single-sampled texture, whose drawn pixels are level 0 itself.
        // Otherwise level 0 keeps the last resolved picture until ResolveTexture runs.
        if (!t->levels.empty()) FillColour(t->samples.empty() ? t->levels[0] : t->samples, texture->format, t->colour);
    }
    if ((t->depthPending || t->stencilPending) && !t->levels.empty()) {
        auto& bytes = t->levels[0];
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            // Depth is the low 24 bits and stencil the top 8, and each is replaced only if its own
            // clear is pending. A word of 0x01FFFFFF with a depth clear to 0 becomes 0x01000000,
            // stencil kept.
            uint32_t word = 0;
            std::memcpy(&word, &bytes[i], 4);
            if (t->depthPending) word = (word & 0xFF000000u) | t->depthBits;
            if (t->stencilPending) word = (word & 0xFFFFFFu) | (uint32_t(t->stencil) << 24);
            std::memcpy(&bytes[i], &word, 4);
        }
    }
    t->depthPending = t->stencilPending = false;
}
}  // namespace

// The one instance is built on first use and lives until the program ends, so its state carries
// over from one NullDevice_Start to the next. GpuDevice_CreatePlatform returns the same object,
// which callers must not delete.
NullDevice& NullDevice_Get() {
    static NullDevice device;
    return device;
}

GpuDevice* GpuDevice_CreatePlatform() { return &NullDevice_Get(); }

bool NullDevice_Start(int32_t width, int32_t height, bool recording) {
    NullDevice& dev = NullDevice_Get();
    // Set before GR_D3D_Init, so that device calls made during start-up already follow the new
    // setting.
    dev.recording = recording;
    g_GpuDevice = &dev;
    GraphicsStartInfo info;
    info.width = info.clientWidth = width;
    info.height = info.clientHeight = height;
    return GR_D3D_Init(info);
}

// Arms the next `times` calls of one kind. A second call for the same kind replaces the first
// instead of adding to it, and a count of 0 disarms it.
void NullDevice::FailNext(NullCall call, GpuResult result, int32_t times) {
    m_failResult[int(call)] = result;
    m_failTimes[int(call)] = times;
}

// Uses up one armed failure per call that returns true, and writes `result` only then, so a caller
// can preset its normal answer. With times = 2, two calls fail and the third goes through. Callers
// mostly test their arguments first, so a call refused for bad arguments does not use up a
// failure.
bool NullDevice::Fails(NullCall call, GpuResult* result) {
    int32_t& left = m_failTimes[int(call)];
    if (left <= 0) return false;
    left -= 1;
    if (result) *result = m_failResult[int(call)];
    return true;
}

// Also disarms the failures set by FailNext, so arm them after this call. The live counts of
// buffers, shaders and layouts are kept, because those objects still exist and their release will
// count down.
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

// Drops the device's own state but frees no buffer, shader, layout or texture; each of those still
// needs its own release call.
void NullDevice::ReleaseDevice() {
    m_device = false;
    m_swapChain = false;
    m_shaders = false;
    for (CTexture*& t : m_textures) t = nullptr;
    m_target = nullptr;
    calls.push_back("ReleaseDevice");
}

bool NullDevice::CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t screenFlags) {
    // A zero-sized window is refused before Fails is asked, so an armed failure stays for the next
    // valid attempt.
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
    // A failed present leaves no entry in presents, so the list holds successful ones only.
    if (Fails(NullCall::Present, &r)) return r;
    if (recording) presents.push_back({syncInterval, flags});
    return GPU_OK;
}

GpuResult NullDevice::WaitForVBlank() {
    GpuResult r = vblankResult;
    // The return value is not needed: r keeps vblankResult unless an armed failure overwrites it.
    Fails(NullCall::WaitForVBlank, &r);
    return r;
}

bool NullDevice::ResultMessage(GpuResult, char* out, int32_t size) {
    // The message is copied whole or not at all, and `out` is untouched on false. The terminator
    // needs a byte too: a 5-character message wants a size of at least 6.
    if (resultMessage.empty() || size <= 0 || resultMessage.size() >= size_t(size)) return false;
    std::memcpy(out, resultMessage.data(), resultMessage.size());
    out[resultMessage.size()] = 0;
    return true;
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

// Returns the buffer's own storage, so writes through the pointer take effect at once. A discard
// is only counted; the old bytes stay in place.
void* NullDevice::Map(GpuBuffer* buffer, bool discard) {
    if (!buffer || Fails(NullCall::Map, nullptr)) return nullptr;
    maps += 1;
    if (discard) discardMaps += 1;
    return buffer->bytes.data();
}

void NullDevice::UpdateBuffer(GpuBuffer* buffer, const void* data, uint32_t bytes) {
    if (!buffer || !data) return;
    // Clamped to the buffer's size: extra input is dropped, and shorter input leaves the rest of
    // the buffer as it was.
    std::memcpy(buffer->bytes.data(), data, bytes < buffer->bytes.size() ? bytes : buffer->bytes.size());
}

// The buffer must not be null, and the reference is good only until ReleaseBuffer.
const std::vector<uint8_t>& NullDevice::BufferBytes(const GpuBuffer* buffer) { return buffer->bytes; }

bool NullDevice::CreateBuiltinShaders() {
    if (!m_device || Fails(NullCall::CreateBuiltinShaders, nullptr)) return false;
    m_shaders = true;
    return true;
}

GpuShader* NullDevice::CreateShader(int32_t stage, const void* bytecode, uint32_t size) {
    // The size test comes before memcmp, so that four bytes are there to compare with the DXBC
    // container tag. The bytecode itself is not kept, only the stage.
    if (!m_device || !bytecode || size < 4 || std::memcmp(bytecode, "DXBC", 4) != 0 ||
        Fails(NullCall::CreateShader, nullptr))
        return nullptr;
    shadersLive += 1;
    return new GpuShader{stage};
}

void NullDevice::ReleaseShader(GpuShader* shader) {
    if (!shader) return;
    shadersLive -= 1;
    delete shader;
}

// Counted in buffersLive, since ReleaseBuffer frees it as well, but not in buffersCreated, which
// counts vertex buffers.
GpuBuffer* NullDevice::CreateConstantBuffer(uint32_t bytes) {
    if (!m_device || bytes == 0) return nullptr;
    GpuBuffer* b = new GpuBuffer;
    b->bytes.assign(bytes, 0);
    buffersLive += 1;
    return b;
}

GpuInputLayout* NullDevice::CreateInputLayout(const GpuInputElement* elements, int32_t count, const void* bytecode,
                                              uint32_t size) {
    if (!m_device || !elements || count <= 0 || !bytecode || size == 0 || Fails(NullCall::CreateInputLayout, nullptr))
        return nullptr;
    layoutsLive += 1;
    // The elements are copied, so the caller's array may go away after the call.
    return new GpuInputLayout{std::vector<GpuInputElement>(elements, elements + count)};
}

void NullDevice::ReleaseInputLayout(GpuInputLayout* layout) {
    if (!layout) return;
    layoutsLive -= 1;
    delete layout;
}

const std::vector<GpuInputElement>& NullDevice::LayoutElements(const GpuInputLayout* layout) {
    return layout->elements;
}

bool NullDevice::PrepareTexture(CTexture* texture) {
    if (!m_device || !texture) return false;
    // A texture that is already made is left alone, even if its pixels have changed since;
    // ReleaseTexture must come first to build it anew. This also comes before Fails, so a repeat
    // call uses up no armed failure.
    if (texture->device) return true;
    if (Fails(NullCall::PrepareTexture, nullptr)) return false;
    // The device's rules: a side above the largest dimension or a format
    // without a device format makes nothing.
    if (texture->width > TEXTURE_MAX_DIMENSION || texture->height > TEXTURE_MAX_DIMENSION ||
        Texture_FormatToDXGI(texture->format) == 0)
        return false;
    auto* t = new NullTexture;
    int32_t w = texture->width, h = texture->height;
    const int32_t levels = texture->deviceLevels > 1 ? texture->deviceLevels : 1;
    const bool chain = (texture->flags & TEXTURE_FLAG_MIP_CHAIN) != 0;
    size_t rawOffset = 0;
    for (int32_t i = 0; i < levels; ++i) {
        const int64_t bytes = Texture_LevelBytes(texture->format, w, h);
        // With no source data and a single level, only the size is noted. An empty vector still
        // goes into levels, so LevelCount reports 1 and levels[0] exists for MakePixels.
        if (levels == 1 && texture->pixels.empty() && texture->raw.empty()) {
            t->zeroBytesPending = size_t(bytes > 0 ? bytes : 0);
            t->levels.emplace_back();
            t->widths.push_back(w);
            t->heights.push_back(h);
            break;
        }
        std::vector<uint8_t> level(size_t(bytes > 0 ? bytes : 0), 0);
        if (i == 0 && !texture->pixels.empty()) {
            // The smaller of the two sizes is copied: too few source pixels leave zeros behind
            // them, and too many are cut off.
            std::memcpy(level.data(), texture->pixels.data(), std::min(level.size(), texture->pixels.size() * 4));
        } else if (i > 0 && !chain) {
            // Generated from the level above.
            std::vector<uint32_t> above(t->levels.back().size() / 4), below(level.size() / 4);
            // The filter works on 32-bit pixels, so the bytes are moved into word arrays and back.
            std::memcpy(above.data(), t->levels.back().data(), above.size() * 4);
            int32_t nw = 0, nh = 0;
            Texture_BoxFilterLevel(above.data(), t->widths.back(), t->heights.back(), below.data(), &nw, &nh);
            std::memcpy(level.data(), below.data(), level.size());
        } else if (!texture->raw.empty() && rawOffset + level.size() <= texture->raw.size()) {
            // Raw data holds its levels back to back, and rawOffset walks along them. A level that
            // would run past the end stays zero.
            std::memcpy(level.data(), texture->raw.data() + rawOffset, level.size());
            rawOffset += level.size();
        }
        t->levels.push_back(std::move(level));
        t->widths.push_back(w);
        t->heights.push_back(h);
        // A generated chain ends at 1 x 1 even if more levels were asked for: 8 x 4 gives 8 x 4, 4
        // x 2, 2 x 1 and 1 x 1, four levels at most.
        if (!chain && w == 1 && h == 1) break;
        if (chain) {
            w /= 2, h /= 2;
        } else {
            w = w / 2 > 1 ? w / 2 : 1, h = h / 2 > 1 ? h / 2 : 1;
        }
    }
    if (t->levels.size() > 1) texture->flags |= TEXTURE_FLAG_HAS_MIPS;
    // Targets and depth textures take the antialias level's samples when
    // the device supports that count.
    texture->sampleCount = 1;
    const bool depth = (texture->flags & TEXTURE_FLAG_DEPTH) != 0;
    const uint32_t level = uint32_t(g_Device.antialiasLevel);
    // A colour target also needs the count to be supported for depth, because Direct3D wants a
    // target and its depth buffer to have equal sample counts. Levels 0 and 1 leave sampleCount at
    // 1.
    if ((texture->renderTarget || depth) && level >= 2 && MultisampleSupported(level, depth) &&
        (depth || MultisampleSupported(level, true))) {
        texture->sampleCount = int32_t(level);
        if (!depth) {
            // MakePixels finds t through texture->device, so the pointer is set early. Level 0
            // must have its real bytes before it is copied, because an empty samples vector would
            // mark the target as single-sampled.
            texture->device = t;
            MakePixels(texture);
            t->samples = t->levels[0];
        }
    }
    texture->resolvePending = false;
    texture->device = t;
    texturesMade += 1;
    return true;
}

void NullDevice::ResolveTexture(CTexture* texture) {
    NullTexture* t = Of(texture);
    if (!t || t->samples.empty()) return;
    // A clear still pending belongs in the samples, so it is written before they are copied to
    // level 0.
    MakePixels(texture);
    t->levels[0] = t->samples;
    resolves += 1;
}

void NullDevice::ReleaseTexture(CTexture* texture) {
    if (!texture || !texture->device) return;
    // Every slot that holds the texture is emptied, so that a later Clear or Draw does not follow
    // a pointer to a texture its owner may have deleted. The CTexture itself is not freed here.
    for (CTexture*& t : m_textures)
        if (t == texture) t = nullptr;
    for (CTexture*& t : m_targets)
        if (t == texture) t = nullptr;
    if (m_target == texture) m_target = nullptr;
    if (m_depth == texture) m_depth = nullptr;
    delete Of(texture);
    texture->device = nullptr;
    texture->sampleCount = 1;
    texture->resolvePending = false;
}

void NullDevice::BindTexture(int32_t stage, CTexture* texture) {
    if (stage >= 0 && stage < 8) m_textures[stage] = texture;
}

void NullDevice::SetRenderTarget(CTexture* colour, bool depthStencil) {
    CTexture* colours[4] = {colour, nullptr, nullptr, nullptr};
    // The same texture is passed as the depth target. Clear then checks its depth flag, so a plain
    // colour texture in that place takes no depth clear.
    SetRenderTargets(colours, depthStencil ? colour : nullptr);
}

void NullDevice::SetRenderTargets(CTexture* const colours[4], CTexture* depth) {
    for (int32_t i = 0; i < 4; ++i) m_targets[i] = colours[i];
    m_target = colours[0];
    m_depth = depth;
    // A target is never sampled while it is drawn into.
    for (CTexture*& t : m_textures)
        for (int32_t i = 0; i < 4; ++i)
            if (t && t == colours[i]) t = nullptr;
    // Slot 0 alone decides the text; a null there is logged as the back buffer.
    if (recording) calls.push_back(colours[0] ? "SetRenderTarget texture" : "SetRenderTarget back buffer");
}

bool NullDevice::ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out) {
    const NullTexture* t = Of(texture);
    if (!t || t->levels.empty() || Texture_FormatIsBlockCompressed(texture->format)) return false;
    // The sums are made in 64 bits, so a huge width cannot wrap around and pass the test. The
    // rectangle must lie wholly inside level 0; nothing is clipped.
    if (x < 0 || y < 0 || w < 0 || h < 0 || int64_t(x) + w > texture->width || int64_t(y) + h > texture->height)
        return false;
    MakePixels(texture);
    const size_t b = size_t(Surface_FormatBytesPerPixel(texture->format));
    // Rows are packed without padding in `out`, which needs w * h * b bytes: a 3 x 2 rectangle at
    // 4 bytes per pixel takes 24, its second row starting at byte 12. A multisampled target gives
    // its last resolved picture.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(static_cast<uint8_t*>(out) + size_t(r) * size_t(w) * b,
                    t->levels[0].data() + (size_t(y + r) * size_t(texture->width) + size_t(x)) * b, size_t(w) * b);
    return true;
}

void NullDevice::UploadRect(CTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* data,
                            uint32_t rowPitch) {
    NullTexture* t = Of(texture);
    if (!t || !data || Texture_FormatIsBlockCompressed(texture->format)) return;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > texture->width || int64_t(y) + h > texture->height)
        return;
    uploads += 1;
    // Pending clears are older than this upload; left pending, they would later be written over
    // it.
    MakePixels(texture);
    const size_t b = size_t(Surface_FormatBytesPerPixel(texture->format));
    // Source rows are rowPitch bytes apart, which may be more than the w * b bytes copied from
    // each.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(t->levels[0].data() + (size_t(y + r) * size_t(texture->width) + size_t(x)) * b,
                    static_cast<const uint8_t*>(data) + size_t(r) * rowPitch, size_t(w) * b);
}

bool NullDevice::ReadDepthWords(CTexture* texture, uint32_t* out) {
    NullTexture* t = Of(texture);
    if (!t || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    MakePixels(texture);
    // Whole words are copied, stencil in the top byte, so `out` must have room for all of level 0.
    std::memcpy(out, t->levels[0].data(), t->levels[0].size());
    return true;
}

bool NullDevice::WriteDepthWords(CTexture* texture, const uint32_t* depth) {
    NullTexture* t = Of(texture);
    if (!t || !(texture->flags & TEXTURE_FLAG_DEPTH)) return false;
    // Brings a pending stencil clear into the words whose top byte is kept below, and stops a
    // pending depth clear from later wiping the new depths.
    MakePixels(texture);
    for (size_t i = 0; i * 4 < t->levels[0].size(); ++i) {
        uint32_t word = 0;
        std::memcpy(&word, &t->levels[0][i * 4], 4);
        word = (word & 0xFF000000u) | (depth[i] & 0xFFFFFFu);
        std::memcpy(&t->levels[0][i * 4], &word, 4);
    }
    return true;
}

int32_t NullDevice::LevelCount(const CTexture* texture) {
    const NullTexture* t = Of(texture);
    // Needs no MakePixels, since a level whose bytes are still pending already has its entry.
    return t ? int32_t(t->levels.size()) : 0;
}

const std::vector<uint8_t>* NullDevice::LevelBytes(const CTexture* texture, int32_t level, int32_t* width,
                                                   int32_t* height) {
    const NullTexture* t = Of(texture);
    if (!t || level < 0 || size_t(level) >= t->levels.size()) return nullptr;
    // The returned vector is the live one, good until ReleaseTexture. A later Clear shows in it
    // only once the pixels are made again, so ask again after drawing.
    MakePixels(texture);
    if (width) *width = t->widths[size_t(level)];
    if (height) *height = t->heights[size_t(level)];
    return &t->levels[size_t(level)];
}

void NullDevice::UpdateConstants(BuiltinConstantBuffer which, const void* data, uint32_t bytes) {
    // The stored copy is replaced whole and takes the size of this upload; nothing of a longer
    // earlier one remains.
    constants[which].assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    constantUploads[which] += 1;
}

void NullDevice::SetBlendState(const GpuBlendDesc& desc) {
    blend = desc;
    if (recording) calls.push_back("SetBlendState");
}

void NullDevice::SetDepthStencilState(const GpuDepthStencilDesc& desc) {
    depthStencil = desc;
    if (recording) calls.push_back("SetDepthStencilState");
}

void NullDevice::SetRasterizerState(const GpuRasterizerDesc& desc) {
    rasterizer = desc;
    if (recording) calls.push_back("SetRasterizerState");
}

void NullDevice::SetSampler(int32_t stage, const GpuSamplerDesc& desc) {
    if (stage >= 0 && stage < 8) samplers[stage] = desc;
    if (recording) calls.push_back("SetSampler " + std::to_string(stage));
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
    // Recorded: the pixels are made when something reads them. A clear of
    // the other kind still pending on the same texture is made first, so
    // that the two land in their order.
    if (flags & 1)
        for (CTexture* target : m_targets)
            if (NullTexture* t = Of(target)) {
                if (t->depthPending || t->stencilPending) MakePixels(target);
                t->colourPending = true;
                t->colour = colour;
            }
    if ((flags & 6) && m_depth && (m_depth->flags & TEXTURE_FLAG_DEPTH))
        if (NullTexture* t = Of(m_depth)) {
            if (t->colourPending) MakePixels(m_depth);
            // Clamped first so that the result fits 24 bits: 1 becomes 0xFFFFFF, and 0.5 gives
            // 8388607.5, cut to 0x7FFFFF.
            const float d = depth < 0 ? 0 : depth > 1 ? 1 : depth;
            if (flags & 2) t->depthPending = true, t->depthBits = uint32_t(d * 16777215.0f);
            if (flags & 4) t->stencilPending = true, t->stencil = stencil;
        }
    if (recording) calls.push_back("Clear");
}

void NullDevice::Draw(const GpuDrawCall& call) {
    // Counted even when not recording, so a long run can be measured without storing its draws.
    drawCount += 1;
    if (!recording) return;
    NullDrawRecord r;
    r.call = call;
    r.texture = m_textures[0];
    r.target = m_target;
    for (int32_t i = 0; i < 4; ++i) r.targets[i] = m_targets[i];
    if (call.layout) r.layout = call.layout->elements;
    if (call.program) {
        // A program's own layout takes precedence over the one in the call.
        if (call.program->layout) r.layout = call.program->layout->elements;
        for (int32_t i = 0; i < call.program->bufferCount; ++i) {
            const GpuBuffer* b = call.program->buffers[i];
            // The bytes are copied because the buffer may be refilled for the next draw. A null
            // slot adds an empty entry, which keeps the indices in step with the program's
            // buffers.
            r.programBuffers.push_back(b ? b->bytes : std::vector<uint8_t>());
        }
        r.call.program = nullptr;  // the binding does not outlive the draw
    }
    r.call.layout = nullptr;
    if (call.buffer) {
        // Offset 32 with 3 vertices of 16 bytes covers bytes 32 up to 80. A range past the
        // buffer's end leaves vertices empty, but the draw is still recorded.
        const size_t begin = call.offset, end = begin + size_t(call.count) * call.stride;
        if (end <= call.buffer->bytes.size())
            r.vertices.assign(call.buffer->bytes.begin() + long(begin), call.buffer->bytes.begin() + long(end));
    }
    draws.push_back(std::move(r));
    calls.push_back("Draw");
}
