// Game shaders: the SHDR chunk's records, the shader blobs' reflection
// (constant buffers, variables, samplers, vertex inputs), the programs made
// from them with CPU copies of their constant buffers, uniform packing, the
// built-in lk_* uniforms, and the input layouts of each vertex format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/GpuDevice.h"

// ---- reflection of one blob ------------------------------------------------------------

struct ShaderReflectionBuffer {
    std::string name;
    int32_t reg = -1;
    uint32_t size = 0;
};
struct ShaderReflectionVariable {
    std::string name;
    int32_t buffer = -1;  // within the blob
    uint32_t offset = 0;
    uint32_t size = 4;
    int32_t type = 5;
    int32_t columns = 1;
    int32_t rows = 0;
    int32_t elements = 1;
};
struct ShaderReflectionSampler {
    std::string name;
    int32_t reg = -1;
};
struct ShaderReflectionInput {
    std::string semantic;
    int32_t index = 0;
};
struct ShaderReflection {
    uint32_t word0 = 0;
    std::vector<ShaderReflectionBuffer> buffers;
    std::vector<ShaderReflectionVariable> variables;
    std::vector<ShaderReflectionSampler> samplers;
    std::vector<ShaderReflectionInput> inputs;
    std::vector<uint8_t> bytecode;
};

constexpr uint32_t SHADER_BLOB_HEADER_BYTES = 52;

// Parses a blob of which `available` bytes may be read. False (why says
// what) when a count, table, name or the bytecode does not fit; a variable
// that reaches past its constant buffer is dropped with a message.
bool ShaderReflection_Parse(const uint8_t* blob, uint64_t available, ShaderReflection* out, std::string* why);
// The usage code of a semantic name (compared without regard to case;
// unknown names are texture coordinates).
int32_t ShaderInput_UsageOf(const char* semantic);

// ---- programs ----------------------------------------------------------------------------------

struct ShaderConstantBuffer {
    int32_t reg = -1;
    uint32_t size = 0;
    int32_t stage = 0;  // 0 vertex, 1 pixel
    std::vector<uint8_t> data;
    GpuBuffer* device = nullptr;
    bool changed = true;
};
struct ShaderSampler {
    std::string name;
    int32_t reg = -1;
    int32_t stage = 1;
};
struct ShaderUniform {
    std::string name;
    int32_t buffer = -1;  // program-wide buffer index
    uint32_t offset = 0;
    uint32_t size = 4;
    int32_t type = 5;
    int32_t columns = 1;
    int32_t rows = 0;
    int32_t elements = 1;
};
struct ShaderInputElement {
    int32_t usage = 0;
    int32_t semanticIndex = 0;
};
struct InputLayoutEntry {
    int32_t format = 0;
    GpuInputLayout* layout = nullptr;
};
// Input layouts by vertex format, the last one used tried first.
struct InputLayoutCache {
    std::vector<InputLayoutEntry> entries;
    int32_t lastUsed = -1;
};

struct ShaderProgram {
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    ShaderReflection vertex, pixel;
    std::vector<ShaderConstantBuffer> buffers;  // vertex blob's first
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderInputElement> inputs;
    InputLayoutCache layouts;
    // Device binding for draws (kept in step with buffers).
    std::vector<GpuBuffer*> bindBuffers;
    std::vector<int32_t> bindRegisters, bindStages;

    // 0, -1 (vertex shader refused) or -2 (pixel shader refused).
    int32_t CreateDeviceObjects();
    void ReleaseDeviceObjects();
    // Writes a uniform's value into its constant buffer's copy (packing of
    // short-vector arrays; transposed square matrices when `transpose`).
    void SetUniformData(int32_t uniform, const void* data, uint32_t bytes, bool transpose);
};

// ---- shader records -----------------------------------------------------------------------------

enum ShaderBuiltinUniform : int32_t {
    LK_BASE_TEXTURE,
    LK_MATRICES,
    LK_LIGHTS_DIRECTION,
    LK_LIGHTS_POS_RANGE,
    LK_LIGHTS_COLOUR,
    LK_AMBIENT_COLOUR,
    LK_LIGHTING_ENABLED,
    LK_VS_FOG_ENABLED,
    LK_PS_FOG_ENABLED,
    LK_FOG_START,
    LK_RCP_FOG_RANGE,
    LK_FOG_COLOUR,
    LK_ALPHA_TEST_ENABLED,
    LK_ALPHA_REF_VALUE,
    LK_COUNT,
};

struct CShader {
    int32_t index = -1;
    const char* name = nullptr;
    int32_t kind = 0;
    const uint8_t* sources[6] = {};
    const uint8_t* vertexBlob = nullptr;
    const uint8_t* pixelBlob = nullptr;
    uint64_t vertexAvailable = 0, pixelAvailable = 0;  // bytes up to the image end
    const uint8_t* extensionBlobs[4] = {};
    uint32_t extensionSizes[4] = {};
    bool hasError = false;
    std::string error;
    bool errorInPixelShader = false;
    std::vector<const char*> attributes;
    int32_t program = -1;
    int32_t builtins[LK_COUNT];
    CShader() {
        for (int32_t& h : builtins) h = -1;
    }
};

struct ShaderState {
    std::vector<std::unique_ptr<CShader>> table;
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    CShader* requested = nullptr;
    CShader* current = nullptr;
    bool applyPending = false;
};
extern ShaderState g_Shaders;

// Replaces the shader table with the chunk's shaders. False (the load
// refused) when the chunk's table does not fit.
bool Shader_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart);
// Frees every shader and program (device objects too).
void Shader_FreeAll();
bool Shader_Compile(CShader* shader);
int32_t Shader_FindByName(const char* name);
// Requests a shader (-1: none) and applies it when it differs from the
// current one; a bad index raises "Illegal shader handle".
void Shader_Set(int32_t index);
void Shader_Apply();
int32_t Shader_GetUniformIndex(const CShader* shader, const char* name);
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name);
bool Shader_SetUniformInts(int32_t uniform, int32_t count, const int32_t values[4]);
bool Shader_SetUniformFloats(int32_t uniform, int32_t count, const float values[4]);
bool Shader_SetUniformIntArray(int32_t uniform, int32_t count, const int32_t* values);
bool Shader_SetUniformFloatArray(int32_t uniform, int32_t count, const float* values);
bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* matrices);
// The current shader's program, or null.
ShaderProgram* Shader_CurrentProgram();

int32_t ShaderProgram_Create(const CShader& shader);
void ShaderProgram_ReleaseAll();
void ShaderProgram_RestoreAll();

// The layout of a vertex format for a vertex shader's inputs (cached).
GpuInputLayout* InputLayout_GetOrCreate(int32_t format, InputLayoutCache& cache,
                                        const std::vector<ShaderInputElement>& inputs, const uint8_t* bytecode,
                                        uint32_t size);
// User vertex formats' elements (owned by the vertex format code): false
// when there is no such format. Default: none.
struct VertexFormatElement {
    int32_t usage = 0;
    int32_t semanticIndex = 0;
    int32_t dxgiFormat = 0;
    uint32_t offset = 0;
};

// The layout of a user vertex format for a built-in shader pair (cached;
// null when the format does not give the pair's inputs).
GpuInputLayout* Shader_BuiltinLayout(int32_t format, int32_t pair);

// For a draw: with a current game shader fills the binding (its layout for
// the format, its constant buffers uploaded when changed) and returns 1; 0
// without a game shader; -1 when the shader cannot draw the format (the
// message printed).
int32_t Shader_BindForDraw(int32_t format, GpuProgramBinding* binding);
