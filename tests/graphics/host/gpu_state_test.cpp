// The gpu_* and draw_light_* builtins: what each writes into the render
// state manager, state maps, the light table, and the group's registration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NullFixture.h"
#include "ScriptState.h"
#include "core/RValue.h"
#include "graphics/GpuState.h"
#include "graphics/RenderState.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Fills up in the order errors are raised. Tests compare it whole, so a missing, extra or
// reordered message fails them. It sits at namespace scope because RecordRaised is a plain
// function that receives only the error info.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// Runs the builtins as a script would: SetUp registers the group, Call looks a name up and invokes
// it, and Real and Reals unpack the result. The tests then compare what the getters return with
// what the setters left in the render state manager.
class GpuStateTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        // Installs the recorder before the builtins are registered. The list is cleared right
        // after, so a test starts with no messages from an earlier one.
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        GPU_RegisterBuiltins();
    }
    // The light table and the sprite culling flag are globals that tests here change, so they go
    // back to their start values first. The base fixture goes down last, the reverse of SetUp.
    void TearDown() override {
        g_LightTable = LightTable{};
        g_SpriteCulling = true;
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    // Takes over the arguments and frees them after the call, so arrays passed in must not be used
    // again. The result belongs to the caller. An unknown name fails the test and yields
    // undefined; the check is an EXPECT because gtest's ASSERT macros need a function returning
    // void.
    RValue Call(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        // Named so that it lives until Call returns; an unnamed temporary would be gone before the
        // builtin ran.
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Reads the number before freeing the value and does not look at its kind, so the result only
    // means something for builtins that return a number. Setters go through it too, with the
    // result dropped.
    double Real(const char* name, std::vector<RValue> args = {}) {
        RValue r = Call(name, std::move(args));
        const double d = r.real;
        RValue_Free(&r);
        return d;
    }
    // A result that is not an array gives an empty vector, so comparing it with the expected list
    // fails instead of reading a bad pointer.
    std::vector<double> Reals(const char* name, std::vector<RValue> args = {}) {
        RValue r = Call(name, std::move(args));
        std::vector<double> out;
        if (RValue_GetKind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < r.arr->length; ++i) out.push_back(r.arr->values[i].real);
        RValue_Free(&r);
        return out;
    }
    static RValue N(double d) { return RValue_MakeReal(d); }
    // The array made here is freed by Call once it is passed as an argument.
    static RValue Array(std::vector<double> v) {
        RValue r = RValue_MakeUndefined();
        Array_CreateFromReals(&r, int64_t(v.size()), v.data());
        return r;
    }
    static uint32_t State(int32_t i) { return g_RenderStateManager.RenderState(i); }
};

TEST_F(GpuStateTest, TheGroupRegistersEveryBuiltinInItsOrder) {
    // Relies on the table holding this group alone, which TearDown ensures by freeing it. With 127
    // entries the last index is 126, checked below, so adding or moving a builtin means changing
    // these numbers.
    EXPECT_EQ(g_BuiltinFunctionCount, 127);
    EXPECT_STREQ(Function_GetEntry(0)->name, "matrix_get");
    EXPECT_STREQ(Function_GetEntry(11)->name, "draw_texture_flush");
    EXPECT_STREQ(Function_GetEntry(19)->name, "gpu_set_sprite_cull");
    EXPECT_STREQ(Function_GetEntry(126)->name, "draw_get_lighting");
    EXPECT_EQ(Function_GetEntry(33)->argumentCount, -1);  // gpu_set_fog
}

TEST_F(GpuStateTest, BlendModesAndEquationsWriteTheirStates) {
    // One row: the mode passed in, the source, destination and operation expected for both colour
    // and alpha, and what gpu_get_blendmode reports afterwards.
    struct Mode {
        int32_t mode;
        uint32_t src, dest, op;
        double readBack;
    };
    // Reading back does not always return the mode that was set. Mode 5 stores factors 5 and 2
    // like mode 1 and reads back as 1, mode 7 stores the same as mode 0, and mode 4 reads back as
    // -1.
    const Mode modes[] = {{0, 5, 6, 0, 0},  {1, 5, 2, 0, 1}, {2, 5, 4, 0, 2}, {3, 1, 4, 0, 3},
                          {4, 2, 2, 3, -1}, {5, 5, 2, 2, 1}, {7, 5, 6, 0, 0}};
    for (const Mode& m : modes) {
        // Switched on before each mode so that the 0 expected below proves the setter cleared it.
        g_RenderStateManager.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        EXPECT_EQ(Real("gpu_set_blendmode", {N(m.mode)}), -1);
        EXPECT_EQ(State(RS_SRCBLEND), m.src) << m.mode;
        EXPECT_EQ(State(RS_DESTBLEND), m.dest) << m.mode;
        EXPECT_EQ(State(RS_SRCBLENDALPHA), m.src) << m.mode;
        EXPECT_EQ(State(RS_DESTBLENDALPHA), m.dest) << m.mode;
        EXPECT_EQ(State(RS_BLENDOP), m.op) << m.mode;
        EXPECT_EQ(State(RS_BLENDOPALPHA), m.op) << m.mode;
        EXPECT_EQ(State(RS_SEPARATEALPHABLENDENABLE), 0u);
        EXPECT_EQ(Real("gpu_get_blendmode"), m.readBack) << m.mode;
    }
    const uint32_t ops[] = {0, 0, 4, 1, 3, 2, 0};  // equations 0..6
    // Equations 0, 1 and 6 all store operation 0, so the getter cannot tell them apart and answers
    // 1. The others come back as they were set: equation 2 stores 4 and reads as 2.
    const double back[] = {1, 1, 2, 3, 4, 5, 1};
    for (int32_t e = 0; e <= 6; ++e) {
        Real("gpu_set_blendequation", {N(e)});
        EXPECT_EQ(State(RS_BLENDOP), ops[e]) << e;
        EXPECT_EQ(Real("gpu_get_blendequation"), back[e]) << e;
    }
    // Colour gets equation 2 and alpha gets 5, which also turns separate alpha blending on.
    Real("gpu_set_blendequation_sepalpha", {N(2), N(5)});
    EXPECT_EQ(Reals("gpu_get_blendequation_sepalpha"), (std::vector<double>{2, 5}));
    EXPECT_EQ(State(RS_SEPARATEALPHABLENDENABLE), 1u);

    // The third element is ignored: two values are the minimum, not the exact length. The arrays
    // further down are one element short and are refused.
    Real("gpu_set_blendmode_ext", {Array({2, 4, 9})});
    EXPECT_EQ(Reals("gpu_get_blendmode_ext"), (std::vector<double>{2, 4}));
    Real("gpu_set_blendmode_ext_sepalpha", {N(1), N(2), N(3), N(4)});
    EXPECT_EQ(Reals("gpu_get_blendmode_ext_sepalpha"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_TRUE(g_raised.empty());
    Real("gpu_set_blendmode_ext", {Array({2})});
    Real("gpu_set_blendmode_ext_sepalpha", {Array({1, 2, 3})});
    const std::vector<std::string> expected = {"gpu_set_blendmode_ext() - invalid array (must be 2 values)",
                                               "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"};
    EXPECT_EQ(g_raised, expected);
}

TEST_F(GpuStateTest, FogColourWritesStencilAndSamplerRanges) {
    // The colour comes back with its top byte filled: 0x0000FF is read as 0xFF0000FF, which is
    // 4278190335.
    Real("gpu_set_fog", {N(1), N(0x0000FF), N(10), N(20)});
    EXPECT_EQ(Reals("gpu_get_fog"), (std::vector<double>{1, 4278190335.0, 10, 20}));
    // Switching fog off changes only the first value. The new colour and distances are dropped,
    // and the getter still reports those of the earlier call.
    Real("gpu_set_fog", {N(0), N(0x00FF00), N(0), N(100)});
    EXPECT_EQ(Reals("gpu_get_fog"), (std::vector<double>{0, 4278190335.0, 10, 20}));
    Real("gpu_set_colourwriteenable", {Array({1, 0, 1, 0})});
    // The first element is the lowest bit, so {1, 0, 1, 0} gives 1 + 4 = 5.
    EXPECT_EQ(State(RS_COLORWRITEENABLE), 5u);
    EXPECT_EQ(Reals("gpu_get_colorwriteenable"), (std::vector<double>{1, 0, 1, 0}));

    // 1 and 8 are the ends of the accepted range, and 0 and 9 below lie just outside it. A refused
    // value raises an error and leaves the stored 8 alone.
    for (const int32_t f : {1, 8}) Real("gpu_set_stencil_func", {N(f)});
    EXPECT_EQ(Real("gpu_get_stencil_func"), 8);
    EXPECT_TRUE(g_raised.empty());
    for (const int32_t f : {0, 9}) Real("gpu_set_stencil_func", {N(f)});
    Real("gpu_set_stencil_pass", {N(9)});
    const std::vector<std::string> expected = {
        "Invalid argument cmp_func - should be one of the cmpfunc_* constants",
        "Invalid argument cmp_func - should be one of the cmpfunc_* constants",
        "Invalid argument stencil_op - should be one of the stencilop_* constants"};
    EXPECT_EQ(g_raised, expected);
    EXPECT_EQ(Real("gpu_get_stencil_func"), 8);

    g_raised.clear();
    Real("gpu_set_tex_max_aniso", {N(16)});
    // One past the limit is reported through the output, not as a script error, and the 16 set
    // before it stays. Sampler 5 reads 16 because the setter without an index reaches it too.
    Real("gpu_set_tex_max_aniso", {N(17)});
    EXPECT_NE(Output().find("gpu_set_tex_max_aniso() - value must be between 1 and 16"), std::string::npos);
    EXPECT_EQ(Real("gpu_get_tex_max_aniso_ext", {N(5)}), 16);
    // Sampler index 8 is ignored without a script error: nothing is stored, the filter getter
    // answers 0 and the mip bias getter -1.
    Real("gpu_set_texfilter_ext", {N(8), N(1)});
    EXPECT_EQ(Real("gpu_get_texfilter_ext", {N(8)}), 0);
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {N(8)}), -1);
    Real("gpu_set_tex_filter_ext", {N(2), N(1)});
    EXPECT_EQ(Real("gpu_get_texfilter_ext", {N(2)}), 1);
    // Still 0 although sampler 2 is now filtered, so the getter without an index does not report
    // that sampler.
    EXPECT_EQ(Real("gpu_get_texfilter"), 0);
    Real("gpu_set_texrepeat", {N(1)});
    // Repeat is stored as address mode 0, and the getter turns that back into 1.
    EXPECT_EQ(g_RenderStateManager.SamplerState(7, SS_ADDRESSV), 0u);
    EXPECT_EQ(Real("gpu_get_tex_repeat_ext", {N(7)}), 1);
    Real("gpu_set_tex_mip_bias", {N(-0.5)});
    EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {N(3)}), -0.5);
    EXPECT_TRUE(g_raised.empty());

    Real("gpu_set_sprite_cull", {N(0)});
    EXPECT_FALSE(g_SpriteCulling);
    EXPECT_EQ(Real("gpu_get_sprite_cull"), 0);
    Real("gpu_set_depth", {N(-20000)});  // no clamp
    EXPECT_EQ(Real("gpu_get_depth"), -20000);
}

