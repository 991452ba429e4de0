/*
 * Packs a shader stage into one relocatable byte blob and, for a named program, produces the
 * vertex and pixel blobs together. The counts are known at once, but table, name and bytecode
 * positions are reserved as words and patched when the writer reaches the data. Names are
 * collected while the tables are written and appended after them, so entries keep a fixed size.
 */
#include "ShaderBlobs.h"

#include <utility>

#include "ByteWriter.h"
#include "SdfShaderPrograms.h"

namespace vorrel::builder {

std::vector<uint8_t> ShaderBlob_Write(const shaderbc::ShaderDeclStage& s) {
    ByteWriter w;
    w.u32(0);
    w.u32(uint32_t(s.buffers.size()));
    w.u32(uint32_t(s.variables.size()));
    w.u32(uint32_t(s.samplers.size()));
    w.u32(0);  // textures
    w.u32(uint32_t(s.inputs.size()));
    w.u32(uint32_t(s.bytecode.size()));
    // Slots are buffers, variables, samplers, textures, inputs. Slot 3 is not patched, since no
    // textures are written. Seven counts, five slots and the code offset make 13 words, the
    // 52-byte header.
    size_t tables[5];
    for (size_t& t : tables) t = w.reserve32();
    const size_t codeAt = w.reserve32();
    std::vector<std::pair<size_t, std::string>> names;  // where each name's offset goes
    // A table's entries: the name word (patched later), then the given words.
    auto table = [&](size_t slot, size_t count) {
        if (count) w.patch32(tables[slot], w.pos32());
    };
    table(0, s.buffers.size());
    for (const shaderbc::ShaderDeclBuffer& b : s.buffers) {
        names.emplace_back(w.reserve32(), b.name);
        w.u32(b.reg);
        w.zeros(8);
        w.u32(b.size);
    }
    table(1, s.variables.size());
    for (const shaderbc::ShaderDeclVariable& v : s.variables) {
        names.emplace_back(w.reserve32(), v.name);
        for (uint32_t x : {v.buffer, v.offset, v.size, v.type, v.columns, v.rows, v.elements}) w.u32(x);
    }
    table(2, s.samplers.size());
    for (const shaderbc::ShaderDeclSampler& sm : s.samplers) {
        names.emplace_back(w.reserve32(), sm.name);
        w.u32(sm.reg);
        w.u32(0);
    }
    table(4, s.inputs.size());
    for (const shaderbc::ShaderDeclInput& in : s.inputs) {
        names.emplace_back(w.reserve32(), in.semantic);
        w.u32(in.index);
        w.zeros(12);
    }
    // Each name is stored where it is used, so equal names appear twice.
    for (const auto& [at, name] : names) {
        w.patch32(at, w.pos32());
        w.text(name);
        w.u8(0);
    }
    w.align(4);
    w.patch32(codeAt, w.pos32());
    w.bytes(s.bytecode);
    return w.take();
}

bool ShaderBlobs_Write(const std::string& program, std::vector<uint8_t>* vertex, std::vector<uint8_t>* pixel) {
    shaderbc::TestShaderProgram p;
    // The SDF writer is asked only when the first does not know the name. On failure both outputs
    // stay untouched.
    if (!shaderbc::TestShader_Write(program, &p) && !shaderbc::SdfShader_Write(program, &p)) return false;
    *vertex = ShaderBlob_Write(p.vertex);
    *pixel = ShaderBlob_Write(p.pixel);
    return true;
}

}  // namespace vorrel::builder
