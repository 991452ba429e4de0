// Game shaders on the null device: SHDR records and blob reflection (with
// hostile tables refused), uniform lookups and packing, the lk_* uniforms,
// shader_* builtins, input layouts and draws with a game shader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NullFixture.h"
#include "ScriptState.h"
#include "core/RValue.h"
#include "gamedata/GameDataImage.h"
#include "graphics/Draw.h"
#include "graphics/ShaderBuiltins.h"
#include "graphics/Shaders.h"
#include "io/buffer/BufferTable.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Builds shader blobs and a SHDR image byte by byte, loads them through the engine, and checks the
// tables, uniform bytes, raised errors and recorded draws that result. A test describes its
// shaders as BlobSpec values, MakeBlob and MakeImage turn them into bytes, and the fixture's Load
// hands those to Shader_LoadAll. Script builtins are then run by name through Call, and Floats
// reads back what they stored in the program's constant buffers. Error messages collect in
// g_raised, which SetUp empties for each test and which tests clear between steps when they count
// errors.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// One row of the variable table. `buffer` is an index into the same spec's buffers, not a
// register; `offset` and `size` are in bytes; `elements` is 0 for a variable that is not an array.
struct Var {
    std::string name;
    uint32_t buffer, offset, size, type, columns, rows, elements;
};
// What MakeBlob writes for one stage. List order matters, because the tests expect uniform and
// buffer indices to follow it.
struct BlobSpec {
    struct Buffer {
        std::string name;
        uint32_t reg, size;
    };
    std::vector<Buffer> buffers;
    std::vector<Var> variables;
    // Name and register.
    std::vector<std::pair<std::string, uint32_t>> samplers;
    // Semantic name and semantic index.
    std::vector<std::pair<std::string, uint32_t>> inputs;
};

