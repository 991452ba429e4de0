/*
 * Turns the shader table of the game data into device programs and keeps their constants.
 * Shader_LoadAll walks the table, and Shader_Compile passes each pair of blobs through
 * ShaderProgram_Create, which parses them and stores the program in g_Shaders. Shader_Set records
 * the requested shader; Shader_Apply makes it current and fills its lk_ uniforms from matrices,
 * lights and render states. The setters write only to buffers in memory, and Shader_BindForDraw
 * uploads the changed ones for a draw. Device objects can be released and made again without
 * losing those values, because reflection and buffer contents stay in the program.
 */
#include "graphics/Shaders.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

#include "core/DebugOutput.h"
#include "gamedata/GameDataImage.h"
#include "graphics/Batch.h"
#include "graphics/BuiltinShaders.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/VertexFormats.h"
#include "vm/Error.h"

// requested is the shader the game asked for, current the one draws use, and applyPending tells
// that they differ and Shader_Apply has yet to run. A CShader refers to its program by position in
// programs, so entries must not be moved or removed singly.
ShaderState g_Shaders;

namespace {

constexpr size_t kScratchBytes = 1024;

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

uint32_t U32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Render states hold floats as raw 32-bit words, so the bits are copied, not converted: 0x3F800000
// gives 1.0.
float FloatBits(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// A name inside the blob: empty for 0; false when it runs past the blob.
bool BlobName(const uint8_t* blob, uint64_t available, uint32_t offset, std::string* out) {
    out->clear();
    if (offset == 0) return true;
    if (offset >= available) return false;
    const void* end = std::memchr(blob + offset, 0, size_t(available - offset));
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(blob + offset), static_cast<const uint8_t*>(end) - (blob + offset));
    return true;
}

// A table of `count` entries of `entrySize` bytes at `offset` inside the blob.
bool TableFits(uint64_t available, uint32_t count, uint32_t offset, uint32_t entrySize) {
    if (count == 0) return true;
    if (offset == 0) return false;
    // The product is taken in 64 bits and compared with the space left after the offset, so that
    // neither step can wrap: 0x10000000 entries of 32 bytes are 0x200000000 bytes, which 32 bits
    // would turn into 0.
    const uint64_t bytes = uint64_t(count) * entrySize;
    return offset <= available && bytes <= available - offset;
}

}  // namespace

// ---- reflection ---------------------------------------------------------------------------------

int32_t ShaderInput_UsageOf(const char* semantic) {
    for (int32_t u = VERTEX_USAGE_POSITION; u <= VERTEX_USAGE_FOG; ++u)
        if (semantic && strcasecmp(semantic, VertexUsage_SemanticName(u)) == 0) return u;
    return VERTEX_USAGE_TEXCOORD;
}

bool ShaderReflection_Parse(const uint8_t* blob, uint64_t available, ShaderReflection* out, std::string* why) {
    *out = ShaderReflection{};
    auto fail = [&](const char* text) {
        *why = text;
        *out = ShaderReflection{};
        return false;
    };
    if (!blob || available < SHADER_BLOB_HEADER_BYTES) return fail("the blob's header does not fit");
    uint32_t w[13];
    // The counts sit below w[7], where the table offsets start. Whole tables are checked before an
    // entry is read, so the loops further down only have to check names and sizes.
    for (int i = 0; i < 13; ++i) w[i] = U32At(blob + 4 * i);
    const uint32_t nBuffers = w[1], nVariables = w[2], nSamplers = w[3], nInputs = w[5], codeSize = w[6];
    if (!TableFits(available, nBuffers, w[7], 20)) return fail("the constant buffer table does not fit");
    if (!TableFits(available, nVariables, w[8], 32)) return fail("the variable table does not fit");
    if (!TableFits(available, nSamplers, w[9], 12)) return fail("the sampler table does not fit");
    if (!TableFits(available, nInputs, w[11], 20)) return fail("the input element table does not fit");
    if (codeSize == 0 || w[12] == 0 || w[12] > available || codeSize > available - w[12])
        return fail("the bytecode does not fit");
    out->word0 = w[0];
    out->buffers.resize(nBuffers);
    for (uint32_t i = 0; i < nBuffers; ++i) {
        const uint8_t* e = blob + w[7] + 20 * uint64_t(i);
        ShaderReflectionBuffer& b = out->buffers[i];
        if (!BlobName(blob, available, U32At(e), &b.name)) return fail("a constant buffer name does not fit");
        b.reg = int32_t(U32At(e + 4));
        b.size = U32At(e + 16);
        if (b.size > (1u << 16)) return fail("a constant buffer is larger than 65536 bytes");
    }
    for (uint32_t i = 0; i < nVariables; ++i) {
        const uint8_t* e = blob + w[8] + 32 * uint64_t(i);
        ShaderReflectionVariable v;
        if (!BlobName(blob, available, U32At(e), &v.name)) return fail("a variable name does not fit");
        v.buffer = int32_t(U32At(e + 4));
        v.offset = U32At(e + 8);
        v.size = U32At(e + 12);
        v.type = int32_t(U32At(e + 16));
        v.columns = int32_t(U32At(e + 20));
        v.rows = int32_t(U32At(e + 24));
        v.elements = int32_t(U32At(e + 28));
        // A bad variable is dropped instead of failing the blob. Positions in the list therefore
        // close up: if the second of three is dropped, the third becomes the second entry.
        // SetUniformData relies on each variable that is left naming a real buffer.
        if (v.buffer < 0 || uint32_t(v.buffer) >= nBuffers) {
            g_DebugOutputChannel.Printf("Shader variable %s names a missing constant buffer: dropped\n",
                                        v.name.c_str());
            continue;
        }
        const uint32_t limit = out->buffers[size_t(v.buffer)].size;
        // This is the check that lets SetUniformData write without looking at the buffer's size.
        // For a 64-byte buffer, offset 48 with size 16 passes and offset 52 with size 16 is
        // dropped.
        if (uint64_t(v.offset) + v.size > limit) {
            g_DebugOutputChannel.Printf("Shader variable %s reaches past its constant buffer: dropped\n",
                                        v.name.c_str());
            continue;
        }
        out->variables.push_back(std::move(v));
    }
    out->samplers.resize(nSamplers);
    for (uint32_t i = 0; i < nSamplers; ++i) {
        const uint8_t* e = blob + w[9] + 12 * uint64_t(i);
        if (!BlobName(blob, available, U32At(e), &out->samplers[i].name)) return fail("a sampler name does not fit");
        out->samplers[i].reg = int32_t(U32At(e + 4));
    }
    out->inputs.resize(nInputs);
    for (uint32_t i = 0; i < nInputs; ++i) {
        const uint8_t* e = blob + w[11] + 20 * uint64_t(i);
        if (!BlobName(blob, available, U32At(e), &out->inputs[i].semantic))
            return fail("an input element name does not fit");
        out->inputs[i].index = int32_t(U32At(e + 4));
    }
    out->bytecode.assign(blob + w[12], blob + w[12] + codeSize);
    return true;
}

