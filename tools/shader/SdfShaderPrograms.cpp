/*
 * Generates pixel shaders that turn a sampled distance into text coverage, and pairs each with a
 * common vertex shader. Frame opens a program and leaves the distance in r0.w; the helpers turn it
 * into coverage in r2, and Finish ends the program and describes its constants. The helpers share
 * fixed registers: r1 carries the pixel scale that Edge needs, and r5 is scratch. So PixelScale
 * must run before Edge, while Ramp needs only the sample.
 */
#include "SdfShaderPrograms.h"

#include "ShaderBytecode.h"

namespace shaderbc {

const char* const kSdfShaderNames[3] = {"__zb_sdf_shader", "__zb_sdf_effect_shader", "__zb_sdf_blur_shader"};
// SdfShader_Write compares against its own literals, so a changed name has to be changed there
// too.
const char* const kSdfShaderPrograms[3] = {"sdf", "sdf_effect", "sdf_blur"};

namespace {

constexpr Opcode OP_DERIV_RTX = Opcode(11);
constexpr Opcode OP_DERIV_RTY = Opcode(12);

// Pixel inputs: v1 colour, v2.xy coordinates; the glyph image on stage 0.
ProgramWriter Frame(uint32_t vectors, uint32_t temps) {
    ProgramWriter w(Stage::Pixel);
    w.DclGlobalFlagsRefactoringAllowed();
    w.DclConstantBuffer(0, vectors);
    w.DclSampler(0);
    w.DclTexture2DFloat(0);
    w.DclInputPs(1, "xyzw", INTERP_LINEAR);
    w.DclInputPs(2, "xy", INTERP_LINEAR);
    w.DclOutput(0, "xyzw");
    w.DclTemps(temps);
    // r0.w = the distance at the pixel.
    w.Op(OP_SAMPLE, {R(0), V(2).Swizzle("xyxx"), T(0), S(0)});
    return w;
}

// `bufferBytes` is 16 times the vector count given to Frame, for example 5 vectors and 80 bytes.
// The variables describe the same buffer by name, so their offsets must match the registers the
// body reads.
ShaderDeclStage Finish(ProgramWriter& w, uint32_t bufferBytes, std::vector<ShaderDeclVariable> variables) {
    w.Ret();
    ShaderDeclStage s;
    s.bytecode = Shader_Build(w, TestShader_Varyings(true), [] {
        SignatureElement e;
        e.semantic = "SV_Target";
        e.systemValue = SV_TARGET;
        e.rwMask = 0;
        return std::vector<SignatureElement>{e};
    }());
    s.buffers = {{"SDF", 0, bufferBytes}};
    s.variables = std::move(variables);
    s.samplers = {{"lk_BaseTexture", 0}};
    return s;
}

// r1.y = 1 / (2w), w half the distance one screen pixel spans: the screen
// derivatives of the coordinates times `distUV`.
void PixelScale(ProgramWriter& w, const Operand& distUV) {
    // The x derivatives go to r1.xy and the y derivatives to r1.zw; the second swizzle repeats x
    // so that x lands in z and y in w.
    w.Op(OP_DERIV_RTX, {R(1).Mask("xy"), V(2).Swizzle("xyxx")});
    w.Op(OP_DERIV_RTY, {R(1).Mask("zw"), V(2).Swizzle("xxxy")});
    // Adding the absolute values keeps opposite signs from cancelling.
    w.Op(OP_ADD, {R(1).Mask("xy"), R(1).Swizzle("xyxx").Abs(), R(1).Swizzle("zwzz").Abs()});
    w.Op(OP_MUL, {R(1).Mask("xy"), R(1).Swizzle("xyxx"), distUV});
    // Length of the scaled change: (0.01, 0.01) with a distUV of (3, 4) gives (0.03, 0.04), length
    // 0.05 and r1.y = 20. The floor of 1e-4 prevents a division by zero where the coordinates
    // stand still.
    w.Op(OP_DP2, {R(1).Mask("x"), R(1).Swizzle("xyxx"), R(1).Swizzle("xyxx")});
    w.Op(OP_SQRT, {R(1).Mask("x"), R(1).Select('x')});
    w.Op(OP_MAX, {R(1).Mask("x"), R(1).Select('x'), Imm(1e-4f)});
    w.Op(OP_DIV, {R(1).Mask("y"), Imm(1.0f), R(1).Select('x')});
}

// t = t * t * (3 - 2t) for the one component of `reg` named by `c`.
void Smooth(ProgramWriter& w, uint32_t reg, char c, uint32_t scratch) {
    const char mask[2] = {c, 0};
    const Operand t = R(reg).Select(c);
    // `scratch` must not be `reg`, because t is read again by both multiplies. For t = 0.25: 2.5,
    // then 0.625, then 0.15625.
    w.Op(OP_MAD, {R(scratch).Mask("x"), t, Imm(-2.0f), Imm(3.0f)});
    w.Op(OP_MUL, {R(scratch).Mask("x"), R(scratch).Select('x'), t});
    w.Op(OP_MUL, {R(reg).Mask(mask), R(scratch).Select('x'), t});
}

// R(reg).c = smooth coverage of distances above `threshold` over 2w.
void Edge(ProgramWriter& w, uint32_t reg, char c, const Operand& threshold) {
    const char mask[2] = {c, 0};
    // The added 0.5 centres the transition on the threshold. With r1.y = 20 and threshold 0.5,
    // distances 0.475, 0.5 and 0.525 give 0, 0.5 and 1.
    w.Op(OP_ADD, {R(reg).Mask(mask), R(0).Select('w'), -threshold});
    w.OpSat(OP_MAD, {R(reg).Mask(mask), R(reg).Select(c), R(1).Select('y'), Imm(0.5f)});
    Smooth(w, reg, c, 5);
}

// R(reg).c = smooth ramp from lo to hi.
void Ramp(ProgramWriter& w, uint32_t reg, char c, const Operand& lo, const Operand& hi) {
    const char mask[2] = {c, 0};
    w.Op(OP_ADD, {R(5).Mask("x"), hi, -lo});
    // Equal or reversed bounds would divide by zero or a negative width; the floor turns them into
    // a steep step at lo. For lo 0.2, hi 0.6 and distance 0.3 the ramp is 0.25 before smoothing.
    w.Op(OP_MAX, {R(5).Mask("x"), R(5).Select('x'), Imm(1e-5f)});
    w.Op(OP_ADD, {R(reg).Mask(mask), R(0).Select('w'), -lo});
    w.OpSat(OP_DIV, {R(reg).Mask(mask), R(reg).Select(c), R(5).Select('x')});
    Smooth(w, reg, c, 5);
}

ShaderDeclVariable Var(const char* name, uint32_t offset, uint32_t columns) {
    // Each is a single row of 4-byte components in buffer 0, so four columns take 16 bytes.
    return {name, 0, offset, columns * 4, 3, columns, 1, 0};
}

// cb0[0].xy lk_SDF_Dist_UV.
ShaderDeclStage Plain() {
    ProgramWriter w = Frame(1, 6);
    PixelScale(w, CB(0, 0).Swizzle("xyxx"));
    Edge(w, 2, 'x', Imm(0.5f));
    w.Op(OP_MOV, {O(0).Mask("xyz"), V(1).Swizzle("xyzz")});
    w.Op(OP_MUL, {O(0).Mask("w"), R(2).Select('x'), V(1).Select('w')});
    return Finish(w, 16, {Var("lk_SDF_Dist_UV", 0, 2)});
}

// cb0[0] = Dist_UV.xy, DrawGlow, DrawOutline; cb0[1] = Glow_MinMax.xy,
// Outline_Thresh, Core_Thresh; cb0[2] glow, cb0[3] outline, cb0[4] core colour.
ShaderDeclStage Effect() {
    ProgramWriter w = Frame(5, 6);
    PixelScale(w, CB(0, 0).Swizzle("xyxx"));
    // Coverages: r2.x core, r2.y outline, r2.z glow (each times its alpha).
    Edge(w, 2, 'x', CB(0, 1).Select('w'));
    Edge(w, 2, 'y', CB(0, 1).Select('z'));
    Ramp(w, 2, 'z', CB(0, 1).Select('x'), CB(0, 1).Select('y'));
    // Multiplying by the Draw switches removes a layer at 0 without a branch.
    w.Op(OP_MUL, {R(2).Mask("x"), R(2).Select('x'), CB(0, 4).Select('w')});
    w.Op(OP_MUL, {R(2).Mask("y"), R(2).Select('y'), CB(0, 3).Select('w')});
    w.Op(OP_MUL, {R(2).Mask("y"), R(2).Select('y'), CB(0, 0).Select('w')});
    w.Op(OP_MUL, {R(2).Mask("z"), R(2).Select('z'), CB(0, 2).Select('w')});
    w.Op(OP_MUL, {R(2).Mask("z"), R(2).Select('z'), CB(0, 0).Select('z')});
    // r3 = premultiplied glow, then the outline over it, then the core.
    w.Op(OP_MUL, {R(3).Mask("xyz"), CB(0, 2).Swizzle("xyzz"), R(2).Swizzle("zzzz")});
    w.Op(OP_MOV, {R(3).Mask("w"), R(2).Select('z')});
    // Each layer dims what lies below by one minus its own coverage before it is added. Glow 0.5
    // under outline 0.4 gives alpha 0.5 x 0.6 + 0.4 = 0.7.
    w.Op(OP_ADD, {R(4).Mask("x"), Imm(1.0f), -R(2).Select('y')});
    w.Op(OP_MUL, {R(3), R(3).Swizzle("xyzw"), R(4).Swizzle("xxxx")});
    w.Op(OP_MAD, {R(3).Mask("xyz"), CB(0, 3).Swizzle("xyzz"), R(2).Swizzle("yyyy"), R(3).Swizzle("xyzz")});
    w.Op(OP_ADD, {R(3).Mask("w"), R(3).Select('w'), R(2).Select('y')});
    w.Op(OP_ADD, {R(4).Mask("x"), Imm(1.0f), -R(2).Select('x')});
    w.Op(OP_MUL, {R(3), R(3).Swizzle("xyzw"), R(4).Swizzle("xxxx")});
    // The vertex rgb tints the core only; glow and outline keep their uniform colours.
    w.Op(OP_MUL, {R(4).Mask("xyz"), CB(0, 4).Swizzle("xyzz"), V(1).Swizzle("xyzz")});
    w.Op(OP_MAD, {R(3).Mask("xyz"), R(4).Swizzle("xyzz"), R(2).Swizzle("xxxx"), R(3).Swizzle("xyzz")});
    w.Op(OP_ADD, {R(3).Mask("w"), R(3).Select('w'), R(2).Select('x')});
    // Straight colour out; the vertex alpha scales the whole.
    w.Op(OP_MAX, {R(4).Mask("x"), R(3).Select('w'), Imm(1e-5f)});
    // r3 is premultiplied, so its rgb is divided by its alpha; the floor in r4.x covers pixels
    // that no layer reaches.
    w.Op(OP_DIV, {O(0).Mask("xyz"), R(3).Swizzle("xyzz"), R(4).Swizzle("xxxx")});
    w.Op(OP_MUL, {O(0).Mask("w"), R(3).Select('w'), V(1).Select('w')});
    return Finish(
        w, 80,
        {Var("lk_SDF_Dist_UV", 0, 2), Var("lk_SDF_DrawGlow", 8, 1), Var("lk_SDF_DrawOutline", 12, 1),
         Var("lk_SDF_Glow_MinMax", 16, 2), Var("lk_SDF_Outline_Thresh", 24, 1), Var("lk_SDF_Core_Thresh", 28, 1),
         Var("lk_SDF_Glow_Col", 32, 4), Var("lk_SDF_Outline_Col", 48, 4), Var("lk_SDF_Core_Col", 64, 4)});
}

// cb0[0].xy lk_SDF_Blur_MinMax, cb0[1] lk_SDF_Blur_Col.
ShaderDeclStage Blur() {
    ProgramWriter w = Frame(2, 6);
    // The bounds come from uniforms, so no screen derivatives are needed here.
    Ramp(w, 2, 'x', CB(0, 0).Select('x'), CB(0, 0).Select('y'));
    w.Op(OP_MOV, {O(0).Mask("xyz"), CB(0, 1).Swizzle("xyzz")});
    w.Op(OP_MUL, {R(2).Mask("x"), R(2).Select('x'), CB(0, 1).Select('w')});
    w.Op(OP_MUL, {O(0).Mask("w"), R(2).Select('x'), V(1).Select('w')});
    return Finish(w, 32, {Var("lk_SDF_Blur_MinMax", 0, 2), Var("lk_SDF_Blur_Col", 16, 4)});
}

}  // namespace

bool SdfShader_Write(const std::string& name, TestShaderProgram* out) {
    if (name == "sdf") out->pixel = Plain();
    else if (name == "sdf_effect") out->pixel = Effect();
    else if (name == "sdf_blur") out->pixel = Blur();
    else return false;
    // Reached for known names only; an unknown one returns with `out` unchanged.
    out->vertex = TestShader_Vertex();
    return true;
}

}  // namespace shaderbc