TEST_F(GpuStateTest, StateMapsHoldEveryStateAndRestoreIt) {
    // Puts the states at their defaults, so the values expected from the map are known.
    g_RenderStateManager.Reset();
    const int32_t map = int32_t(Real("gpu_get_state"));
    {
        // The lock is held only inside this block, while the map's nodes are read directly, and is
        // released before further builtins run.
        DsLockGuard lock;
        DsMap* m = DsMap_Get(map);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Size(), 26 + 80);
        // A missing key gives -12345, a value no check expects, so it fails the comparison without
        // a null node being read. The key string is freed once the lookup is done.
        auto value = [&](const char* key) {
            RValue k = RValue_MakeUndefined();
            RValue_SetString(&k, key);
            DsMapNode* n = m->Find(&k);
            RValue_Free(&k);
            return n ? n->value.real : -12345.0;
        };
        // The mask is held as an unsigned number: 0xFFFFFFFF is 4294967295 here, not -1.
        EXPECT_EQ(value("stencilreadmask"), 4294967295.0);
        EXPECT_EQ(value("maxmip3"), 16);
        EXPECT_EQ(value("fogend"), 1);
    }
    // Change some states, then the map brings them back.
    Real("gpu_set_blendmode", {N(1)});
    Real("gpu_set_tex_max_mip_ext", {N(3), N(2)});
    // Moves the fog end from 1 to 4. Together with the blend mode and the mip limit this covers a
    // render state, a sampler state and fog in one restore.
    Real("gpu_set_fog", {N(1), N(0xFF), N(3), N(4)});
    Real("gpu_set_state", {N(map)});
    EXPECT_EQ(State(RS_DESTBLEND), 6u);
    EXPECT_EQ(Real("gpu_get_tex_max_mip_ext", {N(3)}), 16);
    EXPECT_EQ(State(RS_STENCILMASK), 0xFFFFFFFFu);
    EXPECT_EQ(Reals("gpu_get_fog")[3], 1);
    EXPECT_TRUE(g_raised.empty());
    // No map has this index, so exactly one error is raised.
    Real("gpu_set_state", {N(9999)});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "gpu_set_state() - ds_map index is invalid");
    // Applying the map does not use it up, so the test still has to destroy it.
    DsMap_Destroy(map);

    // The stack.
    Real("gpu_push_state");
    // The map has already put the blend mode back to 0, so that is what the push saved and what
    // the pop must bring back.
    Real("gpu_set_blendmode", {N(3)});
    Real("gpu_pop_state");
    EXPECT_EQ(Real("gpu_get_blendmode"), 0);
}