// ---- programs ------------------------------------------------------------------------------------

int32_t ShaderProgram::CreateDeviceObjects() {
    // Makes the shaders and constant buffers on the device and rebuilds the lists from the stored
    // reflection. The result is 0, or -1 when there is no device or the vertex shader fails, or -2
    // when the pixel shader fails. The lists come out in the same order each time, so uniform
    // indexes already handed to the game stay valid after a release and restore.
    if (!HaveDevice()) return -1;
    vertexShader = g_GpuDevice->CreateShader(0, vertex.bytecode.data(), uint32_t(vertex.bytecode.size()));
    if (!vertexShader) return -1;
    pixelShader = g_GpuDevice->CreateShader(1, pixel.bytecode.data(), uint32_t(pixel.bytecode.size()));
    if (!pixelShader) return -2;
    bindBuffers.clear();
    bindRegisters.clear();
    bindStages.clear();
    for (ShaderConstantBuffer& b : buffers) {
        // An empty buffer gets no device object but keeps its place, since the three bind lists
        // are parallel by position. Marking the buffers as changed makes the next draw upload the
        // values kept in memory to the new device buffers.
        b.device = b.size ? g_GpuDevice->CreateConstantBuffer(b.size) : nullptr;
        b.changed = true;
        bindBuffers.push_back(b.device);
        bindRegisters.push_back(b.reg);
        bindStages.push_back(b.stage);
    }
    samplers.clear();
    for (int stage = 0; stage < 2; ++stage)
        for (const ShaderReflectionSampler& s : (stage == 0 ? vertex : pixel).samplers)
            samplers.push_back(ShaderSampler{s.name, s.reg, stage});
    uniforms.clear();
    const int32_t vertexBuffers = int32_t(vertex.buffers.size());
    for (int stage = 0; stage < 2; ++stage)
        for (const ShaderReflectionVariable& v : (stage == 0 ? vertex : pixel).variables) {
            ShaderUniform u;
            u.name = v.name;
            // The program keeps one buffer list with the vertex buffers first, so pixel buffer
            // numbers are shifted. With two vertex buffers, a pixel variable in its buffer 0
            // points to entry 2.
            u.buffer = v.buffer + (stage == 1 ? vertexBuffers : 0);
            if (u.buffer < 0 || size_t(u.buffer) >= buffers.size()) continue;
            u.offset = v.offset;
            u.size = v.size;
            u.type = v.type;
            u.columns = v.columns;
            u.rows = v.rows;
            u.elements = v.elements;
            uniforms.push_back(std::move(u));
        }
    inputs.clear();
    for (const ShaderReflectionInput& in : vertex.inputs)
        inputs.push_back(ShaderInputElement{ShaderInput_UsageOf(in.semantic.c_str()), in.index});
    return 0;
}

// Drops what is tied to the device but keeps the reflection and the bytes in each buffer's data,
// which is what CreateDeviceObjects needs to rebuild the program. A null vertexShader is the mark
// ShaderProgram_RestoreAll looks for.
void ShaderProgram::ReleaseDeviceObjects() {
    if (g_GpuDevice) {
        g_GpuDevice->ReleaseShader(vertexShader);
        g_GpuDevice->ReleaseShader(pixelShader);
        for (ShaderConstantBuffer& b : buffers) g_GpuDevice->ReleaseBuffer(b.device);
        for (InputLayoutEntry& e : layouts.entries) g_GpuDevice->ReleaseInputLayout(e.layout);
    }
    vertexShader = pixelShader = nullptr;
    for (ShaderConstantBuffer& b : buffers) b.device = nullptr;
    bindBuffers.clear();
    bindRegisters.clear();
    bindStages.clear();
    samplers.clear();
    uniforms.clear();
    inputs.clear();
    layouts = InputLayoutCache{};
}

