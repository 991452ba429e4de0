// The gpu_* builtins: render and sampler states through the render state
// manager (nothing reaches the device before the next draw), blend modes and
// equations, fog, colour writes, the state stack and state maps, scissor,
// draw depth, sprite culling, flushes; the light table's builtins; and the
// registration of the whole "3D.." group in its order.
#include "graphics/GpuState.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "graphics/MatrixBuiltins.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

// A plain global outside the render state manager, so gpu_get_state does not put it in its map and
// gpu_set_state has no key for it.
bool g_SpriteCulling = true;

namespace {

// State words are 32-bit integers, so float-valued states (fog start and end, mip bias, mip
// limits) are kept as their bit pattern. This turns the pattern back into the number: 0x3F800000
// gives 1.0. The memcpy keeps the reinterpretation defined, where a pointer cast would break the
// aliasing rules.
float Bits(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
uint32_t FloatBitsOf(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

RenderStateManager& Rsm() { return g_RenderStateManager; }

// Both halves are needed: callers read arr->length straight after this test, so an array value
// with a null pointer has to count as no array.
bool IsArray(const RValue& v) { return RValue_GetKind(&v) == VALUE_ARRAY && v.arr; }
// Does no bounds check; ValuesOf compares the length first. The conversion truncates toward zero,
// so an element of 2.9 gives 2.
int32_t ElementInt(const RValue& a, int32_t i) { return int32_t(RValue_ToReal(&a.arr->values[i])); }

void ReturnReals(RValue& result, const double* values, int n) { Array_CreateFromReals(&result, n, values); }

// ---- render-state setters and getters ------------------------------------------------------------

enum class Read { Int, Bool, StencilFunc, StencilOp };
// One row describes a setter and getter pair. F_RenderStateSet and F_RenderStateGet take the row
// number as a template argument and read everything that differs between the builtins from here.
struct RenderStateBuiltin {
    const char* setName;  // null: getter only
    const char* getName;
    // The render state manager's number for the state. kRenderKeys uses the same numbers, so a
    // change to one table has to be carried to the other.
    int32_t state;
    // How the setter converts and checks its argument.
    Read read;
    // Makes the getter answer 0 or 1 whatever nonzero word is stored. The blendenable and
    // ztestenable rows need it because their setters store the integer as given.
    bool boolGetter;
    // Raised when the argument count is wrong. It is null in the rows without a setter, which is
    // harmless because AddRenderStates registers no setter for them.
    const char* setCount;
    const char* getCount;
};
// The order of rows carries no meaning, because registration follows kOrder in
// GPU_RegisterBuiltins. A new row gets its functions instantiated from the table's size, but its
// names must also be added to kOrder or Function_Add is never called for them.
const RenderStateBuiltin kRenderStates[] = {
    {"gpu_set_stencil_enable", "gpu_get_stencil_enable", 25, Read::Bool, true,
     "gpu_set_stencil_enable() - should be passed a single parameter",
     "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_set_stencil_func", "gpu_get_stencil_func", 29, Read::StencilFunc, false,
     "gpu_set_stencil_func() - should be given a single parameter",
     "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_set_stencil_ref", "gpu_get_stencil_ref", 30, Read::Int, false,
     "gpu_set_stencil_ref() - should be given a single parameter",
     "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_set_stencil_read_mask", "gpu_get_stencil_read_mask", 31, Read::Int, false,
     "gpu_set_stencil_read_mask() - should be given a single parameter",
     "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_set_stencil_write_mask", "gpu_get_stencil_write_mask", 32, Read::Int, false,
     "gpu_set_stencil_write_mask() - should be given a single parameter",
     "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_set_stencil_fail", "gpu_get_stencil_fail", 26, Read::StencilOp, false,
     "gpu_set_stencil_fail() - should be passed a single parameter",
     "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_depth_fail", "gpu_get_stencil_depth_fail", 27, Read::StencilOp, false,
     "gpu_set_stencil_depth_fail() - should be passed a single parameter",
     "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_pass", "gpu_get_stencil_pass", 28, Read::StencilOp, false,
     "gpu_set_stencil_pass() - should be passed a single parameter",
     "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_set_blendenable", "gpu_get_blendenable", 12, Read::Int, true,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_set_ztestenable", "gpu_get_ztestenable", 1, Read::Int, true,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_set_zfunc", "gpu_get_zfunc", 9, Read::Int, false, "gpu_set_zfunc() - should be passed a single parameter",
     "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_set_zwriteenable", "gpu_get_zwriteenable", 4, Read::Bool, true,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_set_cullmode", "gpu_get_cullmode", 8, Read::Int, false,
     "gpu_set_cullmode() - should be passed a single parameter", "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_set_alphatestenable", "gpu_get_alphatestenable", 5, Read::Bool, true,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_set_alphatestref", "gpu_get_alphatestref", 10, Read::Int, false,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)",
     "gpu_get_alphatestref() - shouldn't take any arguments"},
    {nullptr, "gpu_get_blendmode_src", 6, Read::Int, false, nullptr,
     "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {nullptr, "gpu_get_blendmode_dest", 7, Read::Int, false, nullptr,
     "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {nullptr, "gpu_get_blendmode_srcalpha", 34, Read::Int, false, nullptr,
     "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {nullptr, "gpu_get_blendmode_destalpha", 35, Read::Int, false, nullptr,
     "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

// Each instantiation is an ordinary function that fits BuiltinFunction while still knowing its
// row. The result is -1 on success as well as on error, so a script cannot tell the two apart by
// the return value.
template <int I>
void F_RenderStateSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RenderStateBuiltin& b = kRenderStates[I];
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("%s", b.setCount);
        return;
    }
    uint32_t v = 0;
    switch (b.read) {
    // Stored as exactly 0 or 1, unlike the Int rows.
    case Read::Bool: v = ZBGetBool(args, 0) ? 1 : 0; break;
    // Negative numbers survive the unsigned word: -1 is stored as 0xFFFFFFFF and the getter's cast
    // to int32_t gives -1 again.
    case Read::Int: v = uint32_t(ZBGetInt32(args, 0)); break;
    case Read::StencilFunc:
    case Read::StencilOp: {
        const int32_t x = ZBGetInt32(args, 0);
        // Comparison functions and stencil operations share the range 1 to 8. A value such as 0 or
        // 9 raises the error and returns before SetRenderState, so the earlier state stays in
        // force.
        if (x < 1 || x > 8) {
            Error_Raise(b.read == Read::StencilFunc
                            ? "Invalid argument cmp_func - should be one of the cmpfunc_* constants"
                            : "Invalid argument stencil_op - should be one of the stencilop_* constants");
            return;
        }
        v = uint32_t(x);
        break;
    }
    }
    Rsm().SetRenderState(b.state, v);
}

// Asks the render state manager and not the device, so a value set a moment ago is seen even
// though no draw has happened since.
template <int I>
void F_RenderStateGet(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    const RenderStateBuiltin& b = kRenderStates[I];
    // Set before the count check, so a call with arguments leaves 0 beside the error.
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Error_Raise("%s", b.getCount);
        return;
    }
    const uint32_t v = Rsm().RenderState(b.state);
    // With boolGetter a stored 5 reads as 1. Otherwise the word is read as signed, which undoes
    // the setter's cast.
    result = RValue_MakeReal(b.boolGetter ? (v != 0 ? 1 : 0) : double(int32_t(v)));
}

// ---- sampler states ---------------------------------------------------------------------------------

enum class SamplerValue { Filter, Repeat, Int, Float, Aniso };
// One row describes four builtins: set for every stage, set for one stage, get from stage 0 and
// get from one stage. The functions below are instantiated per row, in the same way as for the
// render states.
struct SamplerFamily {
    const char* names[4];  // set, set_ext, get, get_ext
    const char* alias[4];  // second names (null: none)
    // The state the getters read. The Int, Float and Aniso setters write it too, while Filter and
    // Repeat setters name their two states themselves in SamplerSet.
    int32_t state;
    // Selects the conversion in both directions, so SamplerSet and SamplerGet have to agree on
    // each kind.
    SamplerValue value;
    // What a getter returns for a wrong argument count or a stage out of range: 0 for filter and
    // repeat, -1 for the other families.
    double start;
    // Count errors in the order of names, so F_SamplerSet uses entry 0 and F_SamplerGetExt entry
    // 3.
    const char* counts[4];
};
// Rows with an empty alias list get null pointers there, which AddSamplers skips. As with
// kRenderStates, a new row's names must also appear in kOrder.
const SamplerFamily kSamplers[] = {
    {{"gpu_set_texfilter", "gpu_set_texfilter_ext", "gpu_get_texfilter", "gpu_get_texfilter_ext"},
     {"gpu_set_tex_filter", "gpu_set_tex_filter_ext", "gpu_get_tex_filter", "gpu_get_tex_filter_ext"},
     SS_MAGFILTER,
     SamplerValue::Filter,
     0,
     {"gpu_set_texfilter() - should be passed a single parameter",
      "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
      "gpu_get_texfilter() - shouldn't take any arguments",
      "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"}},
    {{"gpu_set_texrepeat", "gpu_set_texrepeat_ext", "gpu_get_texrepeat", "gpu_get_texrepeat_ext"},
     {"gpu_set_tex_repeat", "gpu_set_tex_repeat_ext", "gpu_get_tex_repeat", "gpu_get_tex_repeat_ext"},
     SS_ADDRESSU,
     SamplerValue::Repeat,
     0,
     {"gpu_set_texrepeat() - should be passed a single parameter",
      "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
      "gpu_get_texrepeat() - shouldn't take any arguments",
      "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"}},
    {{"gpu_set_tex_mip_filter", "gpu_set_tex_mip_filter_ext", "gpu_get_tex_mip_filter", "gpu_get_tex_mip_filter_ext"},
     {},
     SS_MIPFILTER,
     SamplerValue::Int,
     -1,
     {"gpu_set_texmipfilter() - should be passed a single parameter",
      "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
      "gpu_get_texmipfilter() - shouldn't take any arguments",
      "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"}},
    {{"gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", "gpu_get_tex_mip_bias", "gpu_get_tex_mip_bias_ext"},
     {},
     SS_MIPBIAS,
     SamplerValue::Float,
     -1,
     {"gpu_set_texmipbias() - should be passed a single parameter",
      "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
      "gpu_get_texmipbias() - shouldn't take any parameters",
      "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"}},
    {{"gpu_set_tex_min_mip", "gpu_set_tex_min_mip_ext", "gpu_get_tex_min_mip", "gpu_get_tex_min_mip_ext"},
     {},
     SS_MINMIP,
     SamplerValue::Float,
     -1,
     {"gpu_set_texminmip() - should be passed a single parameter",
      "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
      "gpu_get_texminmip() - shouldn't take any parameters",
      "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"}},
    {{"gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", "gpu_get_tex_max_mip", "gpu_get_tex_max_mip_ext"},
     {},
     SS_MAXMIP,
     SamplerValue::Float,
     -1,
     {"gpu_set_texmaxmip() - should be passed a single parameter",
      "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
      "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index"}},
    {{"gpu_set_tex_max_aniso", "gpu_set_tex_max_aniso_ext", "gpu_get_tex_max_aniso", "gpu_get_tex_max_aniso_ext"},
     {},
     SS_MAXANISOTROPY,
     SamplerValue::Aniso,
     -1,
     {"gpu_set_texmaxaniso() - should be passed a single parameter",
      "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
      "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"}},
    {{"gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext", "gpu_get_tex_mip_enable", "gpu_get_tex_mip_enable_ext"},
     {},
     SS_MIPENABLE,
     SamplerValue::Int,
     -1,
     {"gpu_set_texmipenable() - should be passed a single parameter",
      "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
      "gpu_get_texmipenable() - shouldn't take any parameters",
      "gpu_get_texmipenable_ext() - should take stage index"}},
};

// Writes a family's value into a stage (ignored outside 0..7).
void SamplerSet(const SamplerFamily& f, int32_t stage, const RValue* args, int at) {
    if (stage < 0 || stage >= TEXTURE_STAGES) return;
    switch (f.value) {
    case SamplerValue::Filter: {
        // One script value drives magnification and minification together. SamplerGet looks at the
        // magnification state alone, so a minfilter changed on its own through gpu_set_state does
        // not show in gpu_get_texfilter.
        const uint32_t v = ZBGetBool(args, at) ? 1 : 0;
        Rsm().SetSamplerState(stage, SS_MAGFILTER, v);
        Rsm().SetSamplerState(stage, SS_MINFILTER, v);
        break;
    }
    case SamplerValue::Repeat: {
        // The sense is inverted: repeat on stores 0 and repeat off stores 1, in both directions u
        // and v. SamplerGet inverts it again, so scripts see the value they passed.
        const uint32_t v = ZBGetBool(args, at) ? 0 : 1;
        Rsm().SetSamplerState(stage, SS_ADDRESSU, v);
        Rsm().SetSamplerState(stage, SS_ADDRESSV, v);
        break;
    }
    case SamplerValue::Int: Rsm().SetSamplerState(stage, f.state, uint32_t(ZBGetInt32(args, at))); break;
    // Kept as float bits, so a bias of -0.5 is not cut to an integer; SamplerGet reads it back
    // through Bits.
    case SamplerValue::Float: Rsm().SetSamplerState(stage, f.state, FloatBitsOf(ZBGetFloat(args, at))); break;
    // Relies on the caller having run AnisoOk on the same argument; the range is not checked again
    // here.
    case SamplerValue::Aniso: Rsm().SetSamplerState(stage, f.state, uint32_t(ZBGetInt32(args, at))); break;
    }
}

// The counterpart of SamplerSet for one stage. It returns the value in the form the setter took,
// not the stored word.
double SamplerGet(const SamplerFamily& f, int32_t stage) {
    // A stage out of range raises no error and gives the family's start value, matching the
    // setter, which ignores such a stage.
    if (stage < 0 || stage >= TEXTURE_STAGES) return f.start;
    const uint32_t v = Rsm().SamplerState(stage, f.state);
    switch (f.value) {
    // Just the word 1 counts as on. Another value, which gpu_set_state can store, reads as 0.
    case SamplerValue::Filter: return v == 1 ? 1 : 0;
    case SamplerValue::Repeat: return v == 0 ? 1 : 0;
    case SamplerValue::Float: return double(Bits(v));
    // Covers Int and Aniso; the signed cast lets a negative Int value come back as it was given.
    default: return double(int32_t(v));
    }
}

// Lets every family but Aniso through. For that one it accepts 1 to 16, so 0 and 17 are refused
// with a line on the debug channel and no raised error. The value's position differs between
// callers: 0 in the plain setter, 1 after the stage in the _ext setter.
bool AnisoOk(const SamplerFamily& f, const RValue* args, int at) {
    if (f.value != SamplerValue::Aniso) return true;
    const int32_t v = ZBGetInt32(args, at);
    if (v >= 1 && v <= 16) return true;
    g_DebugOutputChannel.Printf("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

// The setter without a stage, which writes the value to every texture stage and so overrides what
// an earlier _ext call gave a single one.
template <int I>
void F_SamplerSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const SamplerFamily& f = kSamplers[I];
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("%s", f.counts[0]);
        return;
    }
    // Checked once before the loop, so a refused value leaves every stage as it was and prints one
    // message instead of one per stage.
    if (!AnisoOk(f, args, 0)) return;
    // The same argument 0 is converted again for each stage.
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s) SamplerSet(f, s, args, 0);
}
// Takes the stage first and the value second, hence position 1 for the value in AnisoOk and
// SamplerSet.
template <int I>
void F_SamplerSetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const SamplerFamily& f = kSamplers[I];
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Error_Raise("%s", f.counts[1]);
        return;
    }
    // Runs before the stage is read, so a bad anisotropy prints its message even when the stage
    // would have been ignored.
    if (!AnisoOk(f, args, 1)) return;
    SamplerSet(f, ZBGetInt32(args, 0), args, 1);
}
// Reports stage 0 for the whole device. After an _ext setter on stage 3 this still answers with
// the value of stage 0; F_SamplerGetExt is needed to see the difference.
template <int I>
void F_SamplerGet(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    const SamplerFamily& f = kSamplers[I];
    // Also the result left beside the error when arguments are passed.
    result = RValue_MakeReal(f.start);
    if (argc != 0) {
        Error_Raise("%s", f.counts[2]);
        return;
    }
    result = RValue_MakeReal(SamplerGet(f, 0));
}
// The stage goes to SamplerGet unchecked, because SamplerGet itself answers a stage out of range
// with the start value.
template <int I>
void F_SamplerGetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const SamplerFamily& f = kSamplers[I];
    result = RValue_MakeReal(f.start);
    if (argc != 1) {
        Error_Raise("%s", f.counts[3]);
        return;
    }
    result = RValue_MakeReal(SamplerGet(f, ZBGetInt32(args, 0)));
}