TEST_F(GpuStateTest, LightsKeepTheirTableAndQueries) {
    // The direction (0, 0, 2) is stored at unit length as (0, 0, 1). Defining a light does not
    // enable it, so the first value read back is 0.
    Call("draw_light_define_direction", {N(0), N(0), N(0), N(2), N(0xFFFFFF)});
    EXPECT_EQ(Reals("draw_light_get", {N(0)}), (std::vector<double>{0, 0, 0, 0, 1, 1, 4294967295.0}));
    EXPECT_EQ(g_LightTable.slots[0].posdir[2], 1.0f);
    // The shader's copy points the opposite way, so both copies must be updated together.
    EXPECT_EQ(g_LightTable.slots[0].shaderDirection[2], -1.0f);
    Call("draw_light_enable", {N(0), N(1)});
    EXPECT_EQ(Reals("draw_light_get", {N(0)})[0], 1);
    Call("draw_light_define_point", {N(3), N(10), N(20), N(30), N(100), N(0x0000FF)});
    EXPECT_EQ(Reals("draw_light_get", {N(3)}), (std::vector<double>{0, 1, 10, 20, 30, 100, 4278190335.0}));
    // Unlike a light's colour, the ambient colour keeps its own top byte, 0x80. Red is the lowest
    // byte: 0x30 is 48, and 48 / 255 is about 0.188.
    Call("draw_light_define_ambient", {N(0x80102030)});
    EXPECT_EQ(Real("draw_light_get_ambient"), double(0x80102030u));
    EXPECT_FLOAT_EQ(g_LightTable.ambient[0], float(0x30) / 255.0f);
    Call("draw_set_lighting", {N(1)});
    EXPECT_EQ(Real("draw_get_lighting"), 1);
    EXPECT_EQ(State(RS_LIGHTING), 1u);
    EXPECT_TRUE(g_raised.empty());
    // 8 and -1 lie just outside the slots 0 to 7. The two builtins word the refusal differently.
    Call("draw_light_enable", {N(8), N(1)});
    Call("draw_light_get", {N(-1)});
    const std::vector<std::string> expected = {"Light index out of range - must be between 0 and 7 (inclusive)",
                                               "draw_light_get() - light index out of range"};
    EXPECT_EQ(g_raised, expected);
    // The lit built-in shader's constants hold the enabled directional light.
    float constants[132];
    DeviceState_Lights(constants);
    // Directional slot 0 starts at float 4, with its direction first and its colour four floats
    // later. The z of 1 matches posdir, not the negated shaderDirection.
    EXPECT_EQ(constants[4 + 2], 1.0f);  // directional slot 0: direction z
    EXPECT_EQ(constants[4 + 4], 1.0f);  // its red
}

}  // namespace