// Copies bytes into the uniform's place in its constant buffer in memory and marks that buffer for
// upload. No number is converted, so ints written to a float uniform land as their raw bits. Three
// layouts are handled: arrays of short vectors, square matrices to be transposed, and the rest as
// one plain copy.
void ShaderProgram::SetUniformData(int32_t index, const void* data, uint32_t bytes, bool transpose) {
    if (index < 0 || size_t(index) >= uniforms.size() || !data) return;
    const ShaderUniform& u = uniforms[size_t(index)];
    ShaderConstantBuffer& cb = buffers[size_t(u.buffer)];
    uint8_t* storage = cb.data.data() + u.offset;  // offset + size lie inside the buffer
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Writes bytes at a position of the uniform, never past its size.
    auto put = [&](uint64_t at, const void* from, uint64_t n) {
        // A write that starts inside the uniform is cut at its end: 16 bytes at position 32 of a
        // 44-byte uniform write 12.
        if (at >= u.size) return;
        if (n > u.size - at) n = u.size - at;
        std::memcpy(storage + at, from, size_t(n));
    };
    if (u.columns != 4 && u.columns > 0 && u.elements != 0 && u.rows == 1) {
        // Arrays of short vectors: each element takes a 16-byte register.
        const uint32_t e = uint32_t(u.columns) * 4;
        // The source is tightly packed and the registers are not. For three-component elements e
        // is 12, so 24 bytes give d = 2, with the second element read from byte 12 and written at
        // byte 16. The last element needs no padding after it, so 16 + 12 = 28 bytes of room are
        // enough.
        const uint32_t d = bytes / e;
        if (d < 1) {
            g_OutputChannel.Printf("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        if (uint64_t(d - 1) * 16 + e > u.size) {
            g_OutputChannel.Printf("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        for (uint32_t i = 0; i < d; ++i) put(uint64_t(i) * 16, src + uint64_t(i) * e, e);
        if (bytes % e) put(uint64_t(d) * 16, src + uint64_t(d) * e, bytes % e);
    } else if (transpose && u.type == 5 && u.rows == u.columns && u.rows >= 2 && u.rows <= 4) {
        // Source matrices are packed n by n, while the uniform uses one 16-byte register per row.
        // With n = 3, register 0 takes source floats 0, 3 and 6 and then a zero, and the second
        // matrix starts at byte 48 of the uniform and float 9 of the source.
        const uint32_t n = uint32_t(u.rows);
        const uint32_t count = bytes / (n * n * 4);
        const float zero = 0.0f;
        for (uint32_t m = 0; m < count; ++m) {
            const uint64_t base = uint64_t(m) * n * 16;
            if (base >= u.size) break;
            for (uint32_t r = 0; r < n; ++r)
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint64_t at = base + r * 16 + c * 4;
                    if (c < n) put(at, src + (uint64_t(m) * n * n + uint64_t(c) * n + r) * 4, 4);
                    else if (n < 4) put(at, &zero, 4);
                }
        }
    } else {
        put(0, src, bytes);
    }
    cb.changed = true;
}

// Returns the program's position in g_Shaders.programs, or -1 for trouble on the vertex side and
// -2 on the pixel side; Shader_Compile picks its error text from these. A missing device also
// gives -1.
int32_t ShaderProgram_Create(const CShader& shader) {
    auto program = std::make_unique<ShaderProgram>();
    std::string why;
    if (!ShaderReflection_Parse(shader.vertexBlob, shader.vertexAvailable, &program->vertex, &why)) {
        g_DebugOutputChannel.Printf("Shader \"%s\": vertex blob refused: %s\n", shader.name ? shader.name : "",
                                    why.c_str());
        return -1;
    }
    if (!ShaderReflection_Parse(shader.pixelBlob, shader.pixelAvailable, &program->pixel, &why)) {
        g_DebugOutputChannel.Printf("Shader \"%s\": pixel blob refused: %s\n", shader.name ? shader.name : "",
                                    why.c_str());
        return -2;
    }
    // Vertex buffers go in first and pixel buffers after them, the order CreateDeviceObjects
    // counts on when it shifts pixel buffer numbers. The bytes start as zeros, so a uniform that
    // has not been set reads as 0.
    for (int stage = 0; stage < 2; ++stage)
        for (const ShaderReflectionBuffer& b : (stage == 0 ? program->vertex : program->pixel).buffers) {
            ShaderConstantBuffer cb;
            cb.reg = b.reg;
            cb.size = b.size;
            cb.stage = stage;
            cb.data.assign(b.size, 0);
            program->buffers.push_back(std::move(cb));
        }
    const int32_t made = program->CreateDeviceObjects();
    if (made < 0) {
        program->ReleaseDeviceObjects();
        return made;
    }
    g_Shaders.programs.push_back(std::move(program));
    return int32_t(g_Shaders.programs.size()) - 1;
}

namespace {
// Input layouts of user formats for the built-in vertex shaders, by pair.
InputLayoutCache g_builtinLayouts[4];
}  // namespace

GpuInputLayout* Shader_BuiltinLayout(int32_t format, int32_t pair) {
    if (pair < 0 || pair > 3) return nullptr;
    static const std::vector<ShaderInputElement> kNormalFormat = {
        {VERTEX_USAGE_POSITION, 0}, {VERTEX_USAGE_NORMAL, 0}, {VERTEX_USAGE_COLOR, 0}, {VERTEX_USAGE_TEXCOORD, 0}};
    static const std::vector<ShaderInputElement> kUntextured = {{VERTEX_USAGE_POSITION, 0}, {VERTEX_USAGE_COLOR, 0}};
    static const std::vector<ShaderInputElement> kTextured = {
        {VERTEX_USAGE_POSITION, 0}, {VERTEX_USAGE_COLOR, 0}, {VERTEX_USAGE_TEXCOORD, 0}};
    // The input list has to match the vertex shader chosen by the same pair. Pairs that are
    // neither untextured nor textured use the list with a normal.
    const std::vector<ShaderInputElement>& inputs = pair == SHADER_PAIR_UNTEXTURED ? kUntextured
                                                    : pair == SHADER_PAIR_TEXTURED ? kTextured
                                                                                   : kNormalFormat;
    const BuiltinShaderCode& code = g_BuiltinShaderCode[BUILTIN_VS_UNLIT + pair];
    return InputLayout_GetOrCreate(format, g_builtinLayouts[pair], inputs, code.bytes, uint32_t(code.size));
}

// Keeps the program entries themselves, so ShaderProgram_RestoreAll can fill them again and the
// positions held by shaders stay valid. The built-in layouts are not restored there;
// Shader_BuiltinLayout makes them again when asked.
void ShaderProgram_ReleaseAll() {
    for (auto& p : g_Shaders.programs) p->ReleaseDeviceObjects();
    for (InputLayoutCache& cache : g_builtinLayouts) {
        if (g_GpuDevice)
            for (InputLayoutEntry& e : cache.entries) g_GpuDevice->ReleaseInputLayout(e.layout);
        cache = InputLayoutCache{};
    }
}

void ShaderProgram_RestoreAll() {
    for (auto& p : g_Shaders.programs)
        if (!p->vertexShader) p->CreateDeviceObjects();
}

// ---- input layouts -------------------------------------------------------------------------------

GpuInputLayout* InputLayout_GetOrCreate(int32_t format, InputLayoutCache& cache,
                                        const std::vector<ShaderInputElement>& inputs, const uint8_t* bytecode,
                                        uint32_t size) {
    // The entry used last is tried before the search. A cache belongs to one vertex shader, so the
    // format alone is the key; passing other inputs or bytecode with the same cache would return a
    // layout made for the earlier ones.
    if (cache.lastUsed >= 0 && size_t(cache.lastUsed) < cache.entries.size() &&
        cache.entries[size_t(cache.lastUsed)].format == format)
        return cache.entries[size_t(cache.lastUsed)].layout;
    for (size_t i = 0; i < cache.entries.size(); ++i)
        if (cache.entries[i].format == format) {
            cache.lastUsed = int32_t(i);
            return cache.entries[i].layout;
        }
    std::vector<GpuInputElement> descs;
    // User formats match on usage and semantic index, while the fixed formats below match on usage
    // alone, so there a second texture coordinate input reads the same UV as the first. An input
    // with no match gets no element, and the device decides whether the layout can still be made.
    if (format & VERTEX_FORMAT_USER) {
        std::vector<VertexFormatElement> elements;
        if (VertexFormat_Elements(format, &elements))
            for (const ShaderInputElement& in : inputs)
                for (const VertexFormatElement& e : elements)
                    if (e.usage == in.usage && e.semanticIndex == in.semanticIndex) {
                        descs.push_back(GpuInputElement{in.usage, in.semanticIndex, e.dxgiFormat, e.offset});
                        break;
                    }
    } else {
        struct Fixed {
            int32_t usage, dxgi;
            uint32_t offset;
        };
        // Offsets are byte positions in the vertex. For VERTEX_FORMAT_XYZNCUV the position takes
        // bytes 0 to 11, the normal 12 to 23, the colour 24 to 27 and the UV 28 to 35. A format
        // that matches none leaves the table empty and ends without a layout.
        std::vector<Fixed> table;
        if (format == VERTEX_FORMAT_XYZC)
            table = {{VERTEX_USAGE_POSITION, DXGI_FORMAT_CODE_R32G32B32_FLOAT, 0},
                     {VERTEX_USAGE_COLOR, DXGI_FORMAT_CODE_R8G8B8A8_UNORM, 12}};
        else if (format == VERTEX_FORMAT_UVCXYZ)
            table = {{VERTEX_USAGE_TEXCOORD, DXGI_FORMAT_CODE_R32G32_FLOAT, 0},
                     {VERTEX_USAGE_COLOR, DXGI_FORMAT_CODE_R8G8B8A8_UNORM, 8},
                     {VERTEX_USAGE_POSITION, DXGI_FORMAT_CODE_R32G32B32_FLOAT, 12}};
        else if (format == VERTEX_FORMAT_XYZNCUV)
            table = {{VERTEX_USAGE_POSITION, DXGI_FORMAT_CODE_R32G32B32_FLOAT, 0},
                     {VERTEX_USAGE_NORMAL, DXGI_FORMAT_CODE_R32G32B32_FLOAT, 12},
                     {VERTEX_USAGE_COLOR, DXGI_FORMAT_CODE_R8G8B8A8_UNORM, 24},
                     {VERTEX_USAGE_TEXCOORD, DXGI_FORMAT_CODE_R32G32_FLOAT, 28}};
        for (const ShaderInputElement& in : inputs)
            for (const Fixed& f : table)
                if (f.usage == in.usage) {
                    descs.push_back(GpuInputElement{in.usage, in.semanticIndex, f.dxgi, f.offset});
                    break;
                }
    }
    GpuInputLayout* layout = nullptr;
    if (!descs.empty() && HaveDevice())
        layout = g_GpuDevice->CreateInputLayout(descs.data(), int32_t(descs.size()), bytecode, size);
    if (!layout)
        g_DebugOutputChannel.Printf(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    // A failed layout is cached too, so the same mismatch is tried and reported once for each
    // cache and format. The null stays until the cache is cleared.
    cache.entries.push_back(InputLayoutEntry{format, layout});
    cache.lastUsed = int32_t(cache.entries.size()) - 1;
    return layout;
}

// ---- shader records -------------------------------------------------------------------------------

void Shader_FreeAll() {
    // A shader without lk_BaseTexture left the batch binding no texture.
    if (g_Shaders.current) g_Batch.baseStage = 0;
    ShaderProgram_ReleaseAll();
    g_Shaders = ShaderState{};
}

bool Shader_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    Shader_FreeAll();
    // The view has a size only when imageStart is the image that is loaded; with another start it
    // is 0 and the table is refused. Offsets below count from imageStart, not from the start of
    // the chunk.
    const GameImageView image{imageStart, g_GameImage.start == imageStart ? g_GameImage.size : 0};
    const uint64_t chunkAt = uint64_t(body - imageStart);
    if (length < 4 || !image.Has(chunkAt, length))
        return GameData_Refuse("SHDR", chunkAt, "the shader table does not fit");
    const uint32_t n = image.U32(chunkAt);
    if (uint64_t(n) * 4 > length - 4) return GameData_Refuse("SHDR", chunkAt, "%u shader entries do not fit", n);
    g_Shaders.table.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t at = image.U32(chunkAt + 4 + uint64_t(j) * 4);
        // An offset of 0 leaves a null slot, so that later shaders keep their index. Code that
        // reads the table has to expect null.
        if (at == 0) continue;
        if (!image.Has(at, 44)) return GameData_Refuse("SHDR", at, "shader entry %u does not fit", j);
        auto s = std::make_unique<CShader>();
        s->index = int32_t(j);
        s->name = image.Text(image.U32(at));
        // The top bit tells that an extension block follows the attribute names; the other 31 bits
        // are the kind. 0x80000001 is kind 1 with an extension block.
        const uint32_t kindWord = image.U32(at + 4);
        s->kind = int32_t(kindWord & 0x7FFFFFFFu);
        auto pointer = [&](uint32_t offset) -> const uint8_t* {
            return offset && offset < image.length ? imageStart + offset : nullptr;
        };
        for (int k = 0; k < 6; ++k) s->sources[k] = pointer(image.U32(at + 8 + 4 * k));
        const uint32_t vb = image.U32(at + 32), pb = image.U32(at + 36);
        s->vertexBlob = pointer(vb);
        s->pixelBlob = pointer(pb);
        s->vertexAvailable = s->vertexBlob ? image.length - vb : 0;
        s->pixelAvailable = s->pixelBlob ? image.length - pb : 0;
        const uint32_t a = image.U32(at + 40);
        const uint64_t tail = uint64_t(at) + 44 + uint64_t(a) * 4;
        if (!image.Has(at + 44, uint64_t(a) * 4))
            return GameData_Refuse("SHDR", at, "shader entry %u: %u attribute names do not fit", j, a);
        for (uint32_t i = 0; i < a; ++i) s->attributes.push_back(image.Text(image.U32(at + 44 + 4 * uint64_t(i))));
        if (kindWord & 0x80000000u) {
            if (!image.Has(tail, 4)) return GameData_Refuse("SHDR", at, "shader entry %u: no extension block", j);
            if (image.U32(tail) >= 1) {
                if (!image.Has(tail + 4, 32))
                    return GameData_Refuse("SHDR", at, "shader entry %u: the extension block does not fit", j);
                for (int k = 0; k < 4; ++k) {
                    const uint32_t off = image.U32(tail + 4 + 8 * k), size = image.U32(tail + 8 + 8 * k);
                    if (off && !image.Has(off, size))
                        return GameData_Refuse("SHDR", at, "shader entry %u: extension blob %d does not fit", j, k);
                    s->extensionBlobs[k] = pointer(off);
                    s->extensionSizes[k] = size;
                }
            }
        }
        CShader* shader = s.get();
        // The table owns the shader from here on, and the raw pointer taken before the move serves
        // the rest of the pass. A shader that fails to compile stays in the table with its error.
        g_Shaders.table[j] = std::move(s);
        if (Shader_Compile(shader)) {
            // Names are looked up once at load, and later code tests for -1. The base texture is
            // stored as a sampler register and the others as uniform indexes, which is why the
            // loop starts at 1. kNames has to follow the order of the LK_ values.
            shader->builtins[LK_BASE_TEXTURE] = Shader_GetSamplerIndex(shader, "lk_BaseTexture");
            static const char* const kNames[LK_COUNT] = {
                "lk_BaseTexture",      "lk_Matrices",      "lk_Lights_Direction", "lk_Lights_PosRange",
                "lk_Lights_Colour",    "lk_AmbientColour", "lk_LightingEnabled",  "lk_VS_FogEnabled",
                "lk_PS_FogEnabled",    "lk_FogStart",      "lk_RcpFogRange",      "lk_FogColour",
                "lk_AlphaTestEnabled", "lk_AlphaRefValue"};
            for (int k = 1; k < LK_COUNT; ++k) shader->builtins[k] = Shader_GetUniformIndex(shader, kNames[k]);
        } else if (!shader->hasError) {
            // Reached when neither blob is present: Shader_Compile then returns false without an
            // error of its own.
            g_DebugOutputChannel.Printf("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                        shader->name ? shader->name : "");
            shader->hasError = true;
            shader->error = "Invalid shader";
        }
    }
    return true;
}

bool Shader_Compile(CShader* s) {
    auto message = [](const uint8_t* blob, uint64_t available) {
        const void* end = std::memchr(blob, 0, size_t(available));
        const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - blob) : size_t(available);
        return std::string(reinterpret_cast<const char*>(blob), n);
    };
    if (s->vertexBlob && s->pixelBlob) {
        const int32_t r = ShaderProgram_Create(*s);
        if (r >= 0) {
            s->program = r;
            return true;
        }
        if (r == -1) {
            s->hasError = true;
            s->error = "Vertex shader not compatible with this device";
            s->errorInPixelShader = false;
        } else if (r == -2) {
            s->hasError = true;
            s->error = "Pixel shader not compatible with this device";
            s->errorInPixelShader = true;
        }
        return false;
    }
    // With just one blob present, that blob is read not as a program but as the text of an error,
    // and which one it is tells the stage.
    if (s->vertexBlob || s->pixelBlob) {
        const bool pixel = s->pixelBlob != nullptr;
        s->hasError = true;
        s->error = pixel ? message(s->pixelBlob, s->pixelAvailable) : message(s->vertexBlob, s->vertexAvailable);
        s->errorInPixelShader = pixel;
    }
    return false;
}

int32_t Shader_FindByName(const char* name) {
    if (!name) return -1;
    for (const auto& s : g_Shaders.table)
        if (s && s->name && std::strcmp(s->name, name) == 0) return s->index;
    return -1;
}

ShaderProgram* Shader_CurrentProgram() {
    // Works on the shader last applied, not on the requested one, so a uniform set while an apply
    // is pending would go to the old program.
    const CShader* s = g_Shaders.current;
    if (!s || s->program < 0 || size_t(s->program) >= g_Shaders.programs.size()) return nullptr;
    return g_Shaders.programs[size_t(s->program)].get();
}

namespace {

const ShaderProgram* ProgramOf(const CShader* s) {
    if (!s || s->program < 0 || size_t(s->program) >= g_Shaders.programs.size()) return nullptr;
    return g_Shaders.programs[size_t(s->program)].get();
}

// "prefix" + name in the scratch buffer; false when it does not fit (the
// name is then looked up without its prefix only).
bool Prefixed(char (&scratch)[kScratchBytes], const char* prefix, const char* name) {
    const size_t a = std::strlen(prefix), b = std::strlen(name);
    if (a + b + 1 > kScratchBytes) return false;
    std::memcpy(scratch, prefix, a);
    std::memcpy(scratch + a, name, b + 1);
    return true;
}

}  // namespace

int32_t Shader_GetUniformIndex(const CShader* shader, const char* name) {
    const ShaderProgram* p = ProgramOf(shader);
    if (!p || !name) return -1;
    static char scratch[kScratchBytes];
    const bool prefixed = Prefixed(scratch, "_", name);
    // A name matches as given or with the underscore in front. Vertex uniforms come first in the
    // list, so when both stages declare the name the vertex entry is returned.
    for (size_t i = 0; i < p->uniforms.size(); ++i)
        if (p->uniforms[i].name == name || (prefixed && p->uniforms[i].name == scratch)) return int32_t(i);
    return -1;
}

int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name) {
    const ShaderProgram* p = ProgramOf(shader);
    if (!p || !name) return -1;
    static char scratch[kScratchBytes];
    const bool prefixed = Prefixed(scratch, "sampler__", name);
    for (const ShaderSampler& s : p->samplers)
        if (s.name == name || (prefixed && s.name == scratch)) return s.reg;
    return -1;
}