// ---- blending, fog, colour writes -----------------------------------------------------------------

void SetBlend(uint32_t src, uint32_t dest, uint32_t srcAlpha, uint32_t destAlpha, bool separate) {
    // Writes both factor pairs even when separate is false. F_GetBlendmode compares the colour
    // pair with the alpha pair, and would answer -1 if stale alpha factors were left behind. The
    // blend operations are not touched, so an equation set earlier stays in force.
    Rsm().SetRenderState(RS_SRCBLEND, src);
    Rsm().SetRenderState(RS_DESTBLEND, dest);
    Rsm().SetRenderState(RS_SRCBLENDALPHA, srcAlpha);
    Rsm().SetRenderState(RS_DESTBLENDALPHA, destAlpha);
    // The blend equation setters write this flag too, so the last call of either kind decides it.
    Rsm().SetRenderState(RS_SEPARATEALPHABLENDENABLE, separate ? 1 : 0);
}

// Sets factors, operations and the separate flag from one mode number, so it leaves nothing of an
// earlier custom blend or equation.
void F_SetBlendmode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    struct Mode {
        uint32_t src, dest, op;
    };
    // Indexed by the mode, each row holding source factor, destination factor and operation. Mode
    // 1, for instance, writes 5, 2 and 0. The operations use the numbering EquationToOp returns,
    // so after mode 4 with operation 3 gpu_get_blendequation answers 4.
    static const Mode kModes[6] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};
    int32_t mode = ZBGetInt32(args, 0);
    // An unknown mode raises no error and becomes mode 0: both -1 and 6 write 5, 6 and 0.
    if (mode < 0 || mode > 5) mode = 0;
    const Mode& m = kModes[mode];
    Rsm().SetRenderState(RS_SRCBLEND, m.src);
    Rsm().SetRenderState(RS_DESTBLEND, m.dest);
    Rsm().SetRenderState(RS_BLENDOP, m.op);
    // Alpha repeats the colour settings, which keeps the two pairs equal for F_GetBlendmode.
    Rsm().SetRenderState(RS_SRCBLENDALPHA, m.src);
    Rsm().SetRenderState(RS_DESTBLENDALPHA, m.dest);
    Rsm().SetRenderState(RS_BLENDOPALPHA, m.op);
    Rsm().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

