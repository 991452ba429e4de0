// Built-in shaders. Constant buffers (row-major matrices, a point times a
// matrix reads register n of the matrix as its row n):
//   vertex b0: worldmat [0..3], worldviewmat [4..7], worldviewprojmat [8..11]
//   vertex b1: lightingenable, fogenable, fogstart, rcpfogrange
//   vertex b2: ambientcol [0], 8 directional lights [1..16], 8 point lights
//              [17..32]; each light is {posdir.xyz, range} {diffusecol}
//   pixel b0:  fogenable, fogcol.rgb [0]; alphatestenable, alpharef [1]
// Vertex inputs by internal format: 16 position, colour; 24 position,
// colour, texture coordinates; 36 position, normal, colour, coordinates.
#include "BuiltinShaderPrograms.h"

#include "ShaderBytecode.h"

namespace shaderbc {

namespace {

// `used` lists the components the shader really reads; it may be narrower than `mask`, down to 0
// for an element that is only there to match the vertex layout.
SignatureElement In(const char* semantic, uint32_t reg, uint8_t mask, uint8_t used) {
    SignatureElement e;
    e.semantic = semantic;
    e.reg = reg;
    e.mask = mask;
    e.rwMask = used;
    return e;
}

SignatureElement Out(const char* semantic, uint32_t index, uint32_t reg, uint8_t mask,
                     uint32_t systemValue = SV_UNDEFINED) {
    // On an output, rwMask marks components that are never written, so 0 says that the whole mask
    // is written. PixelInputs has to replace it, because on an input the same field means
    // components read.
    SignatureElement e;
    e.semantic = semantic;
    e.semanticIndex = index;
    e.reg = reg;
    e.mask = mask;
    e.rwMask = 0;
    e.systemValue = systemValue;
    return e;
}

// Vertex outputs: position, colour, then texture coordinates and fog.
std::vector<SignatureElement> VertexOutputs(bool textured) {
    std::vector<SignatureElement> out = {Out("SV_Position", 0, 0, 0xF, SV_POSITION), Out("COLOR", 0, 1, 0xF)};
    if (textured) {
        out.push_back(Out("TEXCOORD", 0, 2, 0x3));
        out.push_back(Out("TEXCOORD", 1, 3, 0x1));
    } else {
        // Without coordinates the fog factor moves down to register 2 but stays TEXCOORD1, so the
        // semantic means fog in both layouts.
        out.push_back(Out("TEXCOORD", 1, 2, 0x1));
    }
    return out;
}

// The pixel shader reads what the vertex shader wrote, register for register.
std::vector<SignatureElement> PixelInputs(bool textured) {
    std::vector<SignatureElement> in = VertexOutputs(textured);
    // The pixel shaders never declare v0, so the position is listed with no component read; the
    // other elements count as fully read.
    for (SignatureElement& e : in) e.rwMask = e.systemValue == SV_POSITION ? 0 : e.mask;
    return in;
}

std::vector<SignatureElement> PixelOutputs() { return {Out("SV_Target", 0, 0, 0xF, SV_TARGET)}; }

// clip = (x, y, z, 1) x worldviewprojmat
void WritePosition(ProgramWriter& w, uint32_t pos) {
    // The position's w is taken as 1, so row 11 is added without a multiply. For the point (1, 2,
    // 3), r0 becomes 1 x c8 + 2 x c9 + 3 x c10, and the output adds c11. Overwrites all of r0.
    w.Op(OP_MUL, {R(0), V(pos).Swizzle("xxxx"), CB(0, 8)});
    w.Op(OP_MAD, {R(0), V(pos).Swizzle("yyyy"), CB(0, 9), R(0).Swizzle("xyzw")});
    w.Op(OP_MAD, {R(0), V(pos).Swizzle("zzzz"), CB(0, 10), R(0).Swizzle("xyzw")});
    w.Op(OP_ADD, {O(0), R(0).Swizzle("xyzw"), CB(0, 11)});
}

// fog = (((x, y, z, 1) x worldviewmat).z - fogstart) * rcpfogrange, 0 without fog
void WriteFog(ProgramWriter& w, uint32_t pos, uint32_t outReg, uint32_t temp) {
    // Only the z column of each worldviewmat row is read, as fog needs nothing but the depth. The
    // work stays in the x component of `temp`, which must hold nothing the caller still needs.
    const Operand t = R(temp).Mask("x");
    const Operand tx = R(temp).Select('x');
    w.Op(OP_MUL, {t, V(pos).Select('x'), CB(0, 4).Select('z')});
    w.Op(OP_MAD, {t, V(pos).Select('y'), CB(0, 5).Select('z'), tx});
    w.Op(OP_MAD, {t, V(pos).Select('z'), CB(0, 6).Select('z'), tx});
    w.Op(OP_ADD, {t, tx, CB(0, 7).Select('z')});
    // With a depth of 60, fogstart 10 and rcpfogrange 0.01 the factor is (60 - 10) x 0.01 = 0.5.
    // It may leave 0..1 here; the pixel shader clamps it after interpolation.
    w.Op(OP_ADD, {t, tx, -CB(1, 0).Select('z')});
    w.Op(OP_MUL, {t, tx, CB(1, 0).Select('w')});
    w.Op(OP_MOVC, {O(outReg).Mask("x"), CB(1, 0).Select('y'), tx, Imm(0.0f)});
}

void DeclareVertexCommon(ProgramWriter& w, bool lights) {
    w.DclGlobalFlagsRefactoringAllowed();
    // Twelve vectors hold three 4-row matrices; the light buffer's 33 are one ambient vector plus
    // 16 lights of two vectors. These sizes must cover the highest register that the shader bodies
    // read.
    w.DclConstantBuffer(0, 12);
    w.DclConstantBuffer(1, 1);
    if (lights) w.DclConstantBuffer(2, 33);
}

// Registers in the declarations, the instructions and the signatures must agree: fog is written to
// o2 here because VertexOutputs(false) puts it there.
std::vector<uint8_t> UntexturedVertex() {
    ProgramWriter w(Stage::Vertex);
    DeclareVertexCommon(w, false);
    w.DclInput(0, "xyz");
    w.DclInput(1, "xyzw");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    w.DclOutput(2, "x");
    // r0 is the position's scratch and r1 the fog's.
    w.DclTemps(2);
    WritePosition(w, 0);
    w.Op(OP_MOV, {O(1), V(1)});
    WriteFog(w, 0, 2, 1);
    w.Ret();
    return Shader_Build(w, {In("POSITION", 0, 0x7, 0x7), In("COLOR", 1, 0xF, 0xF)}, VertexOutputs(false));
}

std::vector<uint8_t> TexturedVertex() {
    ProgramWriter w(Stage::Vertex);
    DeclareVertexCommon(w, false);
    w.DclInput(0, "xyz");
    w.DclInput(1, "xyzw");
    w.DclInput(2, "xy");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    w.DclOutput(2, "xy");
    w.DclOutput(3, "x");
    w.DclTemps(2);
    WritePosition(w, 0);
    w.Op(OP_MOV, {O(1), V(1)});
    w.Op(OP_MOV, {O(2).Mask("xy"), V(2).Swizzle("xy")});
    // Coordinates take o2, so fog goes to o3, as in VertexOutputs(true).
    WriteFog(w, 0, 3, 1);
    w.Ret();
    return Shader_Build(w, {In("POSITION", 0, 0x7, 0x7), In("COLOR", 1, 0xF, 0xF), In("TEXCOORD", 2, 0x3, 0x3)},
                        VertexOutputs(true));
}

// Both shaders of this format share one input layout. The unlit one does not read the normal, so
// its used mask is 0, yet the element stays and colour and coordinates keep registers 2 and 3.
std::vector<SignatureElement> NormalFormatInputs(bool lit) {
    return {In("POSITION", 0, 0x7, 0x7), In("NORMAL", 1, 0x7, uint8_t(lit ? 0x7 : 0)), In("COLOR", 2, 0xF, 0xF),
            In("TEXCOORD", 3, 0x3, 0x3)};
}

std::vector<uint8_t> UnlitVertex() {
    ProgramWriter w(Stage::Vertex);
    DeclareVertexCommon(w, false);
    w.DclInput(0, "xyz");
    // v1, the normal, is left undeclared because nothing reads it.
    w.DclInput(2, "xyzw");
    w.DclInput(3, "xy");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    w.DclOutput(2, "xy");
    w.DclOutput(3, "x");
    w.DclTemps(2);
    WritePosition(w, 0);
    w.Op(OP_MOV, {O(1), V(2)});
    w.Op(OP_MOV, {O(2).Mask("xy"), V(3).Swizzle("xy")});
    WriteFog(w, 0, 3, 1);
    w.Ret();
    return Shader_Build(w, NormalFormatInputs(false), VertexOutputs(true));
}

// Lit colour: n = normalize(normal x worldmat3x3), p = position x worldmat;
// sum of the directional lights' max(dot(-n, dir), 0) x colour and the point
// lights' (inside range) max(dot(-n, (p - pos) / distance), 0) x colour;
// rgb = min(sum x vertex rgb + ambient, 1) when lighting is on.
std::vector<uint8_t> LitVertex() {
    ProgramWriter w(Stage::Vertex);
    DeclareVertexCommon(w, true);
    w.DclInput(0, "xyz");
    w.DclInput(1, "xyz");
    w.DclInput(2, "xyzw");
    w.DclInput(3, "xy");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    w.DclOutput(2, "xy");
    w.DclOutput(3, "x");
    // r0 position scratch, r1 normal, r2 world position, r3 light sum, r4 per-light scratch, r5
    // range test.
    w.DclTemps(6);
    WritePosition(w, 0);
    w.Op(OP_MOV, {O(2).Mask("xy"), V(3).Swizzle("xy")});
    // r4 serves as fog scratch here, before the light loops need it.
    WriteFog(w, 0, 3, 4);

    const Operand n = R(1).Swizzle("xyz");
    // Rows 0 to 2 only: the translation in row 3 must not move a direction.
    w.Op(OP_MUL, {R(1).Mask("xyz"), V(1).Swizzle("xxx"), CB(0, 0).Swizzle("xyz")});
    w.Op(OP_MAD, {R(1).Mask("xyz"), V(1).Swizzle("yyy"), CB(0, 1).Swizzle("xyz"), n});
    w.Op(OP_MAD, {R(1).Mask("xyz"), V(1).Swizzle("zzz"), CB(0, 2).Swizzle("xyz"), n});
    // The w component holds the squared length, then its reciprocal root, so xyz survives until
    // the final multiply. A normal (0, 3, 4) gives 25, then 0.2, then (0, 0.6, 0.8).
    w.Op(OP_DP3, {R(1).Mask("w"), n, n});
    w.Op(OP_RSQ, {R(1).Mask("w"), R(1).Select('w')});
    w.Op(OP_MUL, {R(1).Mask("xyz"), n, R(1).Swizzle("www")});

    const Operand p = R(2).Swizzle("xyz");
    w.Op(OP_MUL, {R(2).Mask("xyz"), V(0).Swizzle("xxx"), CB(0, 0).Swizzle("xyz")});
    w.Op(OP_MAD, {R(2).Mask("xyz"), V(0).Swizzle("yyy"), CB(0, 1).Swizzle("xyz"), p});
    w.Op(OP_MAD, {R(2).Mask("xyz"), V(0).Swizzle("zzz"), CB(0, 2).Swizzle("xyz"), p});
    // Unlike the normal, the position takes the translation row too. The point lights below
    // compare against this world position.
    w.Op(OP_ADD, {R(2).Mask("xyz"), p, CB(0, 3).Swizzle("xyz")});

    const Operand sum = R(3).Swizzle("xyz");
    w.Op(OP_MOV, {R(3).Mask("xyz"), Imm(0.0f, 0.0f, 0.0f, 0.0f)});
    for (uint32_t i = 0; i < 8; ++i) {
        // Light i has its direction in register 1 + 2i and its colour in 2 + 2i, so i = 7 ends at
        // 16. The normal is negated because the direction points from the light to the surface.
        w.Op(OP_DP3, {R(4).Mask("x"), -n, CB(2, 1 + 2 * i).Swizzle("xyz")});
        // A surface facing away gives a negative dot product, which would otherwise subtract light
        // from the sum.
        w.Op(OP_MAX, {R(4).Mask("x"), R(4).Select('x'), Imm(0.0f)});
        w.Op(OP_MAD, {R(3).Mask("xyz"), R(4).Swizzle("xxx"), CB(2, 2 + 2 * i).Swizzle("xyz"), sum});
    }
    for (uint32_t i = 0; i < 8; ++i) {
        // Point lights follow the directional ones: i = 0 reads registers 17 and 18, i = 7 reads
        // 31 and 32.
        const uint32_t at = 17 + 2 * i;
        // The vector runs from the light to the vertex, matching the directional lights. Its
        // length goes to w, so that both the range test and the division can use it.
        w.Op(OP_ADD, {R(4).Mask("xyz"), p, -CB(2, at).Swizzle("xyz")});
        w.Op(OP_DP3, {R(4).Mask("w"), R(4).Swizzle("xyz"), R(4).Swizzle("xyz")});
        w.Op(OP_SQRT, {R(4).Mask("w"), R(4).Select('w')});
        // The comparison yields all ones or all zeros, kept in r5 because r4 is still in use. It
        // is strict, so a light with range 0 adds nothing.
        w.Op(OP_LT, {R(5).Mask("x"), R(4).Select('w'), CB(2, at).Select('w')});
        w.Op(OP_DIV, {R(4).Mask("xyz"), R(4).Swizzle("xyz"), R(4).Swizzle("www")});
        w.Op(OP_DP3, {R(4).Mask("x"), -n, R(4).Swizzle("xyz")});
        w.Op(OP_MAX, {R(4).Mask("x"), R(4).Select('x'), Imm(0.0f)});
        // Works on the float's bits: all ones keep the value and all zeros turn it into 0.0. There
        // is no falloff, so a light counts in full anywhere inside its range.
        w.Op(OP_AND, {R(4).Mask("x"), R(4).Select('x'), R(5).Select('x')});
        w.Op(OP_MAD, {R(3).Mask("xyz"), R(4).Swizzle("xxx"), CB(2, at + 1).Swizzle("xyz"), sum});
    }
    // Ambient is added after the multiply, so the vertex colour does not tint it. A sum of 0.5,
    // vertex 0.8 and ambient 0.1 give 0.5.
    w.Op(OP_MAD, {R(3).Mask("xyz"), sum, V(2).Swizzle("xyz"), CB(2, 0).Swizzle("xyz")});
    w.Op(OP_MIN, {R(3).Mask("xyz"), sum, Imm(1.0f, 1.0f, 1.0f, 1.0f)});
    // With lighting off the vertex rgb passes through and the computed sum is dropped. Alpha comes
    // from the vertex in both cases.
    w.Op(OP_MOVC, {O(1).Mask("xyz"), CB(1, 0).Swizzle("xxx"), sum, V(2).Swizzle("xyz")});
    w.Op(OP_MOV, {O(1).Mask("w"), V(2).Select('w')});
    w.Ret();
    return Shader_Build(w, NormalFormatInputs(true), VertexOutputs(true));
}

// Alpha test (discard when enabled and alpha <= alpharef), then fog.
void WriteAlphaTestAndFog(ProgramWriter& w, uint32_t colour, uint32_t fogReg, bool fromInput) {
    // The colour is either an interpolated input or a temp already computed by the caller. A temp
    // must not be r1 or r2, which are overwritten below while the colour is still read.
    const Operand c = fromInput ? V(colour) : R(colour);
    // Tests alpharef >= alpha, so an alpha equal to the reference is discarded as well. The result
    // is all ones or zeros, and the AND with alphatestenable leaves it nonzero only when the test
    // is on.
    w.Op(OP_GE, {R(1).Mask("x"), CB(0, 1).Select('y'), c.Select('w')});
    w.Op(OP_AND, {R(1).Mask("x"), R(1).Select('x'), CB(0, 1).Select('x')});
    w.DiscardNonZero(R(1).Select('x'));
    // Clamped here, per pixel, since the vertex shader passes the factor on unclamped.
    w.OpSat(OP_MOV, {R(1).Mask("y"), V(fogReg).Select('x')});
    // Linear blend c + (fogcol - c) x factor: a colour of 0.2, fog 1.0 and factor 0.25 give 0.4.
    // Alpha is left out of it.
    w.Op(OP_ADD, {R(2).Mask("xyz"), -c.Swizzle("xyz"), CB(0, 0).Swizzle("yzw")});
    w.Op(OP_MAD, {R(2).Mask("xyz"), R(2).Swizzle("xyz"), R(1).Swizzle("yyy"), c.Swizzle("xyz")});
    w.Op(OP_MOVC, {O(0).Mask("xyz"), CB(0, 0).Swizzle("xxx"), R(2).Swizzle("xyz"), c.Swizzle("xyz")});
    w.Op(OP_MOV, {O(0).Mask("w"), c.Select('w')});
}

std::vector<uint8_t> UntexturedPixel() {
    ProgramWriter w(Stage::Pixel);
    w.DclGlobalFlagsRefactoringAllowed();
    w.DclConstantBuffer(0, 2);
    w.DclInputPs(1, "xyzw", INTERP_LINEAR);
    w.DclInputPs(2, "x", INTERP_LINEAR);
    w.DclOutput(0, "xyzw");
    // r1 and r2 belong to the shared tail, so three temps are declared although r0 is not used
    // here.
    w.DclTemps(3);
    WriteAlphaTestAndFog(w, 1, 2, true);
    w.Ret();
    return Shader_Build(w, PixelInputs(false), PixelOutputs());
}

std::vector<uint8_t> TexturedPixel() {
    ProgramWriter w(Stage::Pixel);
    w.DclGlobalFlagsRefactoringAllowed();
    w.DclConstantBuffer(0, 2);
    w.DclSampler(0);
    w.DclTexture2DFloat(0);
    w.DclInputPs(1, "xyzw", INTERP_LINEAR);
    w.DclInputPs(2, "xy", INTERP_LINEAR);
    w.DclInputPs(3, "x", INTERP_LINEAR);
    w.DclOutput(0, "xyzw");
    w.DclTemps(3);
    w.Op(OP_SAMPLE, {R(0), V(2).Swizzle("xyxx"), T(0), S(0)});
    // The image is modulated by the vertex colour first, so the alpha test and the fog see the
    // product.
    w.Op(OP_MUL, {R(0), R(0).Swizzle("xyzw"), V(1)});
    WriteAlphaTestAndFog(w, 0, 3, false);
    w.Ret();
    return Shader_Build(w, PixelInputs(true), PixelOutputs());
}

}  // namespace

std::vector<NamedShader> BuiltinShaders_Write() {
    // Built once and returned under three names; unlit, lit and textured differ only in their
    // vertex shaders.
    const std::vector<uint8_t> textured = TexturedPixel();
    return {
        {"UnlitVertex", UnlitVertex()},         {"LitVertex", LitVertex()},  {"UntexturedVertex", UntexturedVertex()},
        {"TexturedVertex", TexturedVertex()},   {"UnlitPixel", textured},    {"LitPixel", textured},
        {"UntexturedPixel", UntexturedPixel()}, {"TexturedPixel", textured},
    };
}

}  // namespace shaderbc
