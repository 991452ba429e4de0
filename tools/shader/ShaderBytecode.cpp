/*
 * Assembles Direct3D shader bytecode and wraps it in a checksummed container, which it can also
 * take apart. Operand builders describe registers and constants, and ProgramWriter encodes each
 * instruction into a growing token list in call order. Shader_Build then joins that list with the
 * input and output signatures as three chunks. Nothing checks that declarations, instructions and
 * signatures agree; the caller must keep them consistent.
 */
#include "ShaderBytecode.h"

#include <cstring>

#include "core/Hash.h"

namespace shaderbc {

namespace {

// Bytes are written low first by shifting, so the result does not depend on the host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

// Overwrites four existing bytes; used for fields whose value is known only after later data is
// laid out.
void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Runs one 64-byte block through MD5 and updates `state` in place. The bytes are decoded as
// little-endian words first.
void TransformBlock(uint32_t state[4], const uint8_t* bytes) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = Load32(bytes + 4 * i);
    MD5_Transform(state, words);
}

uint32_t ComponentIndex(char c) {
    switch (c) {
    case 'x':
    case 'r': return 0;
    case 'y':
    case 'g': return 1;
    case 'z':
    case 'b': return 2;
    // Every other letter counts as the fourth component, so w and a need no case of their own.
    default: return 3;
    }
}

uint32_t MaskBits(const char* letters) {
    uint32_t mask = 0;
    // Order and repeats do not matter: "xz" and "zx" both give 1 | 4 = 5.
    for (const char* p = letters; *p; ++p) mask |= 1u << ComponentIndex(*p);
    return mask;
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    // Copies the bit pattern without converting the value: 1.0f becomes 0x3F800000.
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

// ---- Container ----------------------------------------------------------------

void Container_Checksum(const uint8_t* container, size_t size, uint32_t out[4]) {
    // MD5's usual starting state and block function, but with a different final block, so a
    // standard MD5 routine gives another result. The first kChecksumSkip bytes are not hashed.
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    // A shorter size is treated as no data at all, which keeps the subtraction from wrapping
    // around.
    if (size < kChecksumSkip) size = kChecksumSkip;
    const uint8_t* data = container + kChecksumSkip;
    const size_t length = size - kChecksumSkip;
    const size_t whole = length & ~size_t(63);
    for (size_t at = 0; at < whole; at += 64) TransformBlock(state, data + at);
    const size_t last = length - whole;
    const uint32_t bits = uint32_t(length * 8);
    // Twice the byte length with the lowest bit set: 100 bytes give bits = 800 and closing = 201.
    const uint32_t closing = (bits >> 2) | 1;
    uint8_t block[64];
    std::memset(block, 0, sizeof block);
    // The final block needs 4 bytes of bit count, the rest of the data, the 0x80 mark and 4
    // closing bytes. A rest of 55 just fits, with the mark at byte 59; from 56 on, the data and
    // its mark take a block of their own and the two length words follow in another.
    if (last >= 56) {
        std::memcpy(block, data + whole, last);
        block[last] = 0x80;
        TransformBlock(state, block);
        std::memset(block, 0, sizeof block);
        Store32(block, bits);
        Store32(block + 60, closing);
        TransformBlock(state, block);
    } else {
        Store32(block, bits);
        // The data moves up by 4 because the bit count comes first in this block.
        if (last) std::memcpy(block + 4, data + whole, last);
        block[4 + last] = 0x80;
        Store32(block + 60, closing);
        TransformBlock(state, block);
    }
    for (int i = 0; i < 4; ++i) out[i] = state[i];
}

std::vector<uint8_t> Container_Build(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out;
    Put32(out, kContainerMagic);
    // Room for the checksum at bytes 4 to 19, filled in last. The size follows at 24 and the count
    // at 28; kHeaderSize must match these eight words.
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    Put32(out, 1);
    Put32(out, 0);  // total size, below
    Put32(out, uint32_t(chunks.size()));
    size_t offset = kHeaderSize + 4 * chunks.size();
    for (const Chunk& c : chunks) {
        Put32(out, uint32_t(offset));
        // Chunk positions are worked out before any chunk is written, so this sum must match the
        // loop below: 8 bytes for tag and length, plus the padded data. Five data bytes advance it
        // by 16.
        offset += 8 + ((c.data.size() + 3) & ~size_t(3));
    }
    for (const Chunk& c : chunks) {
        Put32(out, c.tag);
        const size_t padded = (c.data.size() + 3) & ~size_t(3);
        // The padded length is stored, so parsing returns the padding as part of the data.
        Put32(out, uint32_t(padded));
        out.insert(out.end(), c.data.begin(), c.data.end());
        out.resize(out.size() + (padded - c.data.size()), 0);
    }
    // The size must be in place before the checksum is taken over the finished bytes.
    Store32(out.data() + 24, uint32_t(out.size()));
    uint32_t sum[4];
    Container_Checksum(out.data(), out.size(), sum);
    for (int i = 0; i < 4; ++i) Store32(out.data() + 4 + 4 * i, sum[i]);
    return out;
}

// Returns the first chunk with the tag, or null. The pointer refers into `chunks` and lasts only
// as long as that vector is unchanged.
const Chunk* ParsedContainer::Find(uint32_t tag) const {
    for (const Chunk& c : chunks)
        if (c.tag == tag) return &c;
    return nullptr;
}

bool Container_Parse(const uint8_t* data, size_t size, ParsedContainer& out, std::string& error) {
    // Starts from an empty result, but a failure further on can leave the checksum and the chunks
    // read so far in `out`. The stored checksum is copied out, not compared.
    out = ParsedContainer{};
    if (!data || size < kHeaderSize) {
        error = "shorter than a container header";
        return false;
    }
    if (Load32(data) != kContainerMagic) {
        error = "no container magic";
        return false;
    }
    for (int i = 0; i < 4; ++i) out.checksum[i] = Load32(data + 4 + 4 * i);
    const uint32_t total = Load32(data + 24);
    const uint32_t count = Load32(data + 28);
    if (total != size) {
        error = "stored size differs from the data's size";
        return false;
    }
    // Dividing avoids the overflow that 4 * count could have in 32 bits.
    if (count > (size - kHeaderSize) / 4) {
        error = "chunk count does not fit";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = Load32(data + kHeaderSize + 4 * i);
        // A chunk may not start inside the header or offset table, and its 8-byte head must fit
        // before the length is read. The sums are done in 64 bits so that huge offsets cannot wrap
        // round to small ones.
        if (offset < kHeaderSize + 4 * uint64_t(count) || uint64_t(offset) + 8 > size) {
            error = "chunk offset outside the container";
            return false;
        }
        const uint32_t length = Load32(data + offset + 4);
        if (uint64_t(offset) + 8 + length > size) {
            error = "chunk runs past the container's end";
            return false;
        }
        Chunk c;
        c.tag = Load32(data + offset);
        c.data.assign(data + offset + 8, data + offset + 8 + length);
        out.chunks.push_back(std::move(c));
    }
    return true;
}

// ---- Signatures -------------------------------------------------------------------

std::vector<uint8_t> Signature_Build(const std::vector<SignatureElement>& elements) {
    std::vector<uint8_t> out;
    Put32(out, uint32_t(elements.size()));
    // Offset of the element table, right after these two words. Offsets in a signature count from
    // its own start.
    Put32(out, 8);
    // Names follow the element table; equal names share one string.
    std::vector<std::string> names;
    std::vector<uint32_t> nameOffsets;
    // An element is five words and four bytes, 24 in all. With two elements the strings begin at
    // 56, and a first name "COLOR" with its zero puts the next at 62.
    uint32_t stringsAt = uint32_t(8 + 24 * elements.size());
    uint32_t next = stringsAt;
    std::vector<uint32_t> elementName;
    for (const SignatureElement& e : elements) {
        size_t found = names.size();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == e.semantic) found = i;
        // A new name gets the next free offset; a repeated one, such as TEXCOORD with indices 0
        // and 1, reuses the first.
        if (found == names.size()) {
            names.push_back(e.semantic);
            nameOffsets.push_back(next);
            next += uint32_t(e.semantic.size() + 1);
        }
        elementName.push_back(nameOffsets[found]);
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        const SignatureElement& e = elements[i];
        Put32(out, elementName[i]);
        Put32(out, e.semanticIndex);
        Put32(out, e.systemValue);
        Put32(out, e.componentType);
        Put32(out, e.reg);
        out.push_back(e.mask);
        out.push_back(e.rwMask);
        out.push_back(0);
        out.push_back(0);
    }
    for (const std::string& n : names) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back(0);
    }
    while (out.size() % 4) out.push_back(0xAB);
    return out;
}