// Works the mode out from the stored factors, as the mode number itself is not kept. A pair set
// through gpu_set_blendmode_ext is therefore recognised as well.
void F_GetBlendmode(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Error_Raise("gpu_get_blendmode() - shouldn't take any arguments");
        return;
    }
    const uint32_t s = Rsm().RenderState(RS_SRCBLEND), d = Rsm().RenderState(RS_DESTBLEND);
    // Different factors for colour and alpha match no simple mode, so the -1 set above stands.
    if (s != Rsm().RenderState(RS_SRCBLENDALPHA) || d != Rsm().RenderState(RS_DESTBLENDALPHA)) return;
    // Compares factors and not the blend operation. After gpu_set_blendmode(2) the pair is 5 and
    // 4, which gives 2; a pair outside the four listed gives -1.
    const int mode = s == 5 && d == 6 ? 0 : s == 5 && d == 2 ? 1 : s == 5 && d == 4 ? 2 : s == 1 && d == 4 ? 3 : -1;
    result = RValue_MakeReal(mode);
}

// Values from the arguments or from one array argument of `need` (at least
// `need` when `atLeast`); false after the error.
bool ValuesOf(int argc, RValue* args, int need, bool atLeast, const char* countError, const char* arrayError,
              int32_t* out) {
    // A single argument is taken to be the array form, so one plain number ends in the array error
    // and not in the count error.
    if (argc == 1) {
        // The length is read only once IsArray has held. With need 2 and atLeast an array of three
        // passes and its third value is ignored; without atLeast the length has to match exactly.
        if (!IsArray(args[0]) || (atLeast ? args[0].arr->length < need : args[0].arr->length != need)) {
            Error_Raise("%s", arrayError);
            return false;
        }
        // out must have room for need values. It is written only after the checks, so after a
        // false return it is still uninitialised in the callers, which return at once.
        for (int i = 0; i < need; ++i) out[i] = ElementInt(args[0], i);
        return true;
    }
    // A call without arguments also ends here.
    if (argc != need) {
        Error_Raise("%s", countError);
        return false;
    }
    for (int i = 0; i < need; ++i) out[i] = ZBGetInt32(args, i);
    return true;
}

// The one caller of ValuesOf that accepts an array longer than needed.
void F_SetBlendmodeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    int32_t v[2];
    if (!ValuesOf(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                  "gpu_set_blendmode_ext() - invalid array (must be 2 values)", v))
        return;
    // The same pair goes to colour and alpha. Arguments 5 and 2 are therefore reported as mode 1
    // by gpu_get_blendmode.
    SetBlend(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[0]), uint32_t(v[1]), false);
}

