// The shader_* builtins, texture stages and texel sizes.
#include "graphics/ShaderBuiltins.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/Shaders.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "io/buffer/BufferTable.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

int32_t ShaderCount() { return int32_t(g_Shaders.table.size()); }

// A shader argument (a reference or a raw index); -1 after the range error.
int32_t ShaderArg(RValue* args, int i) {
    return ZBGetRefInRange(args, i, REFTAG_SHADER, ShaderCount(), nullptr, false, false);
}

// Null stands for an index outside the table, including the -1 of ShaderArg, and for a slot the
// loader left empty, so the pointer has to be tested before a field is read.
CShader* ShaderAt(int32_t index) {
    return index >= 0 && index < ShaderCount() ? g_Shaders.table[size_t(index)].get() : nullptr;
}

// Setters reach the shader that is about to draw.
void BeforeUniformWrite() {
    // The setters only change the program's own copy of the constants, which Shader_BindForDraw
    // uploads at the next draw. Vertices still queued must therefore be drawn first, or they would
    // pick up the new value. The pending shader is applied next because a uniform index is
    // resolved against the current program, not the requested one.
    Graphics_FlushBatch();
    if (g_Shaders.applyPending) Shader_Apply();
}

bool IsArray(const RValue& v) { return RValue_GetKind(&v) == VALUE_ARRAY && v.arr; }

void F_ShaderSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // A plain -1 switches back to no shader. A reference skips this test and is read by ZBGetRef
    // alone; Shader_Set then checks the index against the table.
    if (RValue_GetKind(&args[0]) != VALUE_REF && ZBGetInt32(args, 0) == -1) {
        Shader_Set(-1);
        return;
    }
    Shader_Set(ZBGetRef(args, 0, REFTAG_SHADER, false));
}

// Does what Shader_Set(-1) does, with one difference: the batch is flushed even when no shader was
// requested. applyPending is set only when a game shader is still current, so resetting twice does
// not apply twice.
void F_ShaderReset(RValue&, CInstance*, CInstance*, int, RValue*) {
    Graphics_FlushBatch();
    if (g_Shaders.requested) {
        g_Shaders.requested = nullptr;
        g_Shaders.applyPending = g_Shaders.current != nullptr;
    }
    if (g_Shaders.applyPending) Shader_Apply();
}

void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The requested shader is reported, not the current one, so the answer holds even while an
    // apply is pending. Without a shader the result is the real number -1, not a reference.
    result = g_Shaders.requested ? RValue_MakeRef(REFTAG_SHADER, g_Shaders.requested->index) : RValue_MakeReal(-1);
}

void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const CShader* s = ShaderAt(ShaderArg(args, 0));
    if (s) RValue_SetString(&result, s->name ? s->name : "");
}

void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const CShader* s = ShaderAt(ShaderArg(args, 0));
    // An index out of range and an empty slot both answer 0, like a shader whose compile left an
    // error.
    result = RValue_MakeReal(s && !s->hasError ? 1 : 0);
}