// Overwrites four bytes in place and never grows the vector, so the room must already be there.
// Tests also use it to corrupt a finished blob or image.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Appends one word and returns its offset. It adds no padding, so it keeps the vector 4-byte
// aligned only if it was aligned before.
uint32_t Word(std::vector<uint8_t>& b, uint32_t v) {
    const uint32_t at = uint32_t(b.size());
    b.resize(b.size() + 4);
    Put(b, at, v);
    return at;
}
// Appends a NUL-terminated string and returns its offset, then pads with zeros to a multiple of 4
// so that what follows stays aligned. "Matrices" takes 9 bytes with its NUL and fills 12.
uint32_t Text(std::vector<uint8_t>& b, const std::string& s) {
    const uint32_t at = uint32_t(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return at;
}

// A shader blob: header, tables, names, then bytecode ("DXBC" + 12 bytes).
std::vector<uint8_t> MakeBlob(const BlobSpec& s) {
    // Header words that are not set below stay 0, such as those at 0, 16 and 40.
    std::vector<uint8_t> b(SHADER_BLOB_HEADER_BYTES, 0);
    Put(b, 4, uint32_t(s.buffers.size()));
    Put(b, 8, uint32_t(s.variables.size()));
    Put(b, 12, uint32_t(s.samplers.size()));
    Put(b, 20, uint32_t(s.inputs.size()));
    // Names go in only after the last table, so each entry's first word is left 0 for now and its
    // position is kept here to be filled in later.
    std::vector<std::pair<size_t, std::string>> names;  // where a name offset goes
    // Appends a zeroed table, stores its offset in the header and returns where it starts. An
    // empty table gets header offset 0, and the returned position then goes unused because the
    // loop over it does not run. Positions are kept as offsets, not pointers, since each resize
    // may move the vector's storage.
    auto table = [&](size_t headerAt, size_t count, size_t entry) {
        Put(b, headerAt, count ? uint32_t(b.size()) : 0);
        const size_t at = b.size();
        b.resize(b.size() + count * entry, 0);
        return at;
    };
    size_t t = table(28, s.buffers.size(), 20);
    for (size_t i = 0; i < s.buffers.size(); ++i) {
        names.push_back({t + 20 * i, s.buffers[i].name});
        Put(b, t + 20 * i + 4, s.buffers[i].reg);
        Put(b, t + 20 * i + 16, s.buffers[i].size);
    }
    t = table(32, s.variables.size(), 32);
    for (size_t i = 0; i < s.variables.size(); ++i) {
        const Var& v = s.variables[i];
        names.push_back({t + 32 * i, v.name});
        // These seven words follow the name offset and fill the 32-byte entry: 4 + 7 * 4 = 32. For
        // u_arr they are 0, 16, 28, 3, 3, 1, 2.
        const uint32_t w[7] = {v.buffer, v.offset, v.size, v.type, v.columns, v.rows, v.elements};
        for (int k = 0; k < 7; ++k) Put(b, t + 32 * i + 4 + 4 * size_t(k), w[k]);
    }
    t = table(36, s.samplers.size(), 12);
    for (size_t i = 0; i < s.samplers.size(); ++i) {
        names.push_back({t + 12 * i, s.samplers[i].first});
        Put(b, t + 12 * i + 4, s.samplers[i].second);
    }
    t = table(44, s.inputs.size(), 20);
    for (size_t i = 0; i < s.inputs.size(); ++i) {
        names.push_back({t + 20 * i, s.inputs[i].first});
        Put(b, t + 20 * i + 4, s.inputs[i].second);
    }
    // Text runs before Put's body, so Put takes b.data() after the string has been appended and
    // any reallocation is over.
    for (auto& [at, name] : names) Put(b, at, Text(b, name));
    // Bytecode size, the length of `code` below. Its offset, at 48, can only be set once the names
    // are in, because the bytecode comes after them.
    Put(b, 24, 16);
    Put(b, 48, uint32_t(b.size()));
    const char code[16] = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    b.insert(b.end(), code, code + 16);
    return b;
}

// One SHDR entry to build. The blobs are raw bytes, so a test can pass a damaged blob or plain
// text in place of MakeBlob's result.
struct ShaderSpec {
    std::string name;
    uint32_t kind = 0;
    std::vector<uint8_t> vertex, pixel;  // empty: none
};

// A game data image holding a SHDR chunk (its body offset in `body`).
struct Image {
    std::vector<uint8_t> bytes;
    uint32_t body = 0, length = 0;
};

// Lays out names and blobs first, then the entries that point at them, then the chunk body: a
// count followed by one entry offset per shader. Offsets count from the start of `bytes`, not from
// the body. With one shader the body is 8 bytes long.
Image MakeImage(const std::vector<ShaderSpec>& shaders) {
    Image im;
    std::vector<uint8_t>& b = im.bytes;
    // These bytes also keep real offsets away from 0, which stands for "no blob" in an entry.
    b.assign(16, 0);  // stands for the file's start
    std::vector<uint32_t> blobs;
    std::vector<uint32_t> names;
    for (const ShaderSpec& s : shaders) {
        names.push_back(Text(b, s.name));
        // Vertex first, then pixel, so shader i finds its blobs at 2 * i and 2 * i + 1. An absent
        // blob must still push its 0, or the later pairs would shift.
        for (const std::vector<uint8_t>* blob : {&s.vertex, &s.pixel}) {
            if (blob->empty()) {
                blobs.push_back(0);
                continue;
            }
            blobs.push_back(uint32_t(b.size()));
            b.insert(b.end(), blob->begin(), blob->end());
            while (b.size() % 4) b.push_back(0);
        }
    }
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < shaders.size(); ++i) {
        // An entry is 11 words, 44 bytes: name, kind, six zeros, vertex blob, pixel blob,
        // attribute count.
        entries.push_back(uint32_t(b.size()));
        Word(b, names[i]);
        Word(b, shaders[i].kind);
        for (int k = 0; k < 6; ++k) Word(b, 0);
        Word(b, blobs[2 * i]);
        Word(b, blobs[2 * i + 1]);
        Word(b, 0);  // no attributes
    }
    im.body = uint32_t(b.size());
    Word(b, uint32_t(entries.size()));
    for (uint32_t e : entries) Word(b, e);
    im.length = uint32_t(b.size()) - im.body;
    return im;
}