// Takes source, destination, alpha source and alpha destination, in that order.
void F_SetBlendmodeExtSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    int32_t v[4];
    if (!ValuesOf(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", v))
        return;
    // Turns the separate flag on even when the alpha pair equals the colour pair.
    SetBlend(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), true);
}

// Reports the colour pair as an array of two, which gpu_set_blendmode_ext accepts back as its one
// argument. Alpha factors that differ are visible only through the sepalpha getter.
void F_GetBlendmodeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Error_Raise("gpu_get_blendmode_ext() - shouldn't take any arguments");
        return;
    }
    const double v[2] = {double(Rsm().RenderState(RS_SRCBLEND)), double(Rsm().RenderState(RS_DESTBLEND))};
    ReturnReals(result, v, 2);
}

void F_GetBlendmodeExtSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Error_Raise("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
        return;
    }
    // In the order the sepalpha setter reads, so the array can be passed back to it. Doing so also
    // turns the separate flag on, whatever it was before.
    const double v[4] = {double(Rsm().RenderState(RS_SRCBLEND)), double(Rsm().RenderState(RS_DESTBLEND)),
                         double(Rsm().RenderState(RS_SRCBLENDALPHA)), double(Rsm().RenderState(RS_DESTBLENDALPHA))};
    ReturnReals(result, v, 4);
}

// Translates the script's equation numbers 1 to 5 into the operation numbers 0 to 4 of the render
// state. The order is permuted, so the translation is a table and not a subtraction: 3 gives 1,
// while 2 gives 4. Equation 1 and every unknown number fall to operation 0.
uint32_t EquationToOp(int32_t e) {
    switch (e) {
    case 2: return 4;
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    default: return 0;
    }
}
// The inverse of EquationToOp for equations 1 to 5: equation 5 becomes operation 2 and comes back
// as 5. An unknown equation such as 9 was stored as operation 0 and so reads as 1. Change both
// switches together.
double OpToEquation(uint32_t op) {
    switch (op) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 4;
    case 4: return 2;
    default: return 1;
    }
}

// Uses one operation for colour and alpha and leaves the factors alone.
void F_SetBlendequation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("gpu_set_blendequation() - should be passed a single parameter");
        return;
    }
    const uint32_t op = EquationToOp(ZBGetInt32(args, 0));
    Rsm().SetRenderState(RS_BLENDOP, op);
    Rsm().SetRenderState(RS_BLENDOPALPHA, op);
    // Clears the flag that gpu_set_blendmode_ext_sepalpha also relies on. A script wanting
    // separate factors with a common equation has to set the equation first and the factors after
    // it.
    Rsm().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

// The first argument is the colour equation, the second the alpha equation.
void F_SetBlendequationSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Error_Raise("gpu_set_blendequation() - should be passed two parameters");
        return;
    }
    Rsm().SetRenderState(RS_BLENDOP, EquationToOp(ZBGetInt32(args, 0)));
    Rsm().SetRenderState(RS_BLENDOPALPHA, EquationToOp(ZBGetInt32(args, 1)));
    // The flag is shared with the factors, so the stored alpha factors are marked separate by this
    // call as well.
    Rsm().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
}

// Answers with the colour equation even when the alpha equation differs. Beside an error the
// result is 0, which is no value OpToEquation returns.
void F_GetBlendequation(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Error_Raise("gpu_get_blendequation() - shouldn't take any arguments");
        return;
    }
    result = RValue_MakeReal(OpToEquation(Rsm().RenderState(RS_BLENDOP)));
}

void F_GetBlendequationSepalpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Error_Raise("gpu_get_blendequation_sepalpha() - shouldn't take any arguments");
        return;
    }
    // Colour first and alpha second, the argument order of the matching setter, though that setter
    // takes two numbers and no array.
    const double v[2] = {OpToEquation(Rsm().RenderState(RS_BLENDOP)), OpToEquation(Rsm().RenderState(RS_BLENDOPALPHA))};
    ReturnReals(result, v, 2);
}

// Takes enable, colour, start and end as four arguments or one array of exactly four. It does not
// use ValuesOf because that reads integers, and start and end may have fractions.
void F_SetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    double v[4];
    if (argc == 1) {
        if (!IsArray(args[0]) || args[0].arr->length != 4) {
            Error_Raise("gpu_set_fog() - invalid array (must be 4 values)");
            return;
        }
        for (int i = 0; i < 4; ++i) v[i] = RValue_ToReal(&args[0].arr->values[i]);
    } else if (argc == 4) {
        for (int i = 0; i < 4; ++i) v[i] = ZBGetReal(args, i);
    } else {
        Error_Raise("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
        return;
    }
    // Truncates toward zero, so an enable value of 0.5 counts as off.
    const int32_t enable = int32_t(v[0]);
    Rsm().SetRenderState(RS_FOGENABLE, uint32_t(enable));
    // Switching fog off keeps the stored colour and range, and gpu_get_fog goes on reporting them.
    if (enable == 0) return;
    // Goes through int64_t so that colours above the int32_t range keep their low 32 bits. The top
    // byte is then forced to 0xFF: colour 255 is stored as 0xFF0000FF.
    Rsm().SetRenderState(RS_FOGCOLOR, uint32_t(int64_t(v[1])) | 0xFF000000u);
    // Stored as float bits; MapKey marks fogstart and fogend as floats for the same reason.
    Rsm().SetRenderState(RS_FOGSTART, FloatBitsOf(float(v[2])));
    Rsm().SetRenderState(RS_FOGEND, FloatBitsOf(float(v[3])));
}

// Makes no check of the argument count, unlike the getters around it.
void F_GetFog(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The colour comes back with the top byte the setter forced in, so a colour set as 255 reads
    // as 4278190335. Passing that value to gpu_set_fog again stores the same word.
    const double v[4] = {Rsm().RenderState(RS_FOGENABLE) ? 1.0 : 0.0, double(Rsm().RenderState(RS_FOGCOLOR)),
                         double(Bits(Rsm().RenderState(RS_FOGSTART))), double(Bits(Rsm().RenderState(RS_FOGEND)))};
    ReturnReals(result, v, 4);
}

void F_SetColourwriteenable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    int32_t v[4];
    if (!ValuesOf(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                  "gpu_set_colourwriteenable() - invalid array (must be 4 values)", v))
        return;
    // Packs the four switches into bits 0 to 3 in argument order: 1, 1, 1, 0 gives the mask 7. The
    // whole mask is replaced, so one channel cannot be changed without giving the other three.
    Rsm().SetRenderState(RS_COLORWRITEENABLE,
                         (v[0] != 0 ? 1u : 0u) | (v[1] != 0 ? 2u : 0u) | (v[2] != 0 ? 4u : 0u) | (v[3] != 0 ? 8u : 0u));
}

void F_GetColourwriteenable(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Error_Raise("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    const uint32_t m = Rsm().RenderState(RS_COLORWRITEENABLE);
    // Unpacks the mask in the setter's order, so 7 gives the array 1, 1, 1, 0, which
    // gpu_set_colourwriteenable accepts as its one argument.
    const double v[4] = {double(m & 1), double((m >> 1) & 1), double((m >> 2) & 1), double((m >> 3) & 1)};
    ReturnReals(result, v, 4);
}

// ---- depth, culling, stack, maps, scissor, flushes -------------------------------------------------------

void F_SetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("gpu_set_sprite_cull() - should be given a single parameter");
        return;
    }
    // Changes the flag alone: no batch is flushed and no render state is written.
    g_SpriteCulling = ZBGetBool(args, 0);
}