void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t index = ShaderArg(args, 0);
    if (index < 0) return;
    // The result is the position in the program's uniform list, or -1 for an unknown name, an
    // empty slot or a shader without a program. The shader need not be set for the lookup.
    result = RValue_MakeReal(Shader_GetUniformIndex(ShaderAt(index), ZBGetString(args, 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t index = ShaderArg(args, 0);
    if (index < 0) return;
    // Unlike a uniform index, this is the sampler's register and not its position in a list.
    result = RValue_MakeReal(Shader_GetSamplerIndex(ShaderAt(index), ZBGetString(args, 1)));
}

void F_ShaderSetUniformI(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    BeforeUniformWrite();
    // At most four values are taken and further arguments are ignored. Only n values reach the
    // uniform: with two values after the handle, 8 bytes are passed on and the remaining
    // components keep what they held.
    const int32_t n = argc - 1 < 4 ? argc - 1 : 4;
    int32_t v[4] = {};
    for (int32_t i = 0; i < n; ++i) v[i] = int32_t(std::trunc(ZBGetReal(args, i + 1)));
    Shader_SetUniformInts(ZBGetInt32(args, 0), n, v);
}

void F_ShaderSetUniformF(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    BeforeUniformWrite();
    const int32_t n = argc - 1 < 4 ? argc - 1 : 4;
    float v[4] = {};
    for (int32_t i = 0; i < n; ++i) v[i] = ZBGetFloat(args, i + 1);
    Shader_SetUniformFloats(ZBGetInt32(args, 0), n, v);
}

// The array argument's elements; false after the error.
bool ArrayArg(RValue* args, int argc, std::vector<double>* out) {
    if (argc < 2 || !IsArray(args[1])) {
        Error_Raise("Illegal argument type");
        return false;
    }
    const ValueArray* a = args[1].arr;
    if (a->length <= 0) {
        Error_Raise("Illegal array count");
        return false;
    }
    out->resize(size_t(a->length));
    for (int32_t i = 0; i < a->length; ++i) (*out)[size_t(i)] = RValue_ToReal(&a->values[i]);
    return true;
}

void F_ShaderSetUniformIArray(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<double> values;
    if (!ArrayArg(args, argc, &values)) return;
    // The batch is flushed only once the array has been accepted, so a refused call leaves the
    // queued vertices alone.
    BeforeUniformWrite();
    std::vector<int32_t> v(values.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(values[i]);
    Shader_SetUniformIntArray(ZBGetInt32(args, 0), int32_t(v.size()), v.data());
}

void F_ShaderSetUniformFArray(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<double> values;
    if (!ArrayArg(args, argc, &values)) return;
    BeforeUniformWrite();
    std::vector<float> v(values.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(values[i]);
    Shader_SetUniformFloatArray(ZBGetInt32(args, 0), int32_t(v.size()), v.data());
}

void F_ShaderSetUniformFBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    const int32_t index = ZBGetRef(args, 1, REFTAG_BUFFER, false);
    CBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", index);
        return;
    }
    // The offset counts bytes and the count counts floats: offset 8 with count 4 reads bytes 8 to
    // 23 and so needs a buffer of at least 24 bytes.
    const int64_t offset = ZBGetInt64(args, 2), count = ZBGetInt64(args, 3);
    if (offset < 0) {
        Error_Raise("Illegal Buffer Offset %d", int32_t(offset));
        return;
    }
    // In 64 bits: offset + count x 4 never wraps past the check.
    if (count <= 0 || count > (int64_t(1) << 31) || offset + count * 4 > int64_t(buffer->m_size)) {
        Error_Raise("Illegal Buffer Count %d. Trying to read outside of the buffer.", int32_t(count));
        return;
    }
    BeforeUniformWrite();
    std::vector<float> v(static_cast<size_t>(count));
    // The bytes are taken as they are, without conversion, and copying them lets the offset be one
    // that is not a multiple of four.
    std::memcpy(v.data(), buffer->m_data + offset, size_t(count) * 4);
    Shader_SetUniformFloatArray(ZBGetInt32(args, 0), int32_t(count), v.data());
}

void F_ShaderSetUniformMatrix(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    BeforeUniformWrite();
    // The caller passes no matrix: the current world matrix is what gets written to the uniform.
    Shader_SetUniformMatrices(ZBGetInt32(args, 0), 1, g_Matrices[MATRIX_WORLD].m);
}

void F_ShaderSetUniformMatrixArray(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2 || !IsArray(args[1])) {
        Error_Raise("Illegal argument type");
        return;
    }
    const ValueArray* a = args[1].arr;
    if (a->length < 16) {
        Error_Raise("Illegal array count");
        return;
    }
    // Only whole matrices count. An array of 40 numbers gives 40 / 16 = 2 matrices and its last 8
    // numbers are ignored; fewer than 16 were refused above.
    const int32_t matrices = a->length / 16;
    std::vector<float> v(size_t(matrices) * 16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(RValue_ToReal(&a->values[i]));
    BeforeUniformWrite();
    Shader_SetUniformMatrices(ZBGetInt32(args, 0), matrices, v.data());
}

void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(1); }

// A texture argument: a page id or a registered entry, -1 for anything else.
// False when the argument is refused outright (a reference).
bool TextureArg(RValue* args, int i, bool refuseRef, int64_t* value) {
    // A wrong kind raises the error but still returns true with the value left at -1, so false
    // marks one case only: a reference where refuseRef is set.
    const uint32_t kind = RValue_GetKind(&args[i]);
    *value = -1;
    if (kind == VALUE_REF && refuseRef) {
        Error_Raise("texture_set_stage argument %d incorrect type (ref) expecting a Number or Pointer", i + 1);
        return false;
    }
    if (kind == VALUE_PTR) {
        *value = int64_t(reinterpret_cast<intptr_t>(args[i].ptr));
        return true;
    }
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) {
        Error_Raise("%s argument %d incorrect type (%s) expecting a Number or Pointer", Function_CurrentName(), i + 1,
                    RValue_KindName(&args[i]));
        return true;
    }
    *value = ZBGetInt64(args, i);
    return true;
}