// ---- Operands ---------------------------------------------------------------------

Operand Operand::Mask(const char* letters) const {
    Operand o = *this;
    // Mode 0 is a write mask, for destinations and declarations.
    o.selectMode = 0;
    o.select = MaskBits(letters);
    return o;
}

Operand Operand::Swizzle(const char* letters) const {
    Operand o = *this;
    o.selectMode = 1;
    const size_t n = std::strlen(letters);
    uint32_t sw = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Short strings repeat their last letter, and an empty one reads as all x. "xy" becomes x,
        // y, y, y, packed two bits each from the lowest: 0x54. "xyzw" gives 0xE4.
        const char c = n ? letters[i < n ? i : n - 1] : 'x';
        sw |= ComponentIndex(c) << (2 * i);
    }
    o.select = sw;
    return o;
}

Operand Operand::Select(char letter) const {
    Operand o = *this;
    // Mode 2 reads one component, stored as its index rather than as a mask bit.
    o.selectMode = 2;
    o.select = ComponentIndex(letter);
    return o;
}

Operand Operand::operator-() const {
    Operand o = *this;
    // Toggles the bit, so negating twice gives the operand back.
    o.modifier ^= 1;
    return o;
}

Operand Operand::Abs() const {
    Operand o = *this;
    // Keeps a negate bit that is already set; both bits together stand for minus the absolute
    // value.
    o.modifier |= 2;
    return o;
}