void F_GetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Error_Raise("gpu_get_sprite_cull() - shouldn't take any arguments");
        return;
    }
    result = RValue_MakeReal(g_SpriteCulling ? 1 : 0);
}

void F_SetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
        return;
    }
    // Kept in the draw state and not in the render state manager, so the state maps do not carry
    // it. The narrowing to float shows in the getter: 0.1 reads back as about 0.1000000015.
    g_DrawState.depth = float(ZBGetReal(args, 0));
}

void F_GetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(0);
    if (argc != 0) {
        Error_Raise("gpu_get_depth() - shouldn't take any arguments");
        return;
    }
    result = RValue_MakeReal(g_DrawState.depth);
}

void F_PushState(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(-1);
    // The stack belongs to the render state manager, where the setters above keep their values.
    Rsm().PushState();
}

void F_PopState(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(-1);
    Rsm().PopState(false);
}

// Ties a key of the state map to a state number. gpu_get_state and gpu_set_state use the same
// tables, which keeps what one writes readable by the other.
struct MapKey {
    const char* key;
    int32_t state;
    // The state word holds float bits, so it has to pass through Bits and FloatBitsOf and not a
    // numeric cast.
    bool isFloat;
};
// The size is written out, so adding a row means raising it. A size larger than the number of rows
// would leave a null key, which F_SetState would hand to strcmp. The strings are the interface to
// scripts: renaming one makes maps saved under the old key lose that state silently.
const MapKey kRenderKeys[26] = {
    {"blendenable", 12, false},
    {"ztestenable", 1, false},
    {"zfunc", 9, false},
    {"zwriteenable", 4, false},
    {"fogenable", 13, false},
    {"fogcolor", 15, false},
    {"fogstart", 17, true},
    {"fogend", 18, true},
    {"cullmode", 8, false},
    {"srcblend", 6, false},
    {"destblend", 7, false},
    {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false},
    {"sepalphaenable", 33, false},
    {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false},
    {"alphatestref", 10, false},
    {"alphatestfunc", 11, false},
    {"stencilenable", 25, false},
    {"stencilfunc", 29, false},
    {"stencilref", 30, false},
    {"stencilreadmask", 31, false},
    {"stencilwritemask", 32, false},
    {"stencilfail", 26, false},
    {"stencilzfail", 27, false},
    {"stencilpass", 28, false},
};
// These keys are stems to which the stage number is appended, as in magfilter0. F_SetState matches
// by stem and stops at the first hit, so no key may be the beginning of another.
const MapKey kSamplerKeys[10] = {
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false}, {"mipfilter", SS_MIPFILTER, false},
    {"addressu", SS_ADDRESSU, false},   {"addressv", SS_ADDRESSV, false},   {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true},        {"mipbias", SS_MIPBIAS, true},      {"maxaniso", SS_MAXANISOTROPY, false},
    {"mipenable", SS_MIPENABLE, false},
};

// Integers are given unsigned here, unlike in the single getters: a word of 0xFFFFFFFF becomes
// 4294967295 in the map but -1 from F_RenderStateGet. StateValue turns both into the same word.
double MapValue(uint32_t v, bool isFloat) { return isFloat ? double(Bits(v)) : double(v); }
// Undoes MapValue: a float entry becomes its bit pattern again, any other entry its integer word.
uint32_t StateValue(const RValue& v, bool isFloat) {
    const double d = RValue_ToReal(&v);
    if (isFloat) return FloatBitsOf(float(d));
    return uint32_t(int64_t(d));  // the low 32 bits (4294967295 gives -1)
}

// Takes a snapshot of the render and sampler states in a new map and returns its index. The map is
// an ordinary one that stays until it is destroyed, so a script calling this every frame must free
// it.
void F_GetState(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Held to the end of the function, so the map is created, looked up and filled under one lock.
    DsLockGuard lock;
    const int32_t index = DsMap_CreateFromArgs(0);
    DsMap* map = DsMap_Get(index);
    // Set before the null check, so the index is returned even when the map cannot be filled.
    result = RValue_MakeReal(index);
    if (!map) return;
    for (const MapKey& k : kRenderKeys)
        map->AddRealOrString(k.key, MapValue(Rsm().RenderState(k.state), k.isFloat), nullptr);
    // Room enough for the longest stem, nine characters, with its stage digits and the terminator.
    char key[32];
    for (const MapKey& k : kSamplerKeys)
        for (int32_t s = 0; s < TEXTURE_STAGES; ++s) {
            // Gives ten keys for each stage, magfilter0, magfilter1 and so on, beside the 26
            // render state keys.
            std::snprintf(key, sizeof key, "%s%d", k.key, s);
            map->AddRealOrString(key, MapValue(Rsm().SamplerState(s, k.state), k.isFloat), nullptr);
        }
}

// Applies a map such as gpu_get_state makes. States without a key in the map keep their value, so
// a script may pass a small map with a few entries. The values are raw state words and not setter
// arguments: addressu0 with 0 means repeat, where gpu_set_texrepeat takes true for it.
void F_SetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Keeps the map in place while its nodes are walked.
    DsLockGuard lock;
    DsMap* map = DsMap_Get(ZBGetInt32(args, 0));
    if (!map) {
        Error_Raise("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // The order of the walk does not matter for these keys, as each one addresses a state of its
    // own.
    for (DsMapNode* n = map->First(); n; n = map->Next(n)) {
        // Keys that are no strings, or have no text, are passed over without an error; unknown
        // names are ignored in the same way further down.
        if (RValue_GetKind(&n->key) != VALUE_STRING || !n->key.str) continue;
        const char* key = CountedString_GetText(n->key.str);
        bool done = false;
        // Render state names have to match in full. They are tried first, and the done flag keeps
        // a matched key out of the sampler search.
        for (const MapKey& k : kRenderKeys)
            if (std::strcmp(key, k.key) == 0) {
                Rsm().SetRenderState(k.state, StateValue(n->value, k.isFloat));
                done = true;
                break;
            }
        if (done) continue;
        for (const MapKey& k : kSamplerKeys) {
            const size_t len = std::strlen(k.key);
            // Compares the stem alone; what follows it in the key is the stage.
            if (std::strncmp(key, k.key, len) != 0) continue;
            const char* digits = key + len;
            // A stem with no digit after it names no stage, and as no other stem can match, the
            // search ends. This also keeps a sign away from atoi, so a key such as magfilter-1 is
            // ignored.
            if (*digits < '0' || *digits > '9') break;
            // Reads as many digits as follow: magfilter12 gives stage 12, which the range check
            // below drops, and is not mistaken for stage 1.
            const int32_t stage = std::atoi(digits);
            if (stage >= 0 && stage < TEXTURE_STAGES)
                Rsm().SetSamplerState(stage, k.state, StateValue(n->value, k.isFloat));
            break;
        }
    }
}

// Accepts a struct with x, y, w and h, the form gpu_get_scissor returns, or four numbers.
void F_SetScissor(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    int32_t r[4];
    if (argc == 1 && RValue_GetKind(&args[0]) == VALUE_OBJECT && args[0].obj) {
        static const char* const kNames[4] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4; ++i) {
            RValue* m = args[0].obj->FindMember(kNames[i]);
            // A missing or unset member abandons the call before anything is changed. No error is
            // raised, and the scissor stays as it was.
            if (!m || RValue_GetKind(m) == VALUE_UNSET) return;
            r[i] = RValue_ToInt32(m);
        }
    } else if (argc >= 4) {
        for (int i = 0; i < 4; ++i) r[i] = ZBGetInt32(args, i);
    } else {
        // Any other kind of call is ignored silently, so a wrong argument count is not reported.
        return;
    }
    // Vertices already in the batch were queued under the old scissor. They must be drawn before
    // it changes, or they would be clipped by the new rectangle.
    Graphics_FlushBatch();
    Graphics_SetScissor(r[0], r[1], r[2], r[3]);
}