// The ready page texture of a texture value; null for none. `changed` is
// false when an entry's page is not ready (nothing is to change).
CTexture* ResolveTexture(int64_t value, bool* changed) {
    *changed = true;
    // entry tells two cases apart when the page is not ready. With a registered entry changed
    // becomes false and the caller leaves the stage as it is, while a plain page id gives null
    // with changed still true, so the stage is set to no texture.
    const TexturePageEntry* entry = nullptr;
    const int32_t id = TextureValue_Resolve(value, &entry);
    if (id < 0) return nullptr;
    if (!TexturePage_EnsureLoaded(id, false, false, false, true)) {
        if (entry) *changed = false;
        return nullptr;
    }
    return TexturePage_GetTexture(id);
}

void F_TextureSetStage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    int64_t value = -1;
    if (!TextureArg(args, 1, true, &value)) return;
    const int32_t stage = ZBGetInt32(args, 0);
    if (stage < 0 || stage >= TEXTURE_STAGES) return;
    Graphics_FlushBatch();
    bool changed = true;
    CTexture* texture = ResolveTexture(value, &changed);
    if (!changed) return;
    Graphics_SetTexture(stage, texture);
}

void TexelSize(RValue& result, int argc, RValue* args, bool width) {
    // 1 is the answer whenever no page texture or no positive side is found. Otherwise it is one
    // over the side of the whole page texture: 2048 gives 0.00048828125.
    result = RValue_MakeReal(1);
    if (argc < 1) return;
    int64_t value = -1;
    TextureArg(args, 0, false, &value);
    bool changed = true;
    const CTexture* t = ResolveTexture(value, &changed);
    const int32_t side = t ? (width ? t->width : t->height) : 0;
    if (side > 0) result = RValue_MakeReal(1.0 / double(side));
}

void F_TextureGetTexelWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TexelSize(result, argc, args, true);
}

void F_TextureGetTexelHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TexelSize(result, argc, args, false);
}

}  // namespace

// The matrices reach the current game shader's lk_Matrices.
void Shader_UploadMatrices(const Matrix matrices[5]) {
    const CShader* s = g_Shaders.current;
    if (!s || s->builtins[LK_MATRICES] < 0) return;
    // Five matrices of 16 floats are packed one after another, 80 floats in all: matrix k starts
    // at float 16 * k and takes 64 bytes.
    float m[80];
    for (int k = 0; k < 5; ++k) std::memcpy(m + 16 * k, matrices[k].m, 64);
    Shader_SetUniformMatrices(s->builtins[LK_MATRICES], 5, m);
}

void Shader_RegisterBuiltins() {
    Function_Add("shader_set", F_ShaderSet, 1);
    Function_Add("shader_reset", F_ShaderReset, 1);
    Function_Add("shader_current", F_ShaderCurrent, 0);
    Function_Add("shader_get_name", F_ShaderGetName, 1);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
    Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
    Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1);
    Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1);
    Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2);
    Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2);
    Function_Add("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4);
    Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1);
    Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2);
    Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
    Function_Add("texture_set_stage", F_TextureSetStage, 2);
    Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
    Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}
