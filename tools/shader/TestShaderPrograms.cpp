/*
 * Assembles small vertex and pixel programs instruction by instruction and pairs each container
 * with a hand-written description of its constants, samplers and inputs. A pixel stage begins with
 * the declarations from PixelFrame, gains its instructions, is closed and packed by Pixel, and
 * then has its description filled in by the caller. The description is not derived from the
 * instructions, so a change to a register, size or slot must be made in both. Vertex outputs, the
 * varying signature and the pixel inputs also have to agree on registers 1 and 2.
 */
#include "TestShaderPrograms.h"

#include "ShaderBytecode.h"

namespace shaderbc {

namespace {

// The semantic index stays 0 and the component type float, the defaults of SignatureElement.
SignatureElement Element(const char* semantic, uint32_t reg, uint8_t mask, uint8_t rw, uint32_t sv = SV_UNDEFINED) {
    SignatureElement e;
    e.semantic = semantic;
    e.reg = reg;
    e.mask = mask;
    e.rwMask = rw;
    e.systemValue = sv;
    return e;
}

// Registers and masks repeat the DclInput calls in Vertex: 0x7 is xyz, 0xF is xyzw and 0x3 is xy.
std::vector<SignatureElement> VertexInputs() {
    return {Element("POSITION", 0, 0x7, 0x7), Element("COLOR", 1, 0xF, 0xF), Element("TEXCOORD", 2, 0x3, 0x3)};
}
// Vertex outputs (nothing left unwritten) and the pixel inputs that read them.
std::vector<SignatureElement> Varyings(bool pixel) {
    // The last mask changes meaning with the direction: 0 on an output says no component is left
    // unwritten, while on a pixel input it lists the components read. Position has 0 both ways
    // because PixelFrame declares no input for register 0.
    return {Element("SV_Position", 0, 0xF, 0, SV_POSITION), Element("COLOR", 1, 0xF, pixel ? 0xF : 0),
            Element("TEXCOORD", 2, 0x3, pixel ? 0x3 : 0)};
}

// position x (u_mat when `transform`) x world-view-projection (lk_Matrices
// registers 16..19); colour and coordinates passed on.
ShaderDeclStage Vertex(bool transform) {
    ProgramWriter w(Stage::Vertex);
    w.DclGlobalFlagsRefactoringAllowed();
    // Five matrices of four registers make 20, so the fifth starts at register 4 x 4 = 16.
    w.DclConstantBuffer(0, 20);
    if (transform) w.DclConstantBuffer(1, 4);
    w.DclInput(0, "xyz");
    w.DclInput(1, "xyzw");
    w.DclInput(2, "xy");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    w.DclOutput(2, "xy");
    w.DclTemps(2);
    if (transform) {
        // Computes x * c0 + y * c1 + z * c2 + c3, accumulating in r1. The input has no w, so c3 is
        // added unscaled, as if w were 1.
        w.Op(OP_MUL, {R(1), V(0).Swizzle("xxxx"), CB(1, 0)});
        w.Op(OP_MAD, {R(1), V(0).Swizzle("yyyy"), CB(1, 1), R(1).Swizzle("xyzw")});
        w.Op(OP_MAD, {R(1), V(0).Swizzle("zzzz"), CB(1, 2), R(1).Swizzle("xyzw")});
        w.Op(OP_ADD, {R(1), R(1).Swizzle("xyzw"), CB(1, 3)});
        w.Op(OP_MUL, {R(0), R(1).Swizzle("xxxx"), CB(0, 16)});
        w.Op(OP_MAD, {R(0), R(1).Swizzle("yyyy"), CB(0, 17), R(0).Swizzle("xyzw")});
        w.Op(OP_MAD, {R(0), R(1).Swizzle("zzzz"), CB(0, 18), R(0).Swizzle("xyzw")});
        // Here w comes from the first product, so register 19 is scaled by it instead of simply
        // added.
        w.Op(OP_MAD, {O(0), R(1).Swizzle("wwww"), CB(0, 19), R(0).Swizzle("xyzw")});
    } else {
        w.Op(OP_MUL, {R(0), V(0).Swizzle("xxxx"), CB(0, 16)});
        w.Op(OP_MAD, {R(0), V(0).Swizzle("yyyy"), CB(0, 17), R(0).Swizzle("xyzw")});
        w.Op(OP_MAD, {R(0), V(0).Swizzle("zzzz"), CB(0, 18), R(0).Swizzle("xyzw")});
        w.Op(OP_ADD, {O(0), R(0).Swizzle("xyzw"), CB(0, 19)});
    }
    w.Op(OP_MOV, {O(1), V(1)});
    w.Op(OP_MOV, {O(2).Mask("xy"), V(2).Swizzle("xy")});
    w.Ret();
    ShaderDeclStage s;
    s.bytecode = Shader_Build(w, VertexInputs(), Varyings(false));
    s.buffers = {{"Matrices", 0, 320}};
    s.variables = {{"lk_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    if (transform) {
        // Variables refer to buffers by position in this list, so Transform has to come second to
        // match the index 1 in u_mat.
        s.buffers.push_back({"Transform", 1, 64});
        s.variables.push_back({"u_mat", 1, 0, 64, 5, 4, 4, 0});
    }
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    return s;
}

// The pixel shader's frame: constant buffer b0 of `vectors` registers, the
// inputs, one output.
ProgramWriter PixelFrame(uint32_t vectors, int32_t textureSlot, uint32_t temps) {
    // A negative textureSlot means no texture, since 0 is a valid slot; zero vectors or temps
    // leave out that declaration.
    ProgramWriter w(Stage::Pixel);
    w.DclGlobalFlagsRefactoringAllowed();
    if (vectors) w.DclConstantBuffer(0, vectors);
    if (textureSlot >= 0) {
        w.DclSampler(uint32_t(textureSlot));
        w.DclTexture2DFloat(uint32_t(textureSlot));
    }
    w.DclInputPs(1, "xyzw", INTERP_LINEAR);
    w.DclInputPs(2, "xy", INTERP_LINEAR);
    w.DclOutput(0, "xyzw");
    if (temps) w.DclTemps(temps);
    return w;
}

// Appends the final return to the caller's writer, so call it once, after the last instruction.
// Only the bytecode is filled in; the descriptive lists stay empty for the caller.
ShaderDeclStage Pixel(ProgramWriter& w) {
    w.Ret();
    ShaderDeclStage s;
    s.bytecode = Shader_Build(w, Varyings(true), {Element("SV_Target", 0, 0xF, 0, SV_TARGET)});
    return s;
}

// pixel = stage `slot` texture at the coordinates (+ cb0[0].xy when offset)
// x cb0[0] (when tint).
ShaderDeclStage SampledPixel(uint32_t slot, bool tint, bool offset) {
    // Tint and offset both read cb0[0], and only one of them gets described, so callers set
    // exactly one flag.
    ProgramWriter w = PixelFrame(1, int32_t(slot), 1);
    if (offset) {
        w.Op(OP_ADD, {R(0).Mask("xy"), V(2).Swizzle("xy"), CB(0, 0).Swizzle("xy")});
        w.Op(OP_SAMPLE, {R(0), R(0).Swizzle("xyxx"), T(slot), S(slot)});
    } else {
        w.Op(OP_SAMPLE, {R(0), V(2).Swizzle("xyxx"), T(slot), S(slot)});
    }
    if (tint) w.Op(OP_MUL, {O(0), R(0).Swizzle("xyzw"), CB(0, 0)});
    else w.Op(OP_MOV, {O(0), R(0).Swizzle("xyzw")});
    ShaderDeclStage s = Pixel(w);
    s.buffers = {{"Pixel", 0, 16}};
    // The float2 takes 8 bytes, but its buffer is still one whole 16-byte register.
    if (offset) s.variables = {{"u_offset", 0, 0, 8, 3, 2, 1, 0}};
    else s.variables = {{"u_tint", 0, 0, 16, 3, 4, 1, 0}};
    s.samplers = {{slot == 0 ? "lk_BaseTexture" : "tex", slot}};
    return s;
}

}  // namespace

ShaderDeclStage TestShader_Vertex() { return Vertex(false); }
std::vector<SignatureElement> TestShader_Varyings(bool pixel) { return Varyings(pixel); }

std::vector<std::string> TestShader_Names() {
    return {"uniform_colour", "texture_tint", "float3_array", "matrix", "tint_filter", "offset_filter", "tint_black"};
}

// A known name replaces both stages of `out` completely; an unknown one leaves it untouched.
bool TestShader_Write(const std::string& name, TestShaderProgram* out) {
    if (name == "uniform_colour" || name == "tint_black") {
        out->vertex = Vertex(false);
        ProgramWriter w = PixelFrame(1, -1, 0);
        w.Op(OP_MOV, {O(0), CB(0, 0)});
        out->pixel = Pixel(w);
        out->pixel.buffers = {{"Pixel", 0, 16}};
        // Both names produce the same bytecode and differ only in what the constant is called.
        out->pixel.variables = {{name == "tint_black" ? "lk_SpineTintBlackColour" : "u_colour", 0, 0, 16, 3, 4, 1, 0}};
        return true;
    }
    if (name == "texture_tint") {
        out->vertex = Vertex(false);
        out->pixel = SampledPixel(1, true, false);
        return true;
    }
    if (name == "float3_array") {
        out->vertex = Vertex(false);
        ProgramWriter w = PixelFrame(2, -1, 1);
        w.Op(OP_ADD, {R(0).Mask("xyz"), CB(0, 0).Swizzle("xyz"), CB(0, 1).Swizzle("xyz")});
        w.Op(OP_MOV, {O(0).Mask("xyz"), R(0).Swizzle("xyz")});
        w.Op(OP_MOV, {O(0).Mask("w"), Imm(1.0f)});
        out->pixel = Pixel(w);
        out->pixel.buffers = {{"Pixel", 0, 32}};
        // Array elements start on 16-byte registers and the last is not padded: 16 + 12 = 28
        // bytes, inside a 32-byte buffer.
        out->pixel.variables = {{"u_arr", 0, 0, 28, 3, 3, 1, 2}};
        return true;
    }
    if (name == "matrix") {
        out->vertex = Vertex(true);
        ProgramWriter w = PixelFrame(0, -1, 0);
        w.Op(OP_MOV, {O(0), V(1)});
        out->pixel = Pixel(w);
        return true;
    }
    if (name == "tint_filter" || name == "offset_filter") {
        out->vertex = Vertex(false);
        out->pixel = SampledPixel(0, name == "tint_filter", name == "offset_filter");
        return true;
    }
    return false;
}

}  // namespace shaderbc