// Builds a new plain struct on every call, so a script that changes its members does not move the
// scissor.
void F_GetScissor(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, 0);
    // When no object can be made, result is left as the caller passed it.
    if (!s) return;
    Struct_InitPlain(s);
    // The value is assembled by hand: pointer, flags and kind together make it an object
    // reference.
    result.obj = s;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    static const char* const kNames[4] = {"x", "y", "w", "h"};
    // The member names have to stay the same as in F_SetScissor, which looks them up by name when
    // the struct is passed back.
    for (int i = 0; i < 4; ++i) s->SetMemberReal(kNames[i], double(g_View.deviceScissor[i]));
}

// Draws what has been batched so far without changing any state.
void F_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Graphics_FlushBatch();
    result = RValue_MakeReal(0);
}

void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Queued vertices may still need the textures released below, so they are drawn first.
    Graphics_FlushBatch();
    // The next pointer is read after Texture_Flush has run on t, so the flush must leave the
    // texture allocated and linked in the list.
    for (CTexture* t = g_TextureList; t; t = t->next) {
        // Such textures keep both their contents and their bindings.
        if (t->flags & TEXTURE_FLAG_KEEP_ON_FLUSH) continue;
        // The batch, the texture stages and the render target code may each remember this texture.
        // They are made to forget it before the flush, or a later comparison could take it for
        // still bound.
        if (g_Batch.texture == t) g_Batch.texture = nullptr;
        Graphics_ForgetStageTexture(t);
        RenderTarget_Forget(t);
        Texture_Flush(t);
    }
    result = RValue_MakeReal(0);
}

// ---- lights -----------------------------------------------------------------------------------------

bool LightIndex(int32_t index) {
    // The light table has eight slots, and every light builtin indexes it unchecked after this
    // test. The error is raised here, so callers simply return on false; 8 is already out of
    // range.
    if (index >= 0 && index < 8) return true;
    Error_Raise("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

void ColourFloats(int32_t colour, float scale, float out[4]) {
    // The lowest byte goes to the first float, the next two bytes to the following ones. With a
    // scale of 1/255 the colour 255 gives 1, 0, 0 and 0x00FF00 gives 0, 1, 0. The top byte is
    // dropped and the fourth float is fixed at 1.
    out[0] = float(colour & 0xFF) * scale;
    out[1] = float((colour >> 8) & 0xFF) * scale;
    out[2] = float((colour >> 16) & 0xFF) * scale;
    out[3] = 1.0f;
}

void F_SetLighting(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Without an argument lighting is switched off.
    const bool on = argc >= 1 && ZBGetBool(args, 0);
    // Kept in two places: the light table answers F_GetLighting, the render state serves drawing.
    // Setting the lighting state elsewhere would leave the getter behind.
    g_LightTable.lightingEnabled = on;
    Rsm().SetRenderState(RS_LIGHTING, on ? 1 : 0);
}

void F_GetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_LightTable.lightingEnabled ? 1 : 0);
}

void F_DefineAmbient(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t colour = ZBGetInt32(args, 0);
    // The colour is kept as given for F_GetAmbient, beside the floats derived from it, so the
    // getter loses nothing to rounding.
    g_LightTable.ambientColour = uint32_t(colour);
    ColourFloats(colour, 1.0f / 255.0f, g_LightTable.ambient);
    // Marks the light constants as changed. Without the mark the new values would sit in the table
    // while drawing went on with the old ones. Each function here that edits the ambient colour or
    // a slot does the same.
    g_DeviceStateDirty |= DSG_LIGHT_CONSTANTS;
}

void F_GetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The stored word is unsigned, so an ambient colour passed as -1 reads as 4294967295.
    result = RValue_MakeReal(double(g_LightTable.ambientColour));
}

// Takes index, direction x, y, z and colour. It fills the slot twice, once in the layout for the
// shaders and once in the plain fields, and both have to describe the same light. The enabled flag
// is not touched, so defining a light does not switch it on.
void F_DefineDirection(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 5) return;
    const int32_t index = ZBGetInt32(args, 0);
    if (!LightIndex(index)) return;
    const float dx = ZBGetFloat(args, 1), dy = ZBGetFloat(args, 2), dz = ZBGetFloat(args, 3);
    const int32_t colour = ZBGetInt32(args, 4);
    // Scales the direction to length 1: for 0, 3, 4 the length is 5 and k is 0.2, giving 0, 0.6,
    // 0.8.
    const float k = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    LightSlot& l = g_LightTable.slots[index];
    l.shaderKind = 0;
    // The shader copy is reversed and points toward the light, so 0, 3, 4 is stored as 0, -0.6,
    // -0.8 with a fourth value of 1. posdir below keeps the direction as the script gave it, at
    // length 1.
    const float dir[4] = {-dx * k, -dy * k, -dz * k, 1.0f};
    std::memcpy(l.shaderDirection, dir, sizeof dir);
    // Clears the position and range that a point light may have left in this slot.
    for (float& v : l.shaderPosRange) v = 0;
    // As a float this constant equals 1.0f / 255.0f, so the two colour copies in the slot come out
    // the same.
    ColourFloats(colour, 0.003921569f, l.shaderColour);
    l.kind = 0;
    ColourFloats(colour, 1.0f / 255.0f, l.colour);
    l.posdir[0] = dx * k, l.posdir[1] = dy * k, l.posdir[2] = dz * k;
    g_DeviceStateDirty |= DSG_LIGHT_CONSTANTS;
}

// Takes index, position x, y, z, range and colour. Like F_DefineDirection it fills both copies of
// the slot and leaves the enabled flag alone.
void F_DefinePoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    const int32_t index = ZBGetInt32(args, 0);
    if (!LightIndex(index)) return;
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2), z = ZBGetFloat(args, 3), range = ZBGetFloat(args, 4);
    const int32_t colour = ZBGetInt32(args, 5);
    LightSlot& l = g_LightTable.slots[index];
    // Kind 1 is a point light, kind 0 a directional one. F_LightGet uses this field to decide
    // which of the two vectors to report.
    l.shaderKind = 1;
    // Clears all four values, so no direction of an earlier directional light stays in the shader
    // copy.
    for (float& v : l.shaderDirection) v = 0;
    const float pr[4] = {x, y, z, range};
    std::memcpy(l.shaderPosRange, pr, sizeof pr);
    ColourFloats(colour, 0.003921569f, l.shaderColour);
    l.kind = 1;
    ColourFloats(colour, 1.0f / 255.0f, l.colour);
    // posdir holds the position for this kind and the direction for kind 0, so it can be read
    // correctly only together with kind.
    l.posdir[0] = x, l.posdir[1] = y, l.posdir[2] = z;
    l.range = range;
    g_DeviceStateDirty |= DSG_LIGHT_CONSTANTS;
}