void Shader_Set(int32_t index) {
    ShaderState& st = g_Shaders;
    if (index == -1) {
        if (st.requested) {
            st.requested = nullptr;
            st.applyPending = st.current != nullptr;
        }
    } else if (index < 0 || size_t(index) >= st.table.size()) {
        Error_Raise("Illegal shader handle");
        return;
    } else {
        CShader* s = st.table[size_t(index)].get();
        // A null slot and the shader already requested both leave the state alone. If the newly
        // requested shader is the one still current, nothing is left to apply, so the flag is
        // cleared.
        if (s && s != st.requested) {
            st.requested = s;
            st.applyPending = s != st.current;
        }
    }
    if (st.applyPending) Shader_Apply();
}

namespace {

// Only shaders of kind 1 have their square matrices transposed by SetUniformData; for other kinds
// the floats are copied in the order given.
bool CurrentIsKindOne() { return g_Shaders.current && g_Shaders.current->kind == 1; }

void SetData(int32_t uniform, const void* data, uint32_t bytes) {
    if (ShaderProgram* p = Shader_CurrentProgram()) p->SetUniformData(uniform, data, bytes, CurrentIsKindOne());
}

void ApplyFog(const CShader* s) {
    const RenderStateManager& r = g_RenderStateManager;
    const int32_t fog = r.RenderState(RS_FOGENABLE) != 0 ? 1 : 0;
    if (s->builtins[LK_VS_FOG_ENABLED] >= 0) SetData(s->builtins[LK_VS_FOG_ENABLED], &fog, 4);
    if (s->builtins[LK_PS_FOG_ENABLED] >= 0) SetData(s->builtins[LK_PS_FOG_ENABLED], &fog, 4);
    const float start = FloatBits(r.RenderState(RS_FOGSTART)), end = FloatBits(r.RenderState(RS_FOGEND));
    if (s->builtins[LK_FOG_START] >= 0) SetData(s->builtins[LK_FOG_START], &start, 4);
    // When the end is not beyond the start, 1 is used in place of a division by zero or a negative
    // range. Start 100 and end 300 give 0.005.
    const float rcp = end - start > 0 ? 1.0f / (end - start) : 1.0f;
    if (s->builtins[LK_RCP_FOG_RANGE] >= 0) SetData(s->builtins[LK_RCP_FOG_RANGE], &rcp, 4);
    if (s->builtins[LK_FOG_COLOUR] >= 0) {
        const uint32_t c = r.RenderState(RS_FOGCOLOR);
        // The lowest byte becomes the first component: 0x80FF0000 gives 0, 0, 1 and about 0.502.
        const float colour[4] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                                 float((c >> 16) & 0xFF) / 255.0f, float(c >> 24) / 255.0f};
        Shader_SetUniformFloatArray(s->builtins[LK_FOG_COLOUR], 4, colour);
    }
}

}  // namespace