// Vertex blob: b0 "Globals" (48 bytes: _u_colour float4 at 0, u_arr float3[2]
// at 16), b1 lk matrices (320 bytes); pixel blob: b0 of 128 bytes with u_mat
// (4x4), u_mat3 (3x3) and lk_FogStart; samplers lk_BaseTexture (s0),
// sampler__tex (s1).
BlobSpec VertexSpec() {
    BlobSpec v;
    v.buffers = {{"Globals", 0, 48}, {"Matrices", 1, 320}};
    // u_arr's 28 bytes are one full 16-byte register plus the 12 bytes of the last float3, so it
    // ends at 44 of the buffer's 48. lk_Matrices is five matrices of 64 bytes.
    v.variables = {
        {"_u_colour", 0, 0, 16, 3, 4, 1, 0}, {"u_arr", 0, 16, 28, 3, 3, 1, 2}, {"lk_Matrices", 1, 0, 320, 3, 4, 4, 5}};
    // The lower-case "color" is deliberate: the lookup test expects it to match the colour usage.
    v.inputs = {{"POSITION", 0}, {"color", 0}};
    return v;
}
BlobSpec PixelSpec() {
    BlobSpec p;
    p.buffers = {{"Pixel", 0, 128}};
    // u_mat3 takes 16 + 16 + 12 = 44 bytes and ends at 108. lk_FogStart sits right there, in the
    // last float of the same register, so a matrix write that ran over by one float would change
    // it.
    p.variables = {
        {"u_mat", 0, 0, 64, 5, 4, 4, 0}, {"u_mat3", 0, 64, 44, 5, 3, 3, 0}, {"lk_FogStart", 0, 108, 4, 3, 1, 1, 0}};
    p.samplers = {{"lk_BaseTexture", 0}, {"sampler__tex", 1}};
    return p;
}

// Fixture that adds script state, the shader builtins and a loaded game image to the null device
// fixture. The tests address the first shader loaded, as shader 0 and program 0.
class ShaderTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        Shader_RegisterBuiltins();
    }
    // Shaders are freed first and the base fixture is torn down last, so the null device is still
    // there while the shaders go. The image pointer is cleared because the bytes it refers to
    // belong to this fixture.
    void TearDown() override {
        Shader_FreeAll();
        GameImage_Set(nullptr, 0);
        GameData_ClearRefusal();
        Buffer_FreeTable();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    // Keeps the image in the member, because GameImage_Set and Shader_LoadAll are given raw
    // pointers into it. The result tells whether the SHDR tables were accepted: a shader whose
    // blob is bad still loads with true and has program -1.
    bool Load(const std::vector<ShaderSpec>& shaders) {
        image = MakeImage(shaders);
        GameImage_Set(image.bytes.data(), image.bytes.size());
        return Shader_LoadAll(image.bytes.data() + image.body, image.length, image.bytes.data());
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void LoadStandard(uint32_t kind = 0) {
        ASSERT_TRUE(Load({{"sh_main", kind, MakeBlob(VertexSpec()), MakeBlob(PixelSpec())}}));
        ASSERT_EQ(g_Shaders.table.size(), 1u);
        ASSERT_EQ(g_Shaders.table[0]->program, 0);
    }
    // Runs a builtin as a script call would, found by name and with its entry made current for the
    // duration. It frees the arguments afterwards, so a string or array passed in must not be used
    // again by the caller.
    RValue Call(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue Num(double d) { return RValue_MakeReal(d); }
    static RValue Str(const char* s) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, s);
        return v;
    }
    static RValue Array(std::vector<double> v) {
        RValue r = RValue_MakeUndefined();
        Array_CreateFromReals(&r, int64_t(v.size()), v.data());
        return r;
    }
    int32_t Uniform(const char* name) {
        RValue r = Call("shader_get_uniform", {Num(0), Str(name)});
        return int32_t(r.real);
    }
    // Floats of the program's constant buffer copy.
    std::vector<float> Floats(int32_t buffer, uint32_t from, uint32_t count) {
        // `buffer` counts the program's buffers across both stages: with the standard shader 0 is
        // Globals, 1 is Matrices and 2 is Pixel. `from` is in bytes, `count` in floats.
        const std::vector<uint8_t>& d = g_Shaders.programs[0]->buffers[size_t(buffer)].data;
        std::vector<float> out(count);
        std::memcpy(out.data(), d.data() + from, count * 4);
        return out;
    }
    Image image;
};