// Works on a slot whether or not a light was defined in it, so a script may enable first and
// define afterwards.
void F_LightEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t index = ZBGetInt32(args, 0);
    if (!LightIndex(index)) return;
    LightSlot& l = g_LightTable.slots[index];
    l.enabled = ZBGetBool(args, 1);
    // The same flag as a number; F_LightGet returns this copy, so the two must change together.
    l.enabledFloat = l.enabled ? 1.0f : 0.0f;
    g_DeviceStateDirty |= DSG_LIGHT_CONSTANTS;
}

// Returns seven numbers: enabled, kind, four values of direction or position, and colour. They are
// taken from the shader copy of the slot, so the encoding done by the define functions has to be
// undone here.
void F_LightGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t index = ZBGetInt32(args, 0);
    // Not done through LightIndex because this builtin raises its own message.
    if (index < 0 || index > 7) {
        Error_Raise("draw_light_get() - light index out of range");
        return;
    }
    const LightSlot& l = g_LightTable.slots[index];
    double abcd[4];
    if (l.shaderKind == 0) {
        // Reverses the direction again, so the script gets back the way it gave, though at length
        // 1. Adding 0.0 turns a negative zero into plain zero: a stored 0 would otherwise come out
        // as -0.
        for (int i = 0; i < 3; ++i) abcd[i] = -double(l.shaderDirection[i]) + 0.0;
        // A direction has no range, so the fourth place is a fixed 1; for a point light it holds
        // the range.
        abcd[3] = 1;
    } else {
        for (int i = 0; i < 4; ++i) abcd[i] = l.shaderPosRange[i];
    }
    double colour = 0;
    // Puts the colour together again with the first float as lowest byte. Colour 255 was stored as
    // 1, 0, 0, 1 and gives 255 + 255 * 16777216 = 4278190335. The fixed fourth float thus always
    // fills the top byte, and the sum needs a double because it exceeds an int32_t.
    for (int c = 0; c < 4; ++c) colour += std::trunc(double(l.shaderColour[c]) * 255.0) * std::pow(256.0, c);
    const double v[7] = {l.enabledFloat, double(l.shaderKind), abcd[0], abcd[1], abcd[2], abcd[3], colour};
    ReturnReals(result, v, 7);
}

// ---- registration ------------------------------------------------------------------------------------

struct Entry {
    BuiltinFunction function;
    // The argument count handed to Function_Add. The entries with -1 are functions that take more
    // than one form of call and look at argc themselves.
    int32_t args;
};

// Expands once per row of kRenderStates, setters first and getters second. Rows without a setter
// name are skipped, and the casts to void give both arms of the conditional the same type.
template <int... I>
void AddRenderStates(std::unordered_map<std::string, Entry>& m, std::integer_sequence<int, I...>) {
    ((kRenderStates[I].setName ? (void)(m[kRenderStates[I].setName] = {F_RenderStateSet<I>, 1}) : (void)0), ...);
    ((m[kRenderStates[I].getName] = {F_RenderStateGet<I>, 0}), ...);
}

// Expands once per row of kSamplers. The row number has to be a compile-time constant to name the
// instantiations, so they are passed to the lambda as function pointers.
template <int... I>
void AddSamplers(std::unordered_map<std::string, Entry>& m, std::integer_sequence<int, I...>) {
    auto add = [&](const SamplerFamily& f, BuiltinFunction set, BuiltinFunction setExt, BuiltinFunction get,
                   BuiltinFunction getExt) {
        // In the order of SamplerFamily::names, each with its argument count; the loop below pairs
        // them by position.
        const Entry e[4] = {{set, 1}, {setExt, 2}, {get, 0}, {getExt, 1}};
        for (int k = 0; k < 4; ++k) {
            m[f.names[k]] = e[k];
            // An alias shares the entry of its main name, so gpu_set_tex_filter runs the very
            // function of gpu_set_texfilter, with the same error texts.
            if (f.alias[k]) m[f.alias[k]] = e[k];
        }
    };
    (add(kSamplers[I], F_SamplerSet<I>, F_SamplerSetExt<I>, F_SamplerGet<I>, F_SamplerGetExt<I>), ...);
}

}  // namespace