void Shader_Apply() {
    ShaderState& st = g_Shaders;
    // Vertices queued so far belong to the old shader and its baseStage, so they are drawn before
    // current changes.
    Graphics_FlushBatch();
    st.applyPending = false;
    st.current = st.requested;
    CShader* s = st.current;
    if (s && s->hasError) Error_Raise("%s", s->error.c_str());
    if (!s) {
        g_Batch.baseStage = 0;
        return;
    }
    g_Batch.baseStage = s->builtins[LK_BASE_TEXTURE];
    if (!Shader_CurrentProgram()) return;
    if (s->builtins[LK_MATRICES] >= 0) {
        float m[80];
        for (int k = 0; k < 5; ++k) std::memcpy(m + 16 * k, g_Matrices[k].m, 64);
        SetData(s->builtins[LK_MATRICES], m, sizeof m);
    }
    const LightTable& lights = g_LightTable;
    if (s->builtins[LK_AMBIENT_COLOUR] >= 0) {
        const uint32_t c = lights.ambientColour;
        const float ambient[4] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                                  float((c >> 16) & 0xFF) / 255.0f, float(c >> 24) / 255.0f};
        SetData(s->builtins[LK_AMBIENT_COLOUR], ambient, sizeof ambient);
    }
    float direction[32], colour[32], posRange[32];
    for (int i = 0; i < 8; ++i) {
        const LightSlot& l = lights.slots[i];
        for (int c = 0; c < 4; ++c) {
            // Light i fills floats 4 * i to 4 * i + 3. The fourth component of direction and of
            // position and range is multiplied by enabledFloat, so a light whose enabledFloat is 0
            // reaches the shader with a zero there; its colour is passed unchanged.
            direction[4 * i + c] = l.shaderDirection[c] * (c == 3 ? l.enabledFloat : 1.0f);
            colour[4 * i + c] = l.shaderColour[c];
            posRange[4 * i + c] = l.shaderPosRange[c] * (c == 3 ? l.enabledFloat : 1.0f);
        }
    }
    if (s->builtins[LK_LIGHTS_DIRECTION] >= 0) SetData(s->builtins[LK_LIGHTS_DIRECTION], direction, sizeof direction);
    if (s->builtins[LK_LIGHTS_COLOUR] >= 0) SetData(s->builtins[LK_LIGHTS_COLOUR], colour, sizeof colour);
    if (s->builtins[LK_LIGHTS_POS_RANGE] >= 0) SetData(s->builtins[LK_LIGHTS_POS_RANGE], posRange, sizeof posRange);
    if (s->builtins[LK_LIGHTING_ENABLED] >= 0) {
        const int32_t on = lights.lightingEnabled ? 1 : 0;
        SetData(s->builtins[LK_LIGHTING_ENABLED], &on, 4);
    }
    ApplyFog(s);
    if (s->builtins[LK_ALPHA_TEST_ENABLED] >= 0) {
        const uint32_t on = g_RenderStateManager.RenderState(RS_ALPHATESTENABLE);
        SetData(s->builtins[LK_ALPHA_TEST_ENABLED], &on, 4);
    }
    if (s->builtins[LK_ALPHA_REF_VALUE] >= 0) {
        const float ref = float(g_RenderStateManager.RenderState(RS_ALPHAREF)) / 255.0f;
        SetData(s->builtins[LK_ALPHA_REF_VALUE], &ref, 4);
    }
}