static Operand MakeRegister(uint32_t type, uint32_t index, uint32_t selectMode, uint32_t select) {
    Operand o;
    o.type = type;
    o.components = 4;
    o.selectMode = selectMode;
    o.select = select;
    o.indices = {index};
    return o;
}

// Temps and outputs start with a full write mask, ready as destinations; to read a temp, call
// Swizzle or Select on it. Inputs, resources and constants start with the xyzw swizzle, ready as
// sources.
Operand R(uint32_t index) { return MakeRegister(OPERAND_TEMP, index, 0, 0xF); }
Operand V(uint32_t index) { return MakeRegister(OPERAND_INPUT, index, 1, 0xE4); }
Operand O(uint32_t index) { return MakeRegister(OPERAND_OUTPUT, index, 0, 0xF); }
Operand T(uint32_t index) { return MakeRegister(OPERAND_RESOURCE, index, 1, 0xE4); }

Operand CB(uint32_t slot, uint32_t element) {
    Operand o = MakeRegister(OPERAND_CONSTANT_BUFFER, slot, 1, 0xE4);
    // Two indices: the buffer slot, then the vector inside it.
    o.indices.push_back(element);
    return o;
}

Operand S(uint32_t index) {
    Operand o;
    o.type = OPERAND_SAMPLER;
    // A sampler has no components, so EncodeOperand leaves the selection bits out.
    o.components = 0;
    o.indices = {index};
    return o;
}

Operand ImmBits(uint32_t bits) {
    Operand o;
    o.type = OPERAND_IMMEDIATE32;
    o.components = 1;
    o.immediate = {bits};
    return o;
}

Operand Imm(float value) { return ImmBits(FloatBits(value)); }

Operand Imm(float x, float y, float z, float w) {
    Operand o;
    o.type = OPERAND_IMMEDIATE32;
    o.components = 4;
    o.selectMode = 0;
    o.select = 0;
    o.immediate = {FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)};
    return o;
}

static void EncodeOperand(const Operand& o, std::vector<uint32_t>& out) {
    // Bits 0-1 hold the component form, 2-3 the selection mode, 4-11 the selection, 12-19 the
    // type, 20-21 the index count, and bit 31 announces a modifier word. For R(1).Mask("x") that
    // is 2 + 0x10 + 0x100000 besides the type, followed by the index 1.
    uint32_t token = 0;
    if (o.components == 1) {
        token |= 1;
    } else if (o.components == 4) {
        token |= 2;
        if (o.type != OPERAND_IMMEDIATE32) token |= (o.selectMode & 3) << 2 | (o.select & 0xFF) << 4;
    }
    token |= (o.type & 0xFF) << 12;
    token |= uint32_t(o.indices.size() & 3) << 20;  // each index an immediate 32-bit value
    if (o.modifier) token |= 0x80000000u;
    out.push_back(token);
    // The modifier word must come directly after the operand token, before the indices. Negate
    // gives 0x41, absolute value 0x81.
    if (o.modifier) out.push_back(1u | (o.modifier & 3) << 6);
    for (uint32_t index : o.indices) out.push_back(index);
    for (uint32_t word : o.immediate) out.push_back(word);
}

// ---- Program ------------------------------------------------------------------------