// Gathers the functions by name in a map and then adds them in the order of kOrder. The detour is
// needed because the tables above are grouped by kind, while the function table is to be filled in
// one fixed order that also mixes in the matrix builtins.
void GPU_RegisterBuiltins() {
    std::unordered_map<std::string, Entry> m;
    // The sequences run from 0 to the table size minus one, so a new row is picked up here without
    // a change.
    AddRenderStates(m, std::make_integer_sequence<int, int(std::size(kRenderStates))>());
    AddSamplers(m, std::make_integer_sequence<int, int(std::size(kSamplers))>());
    // The builtins that fit neither table. The two spellings of colour map to the same functions.
    const std::pair<const char*, Entry> others[] = {
        {"draw_texture_flush", {F_DrawTextureFlush, 0}},
        {"draw_flush", {F_DrawFlush, 0}},
        {"gpu_set_sprite_cull", {F_SetSpriteCull, 1}},
        {"gpu_get_sprite_cull", {F_GetSpriteCull, 0}},
        {"gpu_set_depth", {F_SetDepth, 1}},
        {"gpu_get_depth", {F_GetDepth, 0}},
        {"gpu_set_fog", {F_SetFog, -1}},
        {"gpu_get_fog", {F_GetFog, 0}},
        {"gpu_set_blendmode", {F_SetBlendmode, 1}},
        {"gpu_get_blendmode", {F_GetBlendmode, 0}},
        {"gpu_set_blendmode_ext", {F_SetBlendmodeExt, -1}},
        {"gpu_set_blendmode_ext_sepalpha", {F_SetBlendmodeExtSepalpha, -1}},
        {"gpu_get_blendmode_ext", {F_GetBlendmodeExt, 0}},
        {"gpu_get_blendmode_ext_sepalpha", {F_GetBlendmodeExtSepalpha, 0}},
        {"gpu_set_blendequation", {F_SetBlendequation, 1}},
        {"gpu_set_blendequation_sepalpha", {F_SetBlendequationSepalpha, 2}},
        {"gpu_get_blendequation", {F_GetBlendequation, 0}},
        {"gpu_get_blendequation_sepalpha", {F_GetBlendequationSepalpha, 0}},
        {"gpu_set_colorwriteenable", {F_SetColourwriteenable, -1}},
        {"gpu_set_colourwriteenable", {F_SetColourwriteenable, -1}},
        {"gpu_get_colorwriteenable", {F_GetColourwriteenable, 0}},
        {"gpu_get_colourwriteenable", {F_GetColourwriteenable, 0}},
        {"gpu_push_state", {F_PushState, 0}},
        {"gpu_pop_state", {F_PopState, 0}},
        {"gpu_get_state", {F_GetState, 0}},
        {"gpu_set_state", {F_SetState, 1}},
        {"gpu_set_scissor", {F_SetScissor, -1}},
        {"gpu_get_scissor", {F_GetScissor, 0}},
        {"draw_light_define_ambient", {F_DefineAmbient, 1}},
        {"draw_light_define_direction", {F_DefineDirection, 5}},
        {"draw_light_define_point", {F_DefinePoint, 6}},
        {"draw_light_enable", {F_LightEnable, 2}},
        {"draw_set_lighting", {F_SetLighting, 1}},
        {"draw_light_get_ambient", {F_GetAmbient, 0}},
        {"draw_light_get", {F_LightGet, 1}},
        {"draw_get_lighting", {F_GetLighting, 0}},
    };
    // Assignment replaces an entry of the same name, so a name listed here would win over one from
    // the tables.
    for (const auto& [name, e] : others) m[name] = e;

    // The group's order: the matrix builtins keep theirs (Matrix_RegisterBuiltins).
    static const char* const kOrder[] = {"matrix_get",
                                         "matrix_set",
                                         "matrix_build_identity",
                                         "matrix_build",
                                         "matrix_build_lookat",
                                         "matrix_build_projection_ortho",
                                         "matrix_build_projection_perspective",
                                         "matrix_build_projection_perspective_fov",
                                         "matrix_multiply",
                                         "matrix_transform_vertex",
                                         "matrix_inverse",
                                         "draw_texture_flush",
                                         "draw_flush",
                                         "matrix_stack_push",
                                         "matrix_stack_pop",
                                         "matrix_stack_set",
                                         "matrix_stack_clear",
                                         "matrix_stack_top",
                                         "matrix_stack_is_empty",
                                         "gpu_set_sprite_cull",
                                         "gpu_set_stencil_enable",
                                         "gpu_set_stencil_func",
                                         "gpu_set_stencil_ref",
                                         "gpu_set_stencil_read_mask",
                                         "gpu_set_stencil_write_mask",
                                         "gpu_set_stencil_fail",
                                         "gpu_set_stencil_depth_fail",
                                         "gpu_set_stencil_pass",
                                         "gpu_set_blendenable",
                                         "gpu_set_depth",
                                         "gpu_set_ztestenable",
                                         "gpu_set_zfunc",
                                         "gpu_set_zwriteenable",
                                         "gpu_set_fog",
                                         "gpu_set_cullmode",
                                         "gpu_set_blendmode",
                                         "gpu_set_blendmode_ext",
                                         "gpu_set_blendmode_ext_sepalpha",
                                         "gpu_set_blendequation",
                                         "gpu_set_blendequation_sepalpha",
                                         "gpu_set_colorwriteenable",
                                         "gpu_set_colourwriteenable",
                                         "gpu_set_alphatestenable",
                                         "gpu_set_alphatestref",
                                         "gpu_set_texfilter",
                                         "gpu_set_texfilter_ext",
                                         "gpu_set_texrepeat",
                                         "gpu_set_texrepeat_ext",
                                         "gpu_set_tex_filter",
                                         "gpu_set_tex_filter_ext",
                                         "gpu_set_tex_repeat",
                                         "gpu_set_tex_repeat_ext",
                                         "gpu_set_tex_mip_filter",
                                         "gpu_set_tex_mip_filter_ext",
                                         "gpu_set_tex_mip_bias",
                                         "gpu_set_tex_mip_bias_ext",
                                         "gpu_set_tex_min_mip",
                                         "gpu_set_tex_min_mip_ext",
                                         "gpu_set_tex_max_mip",
                                         "gpu_set_tex_max_mip_ext",
                                         "gpu_set_tex_max_aniso",
                                         "gpu_set_tex_max_aniso_ext",
                                         "gpu_set_tex_mip_enable",
                                         "gpu_set_tex_mip_enable_ext",
                                         "gpu_get_sprite_cull",
                                         "gpu_get_stencil_enable",
                                         "gpu_get_stencil_func",
                                         "gpu_get_stencil_ref",
                                         "gpu_get_stencil_read_mask",
                                         "gpu_get_stencil_write_mask",
                                         "gpu_get_stencil_fail",
                                         "gpu_get_stencil_depth_fail",
                                         "gpu_get_stencil_pass",
                                         "gpu_get_blendenable",
                                         "gpu_get_depth",
                                         "gpu_get_ztestenable",
                                         "gpu_get_zfunc",
                                         "gpu_get_zwriteenable",
                                         "gpu_get_fog",
                                         "gpu_get_cullmode",
                                         "gpu_get_blendmode",
                                         "gpu_get_blendmode_ext",
                                         "gpu_get_blendmode_ext_sepalpha",
                                         "gpu_get_blendmode_src",
                                         "gpu_get_blendmode_dest",
                                         "gpu_get_blendmode_srcalpha",
                                         "gpu_get_blendmode_destalpha",
                                         "gpu_get_blendequation",
                                         "gpu_get_blendequation_sepalpha",
                                         "gpu_get_colorwriteenable",
                                         "gpu_get_colourwriteenable",
                                         "gpu_get_alphatestenable",
                                         "gpu_get_alphatestref",
                                         "gpu_get_texfilter",
                                         "gpu_get_texfilter_ext",
                                         "gpu_get_texrepeat",
                                         "gpu_get_texrepeat_ext",
                                         "gpu_get_tex_filter",
                                         "gpu_get_tex_filter_ext",
                                         "gpu_get_tex_repeat",
                                         "gpu_get_tex_repeat_ext",
                                         "gpu_get_tex_mip_filter",
                                         "gpu_get_tex_mip_filter_ext",
                                         "gpu_get_tex_mip_bias",
                                         "gpu_get_tex_mip_bias_ext",
                                         "gpu_get_tex_min_mip",
                                         "gpu_get_tex_min_mip_ext",
                                         "gpu_get_tex_max_mip",
                                         "gpu_get_tex_max_mip_ext",
                                         "gpu_get_tex_max_aniso",
                                         "gpu_get_tex_max_aniso_ext",
                                         "gpu_get_tex_mip_enable",
                                         "gpu_get_tex_mip_enable_ext",
                                         "gpu_push_state",
                                         "gpu_pop_state",
                                         "gpu_get_state",
                                         "gpu_set_state",
                                         "gpu_set_scissor",
                                         "gpu_get_scissor",
                                         "draw_light_define_ambient",
                                         "draw_light_define_direction",
                                         "draw_light_define_point",
                                         "draw_light_enable",
                                         "draw_set_lighting",
                                         "draw_light_get_ambient",
                                         "draw_light_get",
                                         "draw_get_lighting"};
    const std::unordered_map<std::string, std::pair<BuiltinFunction, int32_t>>& matrices = Matrix_Builtins();
    // Walks the list and not the maps, whose iteration order is unspecified. A builtin missing
    // from kOrder is never registered, and nothing reports it.
    for (const char* name : kOrder) {
        auto mi = matrices.find(name);
        // The matrix builtins are looked up first, so they win if a name were in both maps.
        if (mi != matrices.end()) {
            Function_Add(name, mi->second.first, mi->second.second);
            continue;
        }
        auto it = m.find(name);
        // A name in the list that no map knows is passed over without an error.
        if (it != m.end()) Function_Add(name, it->second.function, it->second.args);
    }
    // Starts the matrix stack with one identity matrix at level 0. Registering again would drop
    // whatever had been pushed by then.
    g_MatrixStack.level = 0;
    g_MatrixStack.levels[0] = Matrix_Identity();
}
