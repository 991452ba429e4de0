// Shader bytecode writer: shader model 4.0 programs in their container
// (input and output signatures, the shader chunk and the container
// checksum). The engine never compiles shader source; its built-in shaders
// are written with this at build time, and tests use it to check that the
// checksum it computes equals the one in containers made elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace shaderbc {

// ---- Container ----------------------------------------------------------------

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kContainerMagic = FourCC('D', 'X', 'B', 'C');
constexpr uint32_t kChunkInputSignature = FourCC('I', 'S', 'G', 'N');
constexpr uint32_t kChunkOutputSignature = FourCC('O', 'S', 'G', 'N');
constexpr uint32_t kChunkShader = FourCC('S', 'H', 'D', 'R');
constexpr uint32_t kChunkShaderExt = FourCC('S', 'H', 'E', 'X');
// Bytes before the part the checksum covers: magic and the checksum itself.
constexpr size_t kChecksumSkip = 20;
constexpr size_t kHeaderSize = 32;

// The container checksum over `size` bytes of a whole container (the part
// from byte 20 on): an MD5 whose last block carries the bit count in its
// first word and (bits >> 2) | 1 in its last.
void Container_Checksum(const uint8_t* container, size_t size, uint32_t out[4]);

struct Chunk {
    uint32_t tag = 0;
    std::vector<uint8_t> data;
};

// Lays the chunks out behind the header and writes the checksum.
std::vector<uint8_t> Container_Build(const std::vector<Chunk>& chunks);

// A container read back: false (and `error` set) when the header, the
// sizes or the chunk offsets do not hold together.
struct ParsedContainer {
    uint32_t checksum[4] = {};
    std::vector<Chunk> chunks;
    const Chunk* Find(uint32_t tag) const;
};
bool Container_Parse(const uint8_t* data, size_t size, ParsedContainer& out, std::string& error);

// ---- Signatures -------------------------------------------------------------------

enum : uint32_t {
    SV_UNDEFINED = 0,
    SV_POSITION = 1,
    SV_TARGET = 64,
};
enum : uint32_t { COMPONENT_UINT = 1, COMPONENT_SINT = 2, COMPONENT_FLOAT = 3 };

struct SignatureElement {
    std::string semantic;
    uint32_t semanticIndex = 0;
    uint32_t systemValue = SV_UNDEFINED;
    uint32_t componentType = COMPONENT_FLOAT;
    uint32_t reg = 0;
    uint8_t mask = 0xF;    // components the element has
    uint8_t rwMask = 0xF;  // inputs: components read; outputs: components never written
};
std::vector<uint8_t> Signature_Build(const std::vector<SignatureElement>& elements);

// ---- Program tokens ------------------------------------------------------------------

enum class Stage : uint32_t { Pixel = 0, Vertex = 1 };

enum Opcode : uint32_t {
    OP_ADD = 0,
    OP_AND = 1,
    OP_DISCARD = 13,
    OP_DIV = 14,
    OP_DP2 = 15,
    OP_DP3 = 16,
    OP_DP4 = 17,
    OP_GE = 29,
    OP_INE = 39,
    OP_LT = 49,
    OP_MAD = 50,
    OP_MIN = 51,
    OP_MAX = 52,
    OP_MOV = 54,
    OP_MOVC = 55,
    OP_MUL = 56,
    OP_RET = 62,
    OP_RSQ = 68,
    OP_SAMPLE = 69,
    OP_SQRT = 75,
    OP_DCL_RESOURCE = 88,
    OP_DCL_CONSTANT_BUFFER = 89,
    OP_DCL_SAMPLER = 90,
    OP_DCL_INPUT = 95,
    OP_DCL_INPUT_PS = 98,
    OP_DCL_INPUT_PS_SIV = 100,
    OP_DCL_OUTPUT = 101,
    OP_DCL_OUTPUT_SIV = 103,
    OP_DCL_TEMPS = 104,
    OP_DCL_GLOBAL_FLAGS = 106,
};

enum OperandType : uint32_t {
    OPERAND_TEMP = 0,
    OPERAND_INPUT = 1,
    OPERAND_OUTPUT = 2,
    OPERAND_IMMEDIATE32 = 4,
    OPERAND_SAMPLER = 6,
    OPERAND_RESOURCE = 7,
    OPERAND_CONSTANT_BUFFER = 8,
};

// Interpolation modes of pixel-shader inputs.
enum : uint32_t { INTERP_CONSTANT = 1, INTERP_LINEAR = 2, INTERP_LINEAR_NOPERSPECTIVE = 4 };

// One operand. Four-component registers carry a write mask (destinations),
// a swizzle or a single selected component (sources).
struct Operand {
    uint32_t type = OPERAND_TEMP;
    uint32_t components = 4;  // 0, 1 or 4
    uint32_t selectMode = 0;  // 0 mask, 1 swizzle, 2 select one
    uint32_t select = 0xF;    // mask bits, swizzle byte or component
    std::vector<uint32_t> indices;
    std::vector<uint32_t> immediate;
    uint32_t modifier = 0;  // 1 negate, 2 abs, 3 both

    // Write mask such as "xy"; swizzle such as "xxyz" (a shorter text
    // repeats its last letter); one component such as "w".
    Operand Mask(const char* letters) const;
    Operand Swizzle(const char* letters) const;
    Operand Select(char letter) const;
    Operand operator-() const;
    Operand Abs() const;
};

Operand R(uint32_t index);                    // temp, mask xyzw
Operand V(uint32_t index);                    // input, swizzle xyzw
Operand O(uint32_t index);                    // output, mask xyzw
Operand CB(uint32_t slot, uint32_t element);  // constant, swizzle xyzw
Operand T(uint32_t index);                    // resource, swizzle xyzw
Operand S(uint32_t index);                    // sampler
Operand Imm(float value);
Operand Imm(float x, float y, float z, float w);
Operand ImmBits(uint32_t bits);

class ProgramWriter {
public:
    explicit ProgramWriter(Stage stage) : m_stage(stage) {}

    // An instruction; `controls` are the opcode-specific bits 11..23.
    void Op(Opcode opcode, std::initializer_list<Operand> operands, uint32_t controls = 0);
    void OpSat(Opcode opcode, std::initializer_list<Operand> operands);
    // Kills the pixel when the selected component is non-zero.
    void DiscardNonZero(const Operand& condition);

    void DclGlobalFlagsRefactoringAllowed();
    void DclConstantBuffer(uint32_t slot, uint32_t vectors);
    void DclSampler(uint32_t slot);
    void DclTexture2DFloat(uint32_t slot);
    void DclInput(uint32_t reg, const char* mask);
    void DclInputPs(uint32_t reg, const char* mask, uint32_t interpolation);
    void DclInputPsPosition(uint32_t reg);
    void DclOutput(uint32_t reg, const char* mask);
    void DclOutputPosition(uint32_t reg);
    void DclTemps(uint32_t count);
    void Ret();

    // The shader chunk body: version token, length and the tokens.
    std::vector<uint8_t> ShaderChunk() const;

private:
    void Emit(uint32_t opcodeToken, std::initializer_list<Operand> operands, const std::vector<uint32_t>& extra = {});
    Stage m_stage;
    std::vector<uint32_t> m_tokens;
};

// A shader-model 4.0 container: ISGN, OSGN and SHDR chunks.
std::vector<uint8_t> Shader_Build(const ProgramWriter& program, const std::vector<SignatureElement>& inputs,
                                  const std::vector<SignatureElement>& outputs);

}  // namespace shaderbc