TEST_F(ShaderTest, ReflectionBuildsTheProgramsTablesAndLookupsTakeTheirPrefixes) {
    LoadStandard();
    const CShader& s = *g_Shaders.table[0];
    EXPECT_STREQ(s.name, "sh_main");
    EXPECT_EQ(Shader_FindByName("sh_main"), 0);
    EXPECT_EQ(Shader_FindByName("sh_mai"), -1);
    const ShaderProgram& p = *g_Shaders.programs[0];
    // Two vertex buffers, then the pixel one. Buffer 2 is stage 1 with register 0, so a buffer's
    // index and its register are different things.
    ASSERT_EQ(p.buffers.size(), 3u);
    EXPECT_EQ(p.buffers[2].stage, 1);
    EXPECT_EQ(p.buffers[2].reg, 0);
    EXPECT_EQ(p.buffers[1].size, 320u);
    // Three vertex variables, then three pixel ones. u_mat names buffer 0 in its own blob and
    // becomes 0 + 2 = 2 in the program.
    ASSERT_EQ(p.uniforms.size(), 6u);
    EXPECT_EQ(p.uniforms[3].buffer, 2);  // pixel variables after the vertex buffers
    ASSERT_EQ(p.inputs.size(), 2u);
    EXPECT_EQ(p.inputs[1].usage, VERTEX_USAGE_COLOR);  // names compared without case
    // "_u_colour" is found by "u_colour"; "sampler__tex" by "tex".
    EXPECT_EQ(Uniform("u_colour"), 0);
    EXPECT_EQ(Uniform("_u_colour"), 0);
    EXPECT_EQ(Uniform("u_arr"), 1);
    EXPECT_EQ(Uniform("missing"), -1);
    RValue sampler = Call("shader_get_sampler_index", {Num(0), Str("tex")});
    EXPECT_EQ(sampler.real, 1);
    // Builtin slots hold an index, or -1 when the shader lacks the name. lk_Matrices is the third
    // vertex variable, so 2; lk_FogStart is the third pixel one, so 3 + 2 = 5.
    EXPECT_EQ(s.builtins[LK_BASE_TEXTURE], 0);
    EXPECT_EQ(s.builtins[LK_MATRICES], 2);
    EXPECT_EQ(s.builtins[LK_FOG_START], 5);
    EXPECT_EQ(s.builtins[LK_ALPHA_REF_VALUE], -1);
    // A name far longer than the scratch buffer is looked up without overflow.
    const std::string longName(5000, 'x');
    EXPECT_EQ(Shader_GetUniformIndex(&s, longName.c_str()), -1);
    EXPECT_EQ(Shader_GetSamplerIndex(&s, longName.c_str()), -1);
    RValue compiled = Call("shader_is_compiled", {Num(0)});
    EXPECT_EQ(compiled.real, 1);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(ShaderTest, HostileBlobsAreRefusedAndOverlongVariablesDropped) {
    struct Case {
        const char* what;
        size_t at;  // word offset in the vertex blob to overwrite
        uint32_t value;
    };
    // Each value is meant to defeat a check done in 32 bits or left out. For the variable count,
    // 0x40000000 entries of 32 bytes are 2^35 bytes, which is 0 in 32 bits and would seem to fit.
    // The last case overwrites the word at 52, the name offset of the first buffer entry.
    const Case cases[] = {
        {"variable count far past the blob", 8, 0x40000000},
        {"constant buffer table offset past the end", 28, 0xFFFFFFF0},
        {"bytecode size wraps", 24, 0xFFFFFFFF},
        {"bytecode offset past the end", 48, 0x7FFFFFFF},
        {"input count with no table", 20, 3},
        {"a constant buffer name past the end", 52, 0x7FFFFF00},  // the first table follows the header
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> vertex = MakeBlob(VertexSpec());
        // Without this the count of 3 would meet the valid table offset MakeBlob stored at 44, and
        // the case would test something else.
        if (c.at == 20) Put(vertex, 44, 0);  // the table offset goes with the count
        Put(vertex, c.at, c.value);
        Shader_FreeAll();
        ASSERT_TRUE(Load({{"bad", 0, vertex, MakeBlob(PixelSpec())}})) << c.what;
        // The load as a whole succeeds; only this shader is left without a program, with an error
        // naming the stage that failed.
        const CShader& s = *g_Shaders.table[0];
        EXPECT_EQ(s.program, -1) << c.what;
        EXPECT_EQ(s.error, "Vertex shader not compatible with this device") << c.what;
        EXPECT_TRUE(g_Shaders.programs.empty());
    }
    // A variable reaching past its constant buffer is dropped, the rest kept.
    BlobSpec v = VertexSpec();
    // 40 + 16 = 56, past the 48 bytes of Globals. It is added last, so u_arr keeps index 1 once it
    // is dropped.
    v.variables.push_back({"u_past", 0, 40, 16, 3, 4, 1, 0});
    Shader_FreeAll();
    DebugOutput_ClearCapture();
    ASSERT_TRUE(Load({{"past", 0, MakeBlob(v), MakeBlob(PixelSpec())}}));
    ASSERT_EQ(g_Shaders.table[0]->program, 0);
    EXPECT_EQ(Shader_GetUniformIndex(g_Shaders.table[0].get(), "u_past"), -1);
    EXPECT_EQ(Shader_GetUniformIndex(g_Shaders.table[0].get(), "u_arr"), 1);
    EXPECT_NE(Output().find("u_past reaches past its constant buffer"), std::string::npos);
}

TEST_F(ShaderTest, ShdrTablesThatDoNotFitRefuseTheLoad) {
    image = MakeImage({{"a", 0, MakeBlob(VertexSpec()), MakeBlob(PixelSpec())}});
    GameImage_Set(image.bytes.data(), image.bytes.size());
    // The body is 8 bytes here, while 1000 entry offsets would need 4 + 4000.
    Put(image.bytes, image.body, 1000);  // count beyond the chunk
    EXPECT_FALSE(Shader_LoadAll(image.bytes.data() + image.body, image.length, image.bytes.data()));
    EXPECT_TRUE(GameData_Refused());
    // The refusal stays set until cleared, so without this the second check below would pass on
    // the first one's result.
    GameData_ClearRefusal();
    Put(image.bytes, image.body, 1);
    // The entry starts inside the image but has only 8 of its 44 bytes there, so checking the
    // start alone would not catch it.
    Put(image.bytes, image.body + 4, uint32_t(image.bytes.size()) - 8);  // entry past the image
    EXPECT_FALSE(Shader_LoadAll(image.bytes.data() + image.body, image.length, image.bytes.data()));
    EXPECT_TRUE(GameData_Refused());
}

TEST_F(ShaderTest, ACompilerMessageBecomesTheErrorTextAndShaderSetRaisesIt) {
    const char message[] = "shader.vsh(3): error X3004: undeclared identifier 'q'";
    // The blob is the message text itself, with its NUL, in place of a header and tables. The
    // second shader has no blobs at all and gets the general text instead.
    std::vector<uint8_t> vertex(message, message + sizeof message);
    ASSERT_TRUE(Load({{"broken", 0, vertex, {}}, {"none", 0, {}, {}}}));
    EXPECT_EQ(g_Shaders.table[0]->error, message);
    RValue compiled = Call("shader_is_compiled", {Num(0)});
    EXPECT_EQ(compiled.real, 0);
    EXPECT_EQ(g_Shaders.table[1]->error, "Invalid shader");
    Call("shader_set", {Num(0)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], message);
    // Setters do nothing without a program.
    EXPECT_FALSE(Shader_SetUniformFloats(0, 1, std::vector<float>{1, 0, 0, 0}.data()));
    g_raised.clear();
    // Only shaders 0 and 1 exist, so 7 fails on the handle before any stored error text comes into
    // play.
    Call("shader_set", {Num(7)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Illegal shader handle");
}

TEST_F(ShaderTest, ShortVectorArraysPackIntoRegisters) {
    LoadStandard();
    Call("shader_set", {Num(0)});
    // Each float3 element starts a new 16-byte register, so the fourth number given lands at float
    // 4, not 3: 1 to 6 are stored as 1, 2, 3, 0, 4, 5, 6. A short last element is filled only as
    // far as the numbers go. With seven numbers the first six are stored and the error is raised
    // as well.
    const int32_t arr = Uniform("u_arr");
    struct Case {
        std::vector<double> values;
        bool viaFloats;               // shader_set_uniform_f instead of the array setter
        std::vector<float> expected;  // 7 floats of registers 0 and 1 (12 bytes in 1)
        bool tooLarge;
    };
    const Case cases[] = {
        {{1, 2, 3}, true, {1, 2, 3, 0, 0, 0, 0}, false},
        {{1, 2, 3, 4, 5, 6}, false, {1, 2, 3, 0, 4, 5, 6}, false},
        {{1, 2, 3, 4, 5}, false, {1, 2, 3, 0, 4, 5, 0}, false},
        {{1, 2, 3, 4, 5, 6, 7}, false, {1, 2, 3, 0, 4, 5, 6}, true},
    };
    for (const Case& c : cases) {
        // Clears registers 1 and 2 of Globals, bytes 16 to 47, so that numbers left by the
        // previous case cannot satisfy this one.
        std::memset(g_Shaders.programs[0]->buffers[0].data.data() + 16, 0, 32);
        g_raised.clear();
        if (c.viaFloats) {
            std::vector<RValue> args = {Num(arr)};
            for (double d : c.values) args.push_back(Num(d));
            Call("shader_set_uniform_f", args);
        } else {
            Call("shader_set_uniform_f_array", {Num(arr), Array(c.values)});
        }
        EXPECT_EQ(Floats(0, 16, 7), c.expected) << c.values.size();
        EXPECT_EQ(g_raised.size(), c.tooLarge ? 1u : 0u);
        if (c.tooLarge) {
            EXPECT_EQ(g_raised[0], "shader_set_uniform_f_array: Array too large for shader");
        }
        // Nothing beyond the uniform's 28 bytes.
        EXPECT_EQ(Floats(0, 44, 1)[0], 0.0f);
    }
    // Seven numbers to shader_set_uniform_f: the first four.
    Call("shader_set_uniform_f", {Num(0), Num(9), Num(8), Num(7), Num(6), Num(5), Num(4), Num(3)});
    // _u_colour is a float4, so 5, 4 and 3 are ignored.
    EXPECT_EQ(Floats(0, 0, 4), (std::vector<float>{9, 8, 7, 6}));
    EXPECT_TRUE(g_Shaders.programs[0]->buffers[0].changed);
}

TEST_F(ShaderTest, KindOneShadersStoreSquareMatricesTransposed) {
    // Counting up from 1 makes each place recognisable: for u_mat, float 1 must be 2 with kind 0
    // and m[4] = 5 with kind 1.
    std::vector<double> m(16), m3(9);
    for (int i = 0; i < 16; ++i) m[size_t(i)] = i + 1;
    for (int i = 0; i < 9; ++i) m3[size_t(i)] = i + 1;
    for (const uint32_t kind : {0u, 1u}) {
        // Frees the previous kind's program, so programs[0] is the new one and its buffers start
        // again from zero.
        Shader_FreeAll();
        LoadStandard(kind);
        Call("shader_set", {Num(0)});
        Call("shader_set_uniform_matrix_array", {Num(Uniform("u_mat")), Array(m)});
        const std::vector<float> got = Floats(2, 0, 16);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(got[size_t(r * 4 + c)], float(kind == 1 ? m[size_t(c * 4 + r)] : m[size_t(r * 4 + c)]));
        Call("shader_set_uniform_f_array", {Num(Uniform("u_mat3")), Array(m3)});
        const std::vector<float> got3 = Floats(2, 64, 11);
        // Kind 1 gives each group of three its own register, 11 floats in all. Kind 0 copies the
        // nine numbers straight through without padding, which leaves the last two floats at 0.
        const std::vector<float> expected3 = kind == 1 ? std::vector<float>{1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9}
                                                       : std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0};
        EXPECT_EQ(got3, expected3);
        // The next uniform in the buffer (lk_FogStart at 108) is untouched by either.
        EXPECT_EQ(Floats(2, 108, 1)[0], 0.0f);
    }
    EXPECT_TRUE(g_raised.empty());
    // A 4x4 matrix needs 16 numbers; 15 raise an error.
    Call("shader_set_uniform_matrix_array", {Num(Uniform("u_mat")), Array(std::vector<double>(15, 1))});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Illegal array count");
}

TEST_F(ShaderTest, ApplyRunsOnlyOnARealChangeAndFillsTheBuiltinUniforms) {
    LoadStandard();
    // Set before shader_set, because the fog start is copied into lk_FogStart when the shader is
    // applied.
    g_RenderStateManager.SetRenderState(RS_FOGSTART, 0x40A00000u);  // 5.0f
    Call("shader_set", {Num(0)});
    EXPECT_EQ(Floats(2, 108, 1)[0], 5.0f);
    EXPECT_EQ(g_Batch.baseStage, 0);  // lk_BaseTexture's register
    // The same shader again: not applied (the new fog start is not taken).
    g_RenderStateManager.SetRenderState(RS_FOGSTART, 0x41200000u);  // 10.0f
    Call("shader_set", {Num(0)});
    EXPECT_EQ(Floats(2, 108, 1)[0], 5.0f);
    // Clears the current shader, so the next shader_set of the same one counts as a change and
    // picks up 10.
    Call("shader_reset", {Num(0)});
    EXPECT_EQ(g_Shaders.current, nullptr);
    Call("shader_set", {Num(0)});
    EXPECT_EQ(Floats(2, 108, 1)[0], 10.0f);
    RValue current = Call("shader_current", {});
    EXPECT_EQ(RValue_GetKind(&current), VALUE_REF);
    EXPECT_EQ(Ref_Index(&current), 0);
    // The five matrices reach lk_Matrices when the world matrix changes.
    Matrix world = Matrix_Identity();
    world.m[12] = 42;
    // Updates the uniform at once, with no further shader_set. The world matrix is the third of
    // the five, so m[12] is at 2 * 64 + 12 * 4 = 176; the combined matrix is the fifth, at 256.
    Graphics_SetMatrix(MATRIX_WORLD, world);
    EXPECT_EQ(Floats(1, 2 * 64 + 12 * 4, 1)[0], 42.0f);
    const std::vector<float> wvp = Floats(1, 4 * 64, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(wvp[size_t(i)], g_Matrices[MATRIX_WORLD_VIEW_PROJECTION].m[i]);
}

TEST_F(ShaderTest, DrawsUseTheProgramsLayoutAndUploadedBuffers) {
    LoadStandard();
    Call("shader_set", {Num(0)});
    Call("shader_set_uniform_f", {Num(0), Num(0.25), Num(0.5), Num(0.75), Num(1)});
    Draw_Rectangle(0, 0, 10, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    const NullDrawRecord& d = dev->draws[0];
    // One layout element per shader input, in the shader's order, with offsets taken from the
    // vertex format: u and v fill 0 to 7, the colour 8 to 11, and the position starts at 12.
    ASSERT_EQ(d.layout.size(), 2u);
    EXPECT_EQ(d.layout[0].usage, VERTEX_USAGE_POSITION);
    EXPECT_EQ(d.layout[0].dxgiFormat, DXGI_FORMAT_CODE_R32G32B32_FLOAT);
    // Rectangles are drawn with u, v, colour, x, y, z vertices.
    ASSERT_EQ(d.call.format, VERTEX_FORMAT_UVCXYZ);
    EXPECT_EQ(d.layout[0].offset, 12u);
    EXPECT_EQ(d.layout[1].usage, VERTEX_USAGE_COLOR);
    EXPECT_EQ(d.layout[1].offset, 8u);
    ASSERT_EQ(d.programBuffers.size(), 3u);
    float colour[4];
    std::memcpy(colour, d.programBuffers[0].data(), 16);
    EXPECT_EQ(colour[2], 0.75f);
    // Setters raise this flag and the draw's upload lowers it.
    EXPECT_FALSE(g_Shaders.programs[0]->buffers[0].changed);
    // The layout is cached: a second draw makes none.
    const int32_t layouts = dev->layoutsLive;
    Draw_Rectangle(0, 0, 5, 5, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    Graphics_FlushBatch();
    EXPECT_EQ(dev->layoutsLive, layouts);

    // A device reset keeps the values and uploads them again.
    ShaderProgram_ReleaseAll();
    // The device objects are gone, but the programs and their buffer bytes remain. Restoring marks
    // the buffers as changed, which is what makes the next draw send the old values to the new
    // device objects.
    EXPECT_EQ(dev->shadersLive, 0);
    ShaderProgram_RestoreAll();
    EXPECT_TRUE(g_Shaders.programs[0]->buffers[0].changed);
    Draw_Rectangle(0, 0, 5, 5, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 3u);
    std::memcpy(colour, dev->draws[2].programBuffers[0].data(), 16);
    EXPECT_EQ(colour[0], 0.25f);
}

TEST_F(ShaderTest, AFormatTheShaderCannotReadIsNotDrawn) {
    BlobSpec v = VertexSpec();
    // The program itself loads; the mismatch shows only at the draw, where the rectangle's
    // vertices have no normal to give.
    v.inputs = {{"NORMAL", 0}};
    ASSERT_TRUE(Load({{"normals", 0, MakeBlob(v), MakeBlob(PixelSpec())}}));
    Call("shader_set", {Num(0)});
    DebugOutput_ClearCapture();
    Draw_Rectangle(0, 0, 10, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    Graphics_FlushBatch();
    EXPECT_TRUE(dev->draws.empty());
    EXPECT_NE(Output().find("Could not generate input layout"), std::string::npos);
    EXPECT_NE(Output().find("Draw failed due to invalid input layout"), std::string::npos);
    // Back to the built-in shaders: drawn again.
    Call("shader_reset", {Num(0)});
    Draw_Rectangle(0, 0, 10, 10, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    Graphics_FlushBatch();
    // One draw in total: the refused one was never recorded, and the failure does not carry over
    // to the built-in shaders.
    EXPECT_EQ(dev->draws.size(), 1u);
}

TEST_F(ShaderTest, BufferUniformsCheckTheirRangeInSixtyFourBits) {
    LoadStandard();
    Call("shader_set", {Num(0)});
    const int32_t buffer = Buffer_Create(16, 0, 1);
    ASSERT_GE(buffer, 0);
    const float values[4] = {4, 3, 2, 1};
    std::memcpy(Buffer_Get(buffer)->m_data, values, 16);
    struct Case {
        double offset, count;
        const char* message;
    };
    // The buffer holds 16 bytes, exactly four floats, so {0, 4} just fits and {4, 4} runs past the
    // end. A count of 0 is refused too. In the last case 4 * 1073741824 is 2^32, which is 0 in 32
    // bits and would look like an empty read inside the buffer.
    const Case cases[] = {
        {0, 4, nullptr},
        {4, 4, "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {-1, 1, "Illegal Buffer Offset -1"},
        {0, 0, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        // 4 x count wraps in 32 bits to a small number.
        {4, 1073741824.0, "Illegal Buffer Count 1073741824. Trying to read outside of the buffer."},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        Call("shader_set_uniform_f_buffer",
             {Num(0), RValue_MakeRef(REFTAG_BUFFER, buffer), Num(c.offset), Num(c.count)});
        if (!c.message) {
            EXPECT_TRUE(g_raised.empty());
            EXPECT_EQ(Floats(0, 0, 4), (std::vector<float>{4, 3, 2, 1}));
        } else {
            ASSERT_EQ(g_raised.size(), 1u) << c.offset << " " << c.count;
            EXPECT_EQ(g_raised[0], c.message);
        }
    }
    g_raised.clear();
    // No buffer 77 was created, so the index is refused.
    Call("shader_set_uniform_f_buffer", {Num(0), RValue_MakeRef(REFTAG_BUFFER, 77), Num(0), Num(1)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "Illegal Buffer Index 77");
}

TEST_F(ShaderTest, TextureStagesOutsideTheRangeOrBadValuesBindNothing) {
    LoadStandard();
    // Stage 1 is watched throughout: the calls for stages 9 and -1 must leave its texture as it
    // was.
    CTexture* before = dev->BoundTexture(1);
    Call("texture_set_stage", {Num(9), Num(0)});
    Call("texture_set_stage", {Num(-1), Num(0)});
    EXPECT_EQ(dev->BoundTexture(1), before);
    // Another negative number is no texture (never read as an entry).
    Call("texture_set_stage", {Num(1), Num(-12345)});
    RValue w = Call("texture_get_texel_width", {Num(-12345)});
    EXPECT_EQ(w.real, 1);
    Call("texture_set_stage", {Num(1), RValue_MakeRef(REFTAG_SHADER, 0)});
    // The count of one also shows that the earlier calls, with bad stages and a negative texture,
    // raised nothing. Only the reference of the wrong kind is an error.
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
}

}  // namespace