void ProgramWriter::Emit(uint32_t opcodeToken, std::initializer_list<Operand> operands,
                         const std::vector<uint32_t>& extra) {
    // The operands are encoded first because the opcode token carries the instruction's length,
    // itself included. A multiply of r0, v0 and cb0[8] takes 1 + 2 + 2 + 3 = 8 words.
    std::vector<uint32_t> body;
    for (const Operand& o : operands) EncodeOperand(o, body);
    body.insert(body.end(), extra.begin(), extra.end());
    const uint32_t length = uint32_t(1 + body.size());
    m_tokens.push_back(opcodeToken | length << 24);
    m_tokens.insert(m_tokens.end(), body.begin(), body.end());
}

void ProgramWriter::Op(Opcode opcode, std::initializer_list<Operand> operands, uint32_t controls) {
    // Controls fill bits 11 to 23; the mask keeps them out of the length in the top byte.
    Emit(opcode | (controls & 0x1FFF) << 11, operands);
}

// The extra bit makes the hardware clamp the result to 0..1.
void ProgramWriter::OpSat(Opcode opcode, std::initializer_list<Operand> operands) { Emit(opcode | 0x2000u, operands); }

// The extra bit selects discarding on nonzero; without it the test would be for zero.
void ProgramWriter::DiscardNonZero(const Operand& condition) { Emit(OP_DISCARD | 0x40000u, {condition}); }

void ProgramWriter::DclGlobalFlagsRefactoringAllowed() { Emit(OP_DCL_GLOBAL_FLAGS | 1u << 11, {}); }

void ProgramWriter::DclConstantBuffer(uint32_t slot, uint32_t vectors) {
    // In a declaration the second index is the buffer's size in vectors, not an element to read.
    Emit(OP_DCL_CONSTANT_BUFFER, {CB(slot, vectors)});
}

void ProgramWriter::DclSampler(uint32_t slot) { Emit(OP_DCL_SAMPLER, {S(slot)}); }

void ProgramWriter::DclTexture2DFloat(uint32_t slot) {
    Operand t;
    t.type = OPERAND_RESOURCE;
    t.components = 0;
    t.indices = {slot};
    // Dimension 3 (2D texture); return type float (5) in every component.
    Emit(OP_DCL_RESOURCE | 3u << 11, {t}, {0x5555});
}

void ProgramWriter::DclInput(uint32_t reg, const char* mask) { Emit(OP_DCL_INPUT, {V(reg).Mask(mask)}); }

void ProgramWriter::DclInputPs(uint32_t reg, const char* mask, uint32_t interpolation) {
    Emit(OP_DCL_INPUT_PS | interpolation << 11, {V(reg).Mask(mask)});
}

void ProgramWriter::DclInputPsPosition(uint32_t reg) {
    // The trailing word names the system value, which an ordinary input declaration lacks.
    Emit(OP_DCL_INPUT_PS_SIV | INTERP_LINEAR_NOPERSPECTIVE << 11, {V(reg).Mask("xyzw")}, {SV_POSITION});
}

void ProgramWriter::DclOutput(uint32_t reg, const char* mask) { Emit(OP_DCL_OUTPUT, {O(reg).Mask(mask)}); }

void ProgramWriter::DclOutputPosition(uint32_t reg) { Emit(OP_DCL_OUTPUT_SIV, {O(reg).Mask("xyzw")}, {SV_POSITION}); }

// The count is a bare word, not an operand. It must exceed the highest temp index: 6 allows r0 to
// r5.
void ProgramWriter::DclTemps(uint32_t count) { Emit(OP_DCL_TEMPS, {}, {count}); }

void ProgramWriter::Ret() { Emit(OP_RET, {}); }

std::vector<uint8_t> ProgramWriter::ShaderChunk() const {
    std::vector<uint8_t> out;
    // The version word holds the stage in the upper half and shader model 4.0 below. The length
    // after it counts words, including these two.
    Put32(out, uint32_t(m_stage) << 16 | 4u << 4 | 0u);
    Put32(out, uint32_t(2 + m_tokens.size()));
    for (uint32_t t : m_tokens) Put32(out, t);
    return out;
}

// Call this after Ret, since the tokens are taken as they stand. The program itself is not
// changed.
std::vector<uint8_t> Shader_Build(const ProgramWriter& program, const std::vector<SignatureElement>& inputs,
                                  const std::vector<SignatureElement>& outputs) {
    std::vector<Chunk> chunks(3);
    chunks[0].tag = kChunkInputSignature;
    chunks[0].data = Signature_Build(inputs);
    chunks[1].tag = kChunkOutputSignature;
    chunks[1].data = Signature_Build(outputs);
    chunks[2].tag = kChunkShader;
    chunks[2].data = program.ShaderChunk();
    return Container_Build(chunks);
}

}  // namespace shaderbc
