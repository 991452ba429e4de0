/*
 * Writes shader stages as blobs and gets a stage's tables from a compiled DXBC container when they
 * are not declared by hand. ShaderBlob_Write lays out header, tables, names and bytecode in one
 * pass, reserving offset words and patching them once their targets are reached. In the other
 * direction, ShaderContainer_Reflect finds chunks by tag and reads them through Reader, which
 * checks each range against its buffer. ShaderStage_FromBytecode joins a declaration with the
 * reflection, and its result has the form ShaderBlob_Write takes. Failures come back as false,
 * with a reason where the function has a why argument.
 */
#include "ShaderBlobs.h"

#include <cstring>
#include <utility>

#include "ByteWriter.h"
#include "SdfShaderPrograms.h"

namespace vorrel::builder {

// The order of the writes is the format: seven count words, five table offsets and the code offset
// make 13 words, the 52-byte header. Table slots are 0 buffers, 1 variables, 2 samplers, 3
// textures and 4 inputs; slot 3 is never patched because no textures are written.
std::vector<uint8_t> ShaderBlob_Write(const shaderbc::ShaderDeclStage& s) {
    ByteWriter w;
    w.u32(0);
    w.u32(uint32_t(s.buffers.size()));
    w.u32(uint32_t(s.variables.size()));
    w.u32(uint32_t(s.samplers.size()));
    w.u32(0);  // textures
    w.u32(uint32_t(s.inputs.size()));
    w.u32(uint32_t(s.bytecode.size()));
    size_t tables[5];
    for (size_t& t : tables) t = w.reserve32();
    const size_t codeAt = w.reserve32();
    // Names vary in length, so they are written after the tables, which keeps the table entries at
    // a fixed size.
    std::vector<std::pair<size_t, std::string>> names;  // where each name's offset goes
    // A table's entries: the name word (patched later), then the given words.
    auto table = [&](size_t slot, size_t count) {
        // An empty table keeps its reserved word as it is, so a reader has to look at the count
        // before the offset.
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
    for (const auto& [at, name] : names) {
        w.patch32(at, w.pos32());
        w.text(name);
        w.u8(0);
    }
    // The padding comes before the offset is patched, so codeAt points at the bytecode itself; the
    // size in the header counts the bytecode without padding.
    w.align(4);
    w.patch32(codeAt, w.pos32());
    w.bytes(s.bytecode);
    return w.take();
}

namespace {

// Bounds-checked reads of a container.
struct Reader {
    const std::vector<uint8_t>& b;
    // Subtracts instead of adding at + n, which could wrap around for large 64-bit values. With
    // 100 bytes, at 96 and n 4 pass, while at 97 and n 4 fail since only 3 remain.
    bool Has(uint64_t at, uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    // An out-of-range read gives 0 rather than an error, so callers that must tell a missing word
    // from a zero check Has themselves. memcpy is used because offsets need not be aligned.
    uint32_t U32(uint64_t at) const {
        uint32_t v = 0;
        if (Has(at, 4)) std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    uint16_t U16(uint64_t at) const {
        uint16_t v = 0;
        if (Has(at, 2)) std::memcpy(&v, b.data() + at, 2);
        return v;
    }
    // A NUL-terminated text inside [base, end); false when it runs out.
    bool Text(uint64_t at, std::string* out) const {
        if (!Has(at, 1)) return false;
        const void* nul = std::memchr(b.data() + at, 0, b.size() - size_t(at));
        if (!nul) return false;
        out->assign(reinterpret_cast<const char*>(b.data() + at), static_cast<const uint8_t*>(nul) - (b.data() + at));
        return true;
    }
};

// The chunk count is at byte 28 and the offset list starts at 32. Each chunk has a 4-byte tag and
// a 4-byte size before its data, so a chunk at offset 52 has its data at 60. The first chunk with
// the tag decides: if its data does not fit, the result is false and no later one is tried.
bool Chunk(const Reader& r, const char* tag, uint64_t* at, uint32_t* size) {
    const uint32_t count = r.U32(28);
    if (!r.Has(32, uint64_t(count) * 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = r.U32(32 + uint64_t(i) * 4);
        if (!r.Has(off, 8)) return false;
        if (std::memcmp(r.b.data() + off, tag, 4) != 0) continue;
        *size = r.U32(off + 4);
        *at = off + 8;
        return r.Has(*at, *size);
    }
    return false;
}

// Compares entry by entry, so the same buffers in another order count as different. The comma
// expressions store the first difference in why and then return false. A variable's type and the
// stage's bytecode are not compared.
bool SameStage(const shaderbc::ShaderDeclStage& a, const shaderbc::ShaderDeclStage& b, std::string* why) {
    if (a.buffers.size() != b.buffers.size()) return *why = "constant buffer count differs", false;
    for (size_t i = 0; i < a.buffers.size(); ++i)
        if (a.buffers[i].name != b.buffers[i].name || a.buffers[i].reg != b.buffers[i].reg ||
            a.buffers[i].size != b.buffers[i].size)
            return *why = "constant buffer " + a.buffers[i].name + " differs", false;
    if (a.variables.size() != b.variables.size()) return *why = "variable count differs", false;
    for (size_t i = 0; i < a.variables.size(); ++i) {
        const auto& x = a.variables[i];
        const auto& y = b.variables[i];
        if (x.name != y.name || x.buffer != y.buffer || x.offset != y.offset || x.size != y.size ||
            x.columns != y.columns || x.rows != y.rows || x.elements != y.elements)
            return *why = "variable " + x.name + " differs", false;
    }
    if (a.samplers.size() != b.samplers.size()) return *why = "sampler count differs", false;
    for (size_t i = 0; i < a.samplers.size(); ++i)
        if (a.samplers[i].name != b.samplers[i].name || a.samplers[i].reg != b.samplers[i].reg)
            return *why = "sampler " + a.samplers[i].name + " differs", false;
    if (a.inputs.size() != b.inputs.size()) return *why = "input count differs", false;
    for (size_t i = 0; i < a.inputs.size(); ++i)
        if (a.inputs[i].semantic != b.inputs[i].semantic || a.inputs[i].index != b.inputs[i].index)
            return *why = "input " + a.inputs[i].semantic + " differs", false;
    return true;
}

}  // namespace

bool ShaderContainer_Reflect(const std::vector<uint8_t>& container, shaderbc::ShaderDeclStage* out, std::string* why) {
    const Reader r{container};
    if (!r.Has(0, 32) || std::memcmp(container.data(), "DXBC", 4) != 0) return *why = "not a DXBC container", false;
    uint64_t rdef = 0, isgn = 0;
    uint32_t rdefSize = 0, isgnSize = 0;
    if (!Chunk(r, "RDEF", &rdef, &rdefSize)) return *why = "no reflection (RDEF) chunk", false;
    // Offsets inside RDEF count from its data; every read stays inside it.
    const std::vector<uint8_t> d(container.begin() + long(rdef), container.begin() + long(rdef + rdefSize));
    const Reader c{d};
    // These words may be read before the size check since U32 gives 0 outside the chunk; the check
    // that follows then refuses a chunk shorter than 28 bytes.
    const uint32_t bufferCount = c.U32(0), bufferAt = c.U32(4), bindCount = c.U32(8), bindAt = c.U32(12);
    if (!c.Has(0, 28) || !c.Has(bufferAt, uint64_t(bufferCount) * 24) || !c.Has(bindAt, uint64_t(bindCount) * 32))
        return *why = "the reflection tables do not fit", false;
    const bool sm5 = c.Has(28, 4) && c.U32(28) == 0x31314452u;  // "RD11": shader model 5 tables
    const uint32_t variableBytes = sm5 ? 40 : 24;
    // Cleared only after the header checks. A failure further down leaves out partly filled, so
    // its content counts only when true is returned.
    out->buffers.clear();
    out->variables.clear();
    out->samplers.clear();
    out->inputs.clear();
    // Registers are in the binding table and sizes in the buffer table, so bindings are collected
    // first and joined to the buffers by name below.
    std::vector<std::pair<std::string, uint32_t>> bufferBinds;
    for (uint32_t i = 0; i < bindCount; ++i) {
        const uint64_t e = bindAt + uint64_t(i) * 32;
        std::string name;
        if (!c.Text(c.U32(e), &name)) return *why = "a binding name does not fit", false;
        const uint32_t type = c.U32(e + 4), point = c.U32(e + 20);
        if (type == 0) bufferBinds.emplace_back(name, point);        // constant buffer
        else if (type == 3) out->samplers.push_back({name, point});  // sampler
    }
    for (uint32_t i = 0; i < bufferCount; ++i) {
        const uint64_t e = bufferAt + uint64_t(i) * 24;
        shaderbc::ShaderDeclBuffer b;
        if (!c.Text(c.U32(e), &b.name)) return *why = "a constant buffer name does not fit", false;
        const uint32_t vars = c.U32(e + 4), varsAt = c.U32(e + 8);
        b.size = c.U32(e + 12);
        for (const auto& [name, point] : bufferBinds)
            if (name == b.name) b.reg = point;
        if (!c.Has(varsAt, uint64_t(vars) * variableBytes)) return *why = "a variable table does not fit", false;
        for (uint32_t k = 0; k < vars; ++k) {
            const uint64_t v = varsAt + uint64_t(k) * variableBytes;
            shaderbc::ShaderDeclVariable var;
            if (!c.Text(c.U32(v), &var.name)) return *why = "a variable name does not fit", false;
            var.buffer = i;
            var.offset = c.U32(v + 4);
            var.size = c.U32(v + 8);
            const uint32_t typeAt = c.U32(v + 16);
            if (!c.Has(typeAt, 12)) return *why = "a variable type does not fit", false;
            const uint16_t cls = c.U16(typeAt), type = c.U16(typeAt + 2);
            var.rows = c.U16(typeAt + 4);
            var.columns = c.U16(typeAt + 6);
            var.elements = c.U16(typeAt + 8);
            const bool matrix = cls == 2 || cls == 3;
            // Type 3 becomes 5 when the class is 2 or 3 (a matrix) and 3 otherwise; every other
            // type becomes 2.
            var.type = type == 3 ? (matrix ? 5u : 3u) : 2u;
            out->variables.push_back(var);
        }
        out->buffers.push_back(b);
    }
    // A container without a usable ISGN chunk still reflects, with an empty input list.
    if (Chunk(r, "ISGN", &isgn, &isgnSize)) {
        const std::vector<uint8_t> sd(container.begin() + long(isgn), container.begin() + long(isgn + isgnSize));
        const Reader g{sd};
        const uint32_t count = g.U32(0);
        if (!g.Has(8, uint64_t(count) * 24)) return *why = "the input signature does not fit", false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t e = 8 + uint64_t(i) * 24;
            shaderbc::ShaderDeclInput in;
            if (!g.Text(g.U32(e), &in.semantic)) return *why = "an input name does not fit", false;
            in.index = g.U32(e + 4);
            // System values (SV_Position of a pixel shader) are no vertex inputs.
            if (g.U32(e + 8) != 0) continue;
            out->inputs.push_back(in);
        }
    }
    return true;
}

bool ShaderStage_FromBytecode(const std::vector<uint8_t>& bytecode, const shaderbc::ShaderDeclStage& declared,
                              bool hasDeclaration, shaderbc::ShaderDeclStage* out, std::string* why) {
    shaderbc::ShaderDeclStage reflected;
    std::string reflectWhy;
    // The reason goes to a local string because a failed reflection is no error when there is a
    // declaration: the declared tables are then used without a comparison.
    const bool reflects = ShaderContainer_Reflect(bytecode, &reflected, &reflectWhy);
    if (hasDeclaration) {
        *out = declared;
        if (reflects && !SameStage(declared, reflected, why)) {
            *why = "the declaration does not match the container: " + *why;
            return false;
        }
    } else if (reflects) {
        *out = reflected;
    } else {
        *why = "no declaration and " + reflectWhy;
        return false;
    }
    out->bytecode = bytecode;
    return true;
}

bool ShaderBlobs_Write(const std::string& program, std::vector<uint8_t>* vertex, std::vector<uint8_t>* pixel) {
    shaderbc::TestShaderProgram p;
    // The two writers are tried in turn, and vertex and pixel are written only after one of them
    // knows the program, so on false they keep their old content.
    if (!shaderbc::TestShader_Write(program, &p) && !shaderbc::SdfShader_Write(program, &p)) return false;
    *vertex = ShaderBlob_Write(p.vertex);
    *pixel = ShaderBlob_Write(p.pixel);
    return true;
}

}  // namespace vorrel::builder