namespace {

ShaderProgram* UniformProgram(int32_t uniform) {
    ShaderProgram* p = Shader_CurrentProgram();
    // The index is checked against the current program only. An index obtained from another shader
    // can be in range here and then names a different uniform.
    if (uniform < 0 || !p || size_t(uniform) >= p->uniforms.size()) return nullptr;
    return p;
}

}  // namespace

bool Shader_SetUniformInts(int32_t uniform, int32_t count, const int32_t values[4]) {
    ShaderProgram* p = UniformProgram(uniform);
    if (!p) return false;
    count = std::clamp(count, 0, 4);
    int32_t v[4] = {};
    for (int32_t i = 0; i < count; ++i) v[i] = values[i];
    p->SetUniformData(uniform, v, uint32_t(count) * 4, CurrentIsKindOne());
    return true;
}

bool Shader_SetUniformFloats(int32_t uniform, int32_t count, const float values[4]) {
    ShaderProgram* p = UniformProgram(uniform);
    if (!p) return false;
    count = std::clamp(count, 0, 4);
    float v[4] = {};
    for (int32_t i = 0; i < count; ++i) v[i] = values[i];
    p->SetUniformData(uniform, v, uint32_t(count) * 4, CurrentIsKindOne());
    return true;
}

namespace {

bool ArrayTooLarge(const ShaderUniform& u, int32_t count) {
    // Counts numbers, not registers: an array of 3 four-component vectors holds 1 * 4 * 3 = 12. A
    // uniform with 0 elements, one that is not an array, counts as a single element.
    const int64_t scalars = int64_t(u.rows) * u.columns * std::max(1, u.elements);
    return count > scalars;
}

}  // namespace

bool Shader_SetUniformIntArray(int32_t uniform, int32_t count, const int32_t* values) {
    ShaderProgram* p = UniformProgram(uniform);
    if (!p || count <= 0 || !values) return false;
    if (ArrayTooLarge(p->uniforms[size_t(uniform)], count))
        Error_Raise("shader_set_uniform_i_array: Array too large for shader");
    p->SetUniformData(uniform, values, uint32_t(count) * 4, CurrentIsKindOne());
    return true;
}

bool Shader_SetUniformFloatArray(int32_t uniform, int32_t count, const float* values) {
    ShaderProgram* p = UniformProgram(uniform);
    if (!p || count <= 0 || !values) return false;
    if (ArrayTooLarge(p->uniforms[size_t(uniform)], count))
        Error_Raise("shader_set_uniform_f_array: Array too large for shader");
    p->SetUniformData(uniform, values, uint32_t(count) * 4, CurrentIsKindOne());
    return true;
}

bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* matrices) {
    ShaderProgram* p = UniformProgram(uniform);
    if (!p || count <= 0 || !matrices) return false;
    p->SetUniformData(uniform, matrices, uint32_t(count) * 64, CurrentIsKindOne());
    return true;
}

int32_t Shader_BindForDraw(int32_t format, GpuProgramBinding* binding) {
    ShaderProgram* p = Shader_CurrentProgram();
    // 0 means that no game shader program is current and the binding is left untouched, -1 that
    // the draw cannot be made, and 1 that the binding has been filled in.
    if (!p) return 0;
    GpuInputLayout* layout = InputLayout_GetOrCreate(format, p->layouts, p->inputs, p->vertex.bytecode.data(),
                                                     uint32_t(p->vertex.bytecode.size()));
    if (!layout || !p->vertexShader || !p->pixelShader) {
        g_OutputChannel.Printf("Draw failed due to invalid input layout\n");
        return -1;
    }
    // Uploading here, and not in the setters, means that several writes between two draws cost one
    // update per buffer.
    for (ShaderConstantBuffer& b : p->buffers)
        if (b.changed && b.device) {
            g_GpuDevice->UpdateBuffer(b.device, b.data.data(), b.size);
            b.changed = false;
        }
    binding->vertexShader = p->vertexShader;
    binding->pixelShader = p->pixelShader;
    binding->layout = layout;
    // The binding borrows the program's lists, so its pointers hold only until the program's
    // device objects are released or rebuilt.
    binding->bufferCount = int32_t(p->bindBuffers.size());
    binding->buffers = p->bindBuffers.data();
    binding->registers = p->bindRegisters.data();
    binding->stages = p->bindStages.data();
    return 1;
}
