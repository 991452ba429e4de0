// Layer effects on the null device, in games made with the builder: FX
// structs from definitions and room data, the fx and layer fx builtins, the
// effects manager's step, the temporary-surface pool, both filter modes
// drawn around their layers through the filter's shader, and layer shaders.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "app/GameHost.h"
#include "core/ScriptObject.h"
#include "graphics/Effects.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/RoomRender.h"
#include "graphics/Shaders.h"
#include "graphics/SurfacePool.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "layers/Layers.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"

namespace {

std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// A red-only tint: the tint filter's shader multiplies the picture by u_tint.
const char* const kBase = R"(
[game]
name = fx
window_width = 64
window_height = 48

[shader tint_shader]
program = tint_filter

[shader _filter_tint_shader]
program = tint_filter

[shader plain]
program = uniform_colour

[effect_definition tint]
json = {"name":"tint","type":"filter","parameters":[{"name":"u_tint","type":"float","elements":4,"defaults":[1,1,1,1]},{"name":"u_pic","type":"sampler","elements":1,"default":"spr_missing"},{"name":"u_level","type":"int","elements":1},{"name":"u_speed","type":"float","elements":1,"default":0.5,"convertValueToTimeModulated":2}]}

[sprite spr_white]
size = 8 8
colour = 0xFFFFFFFF

[object obj]
sprite = spr_white
)";

class EffectsTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (started) Host_EndGame();
        if (!savedRaise) savedRaise = g_VMExceptionHooks.throwScriptError;
        GraphicsTest_Reset();
        NullDevice_Get().ReleaseDevice();
        NullDevice_Get().ClearRecords();
        g_VMExceptionHooks.throwScriptError = savedRaise;
        std::remove(path.c_str());
    }

    void Start(const std::string& room) {
        GraphicsTest_Reset();
        NullDevice& dev = NullDevice_Get();
        dev.ReleaseDevice();
        dev.ClearRecords();
        g_GpuDevice = &dev;
        const std::vector<uint8_t> bytes =
            vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(std::string(kBase) + room, "fx.txt")).bytes;
        path = ::testing::TempDir() + "effects_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               ".win";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        static bool registered = false;
        if (!registered) Host_RegisterBuiltins();
        registered = true;
        std::string error;
        ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
        ASSERT_TRUE(Graphics_StartUp(nullptr, 0, 0));
        // The test host reads the game before its device starts: the
        // shaders are made now, as the program makes them once its window is up.
        for (auto& shader : g_Shaders.table) {
            shader->hasError = false;
            shader->error.clear();
            if (!Shader_Compile(shader.get())) continue;
            shader->builtins[LK_BASE_TEXTURE] = Shader_GetSamplerIndex(shader.get(), "lk_BaseTexture");
            shader->builtins[LK_MATRICES] = Shader_GetUniformIndex(shader.get(), "lk_Matrices");
        }
        g_MainLoopSettings.sleepPacingAllowed = false;
        g_MainLoopSettings.timingMethod = 0;
        ASSERT_TRUE(Host_StartGame());
        started = true;
        g_raised.clear();
        savedRaise = g_VMExceptionHooks.throwScriptError;
        g_VMExceptionHooks.throwScriptError = RecordRaised;
    }
    void Frame() {
        NullDevice_Get().ClearRecords();
        MainLoop_Tick();
    }
    static CLayer* Layer(const char* name) {
        for (CLayer* l = Room_Layers(g_CurrentRoom)->layers.first; l; l = l->next)
            if (l->name && std::strcmp(l->name, name) == 0) return l;
        return nullptr;
    }
    static CTexture* SurfaceTexture(int32_t id) {
        CSurface* s = Surface_Find(id);
        return s ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    }
    static std::vector<float> LastBufferFloats(const NullDrawRecord& d) {
        std::vector<float> f(d.programBuffers.back().size() / 4);
        std::memcpy(f.data(), d.programBuffers.back().data(), f.size() * 4);
        return f;
    }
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
    static RValue Str(const char* s) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, s);
        return v;
    }
    static RValue Copy(const RValue& v) {
        RValue c = RValue_MakeUndefined();
        RValue_Copy(&c, &v);
        return c;
    }
    // The draws made by the filter's shader (those with program buffers).
    static std::vector<const NullDrawRecord*> ShaderDraws() {
        std::vector<const NullDrawRecord*> out;
        for (const NullDrawRecord& d : NullDevice_Get().draws)
            if (!d.programBuffers.empty()) out.push_back(&d);
        return out;
    }

    std::string path;
    bool started = false;
    void (*savedRaise)(const ScriptErrorInfo&) = nullptr;
};

TEST_F(EffectsTest, RoomDataGivesLayersTheirFxWithDefaultsAndRoomValues) {
    Start(R"(
[room rm]
width = 64
height = 48
layer Fx type=effect depth=0 effect=tint
fx_param u_tint #FF0000FF
layer Lit type=instances depth=10 effect=tint
layer filter_tint type=effect depth=20
layer Plain type=instances depth=100
instance obj 4 4
)");
    FxStruct* fx = FxStruct_FromValue(&Layer("Fx")->fx);
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx->m_host, nullptr);
    EXPECT_EQ(fx->m_host->m_objectKind, OBJECT_KIND_FILTER_HOST);
    // The room's colour "#AABBGGRR" gives R, G, B, A.
    const RValue* tint = fx->m_host->FindMember("u_tint");
    ASSERT_TRUE(tint && RValue_GetKind(tint) == VALUE_ARRAY);
    ASSERT_EQ(tint->arr->length, 4);
    const double want[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(RValue_ToReal(&tint->arr->values[i]), want[i]) << i;
    // Defaults: a real for a one-value float, -1 for a sampler naming no sprite.
    EXPECT_DOUBLE_EQ(RValue_ToReal(fx->m_host->FindMember("u_speed")), 0.5);
    const RValue* pic = fx->m_host->FindMember("u_pic");
    ASSERT_TRUE(pic && RValue_GetKind(pic) == VALUE_INT32);
    EXPECT_EQ(pic->v32, -1);
    // An effect layer filters everything below it; another layer's FX only that layer.
    const RValue* single = fx->m_host->FindMember("lkAffectsSingleLayerOnly");
    ASSERT_TRUE(single && RValue_GetKind(single) == VALUE_INT32);
    EXPECT_EQ(single->v32, 0);
    FxStruct* lit = FxStruct_FromValue(&Layer("Lit")->fx);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit->m_host->FindMember("lkAffectsSingleLayerOnly")->v32, 1);
    // A layer named filter_* without room data gets the FX "_filter_*".
    FxStruct* named = FxStruct_FromValue(&Layer("filter_tint")->fx);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->m_definition->implementation, "_filter_tint_shader");
    EXPECT_EQ(RValue_GetKind(&Layer("Plain")->fx), VALUE_UNDEFINED);
    // Every FX layer is listed once in the running room.
    EXPECT_EQ(g_CurrentRoom->effectLayerIds.size(), 3u);
}

TEST_F(EffectsTest, FxBuiltinsReadAndWriteDeclaredParametersOnly) {
    Start("[room rm]\nlayer Back type=instances depth=0\nlayer Other type=instances depth=5\n");
    RValue fx = Call("fx_create", {Str("tint")});
    ASSERT_NE(FxStruct_FromValue(&fx), nullptr);
    RValue second = Call("fx_create", {Str("tint")});
    EXPECT_EQ(FxStruct_FromValue(&second)->m_serial, FxStruct_FromValue(&fx)->m_serial + 1);
    RValue none = Call("fx_create", {Str("no_such_fx")});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_REAL);

    RValue name = Call("fx_get_name", {Copy(fx)});
    ASSERT_EQ(RValue_GetKind(&name), VALUE_STRING);
    EXPECT_STREQ(CountedString_GetText(name.str), "tint");
    RValue_Free(&name);
    RValue names = Call("fx_get_parameter_names", {Copy(fx)});
    ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
    EXPECT_EQ(names.arr->length, 4);
    RValue_Free(&names);

    // Several values make an array; a name that differs in case is no parameter.
    Call("fx_set_parameter", {Copy(fx), Str("u_tint"), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3)});
    RValue got = Call("fx_get_parameter", {Copy(fx), Str("u_tint")});
    ASSERT_EQ(RValue_GetKind(&got), VALUE_ARRAY);
    EXPECT_EQ(got.arr->length, 3);
    RValue_Free(&got);
    Call("fx_set_parameter", {Copy(fx), Str("U_TINT"), RValue_MakeReal(9)});
    EXPECT_FALSE(FxStruct_FromValue(&fx)->m_host->HasMember("U_TINT"));
    EXPECT_EQ(Call("fx_get_parameter", {Copy(fx), Str("nothing")}).real, -1);
    // A declared parameter without a default reads as unset, not -1.
    RValue level = Call("fx_get_parameter", {Copy(fx), Str("u_level")});
    EXPECT_EQ(RValue_GetKind(&level), VALUE_UNSET);

    // get_parameters then set_parameters changes nothing; extra members are ignored.
    RValue params = Call("fx_get_parameters", {Copy(fx)});
    ASSERT_EQ(RValue_GetKind(&params), VALUE_OBJECT);
    params.obj->SetMemberReal("stranger", 5);
    params.obj->SetMemberReal("u_speed", 0.25);
    Call("fx_set_parameters", {Copy(fx), Copy(params)});
    EXPECT_DOUBLE_EQ(RValue_ToReal(FxStruct_FromValue(&fx)->m_host->FindMember("u_speed")), 0.25);
    EXPECT_FALSE(FxStruct_FromValue(&fx)->m_host->HasMember("stranger"));
    RValue_Free(&params);

    EXPECT_EQ(Call("fx_get_single_layer", {Copy(fx)}).real, 0);
    Call("fx_set_single_layer", {Copy(fx), RValue_MakeBool(true)});
    EXPECT_EQ(Call("fx_get_single_layer", {Copy(fx)}).real, 1);

    // layer_set_fx twice lists the layer once; clearing moves the last id in.
    Call("layer_set_fx", {Str("back"), Copy(fx)});
    Call("layer_set_fx", {Str("Other"), Copy(second)});
    Call("layer_set_fx", {Str("Back"), Copy(fx)});
    const int32_t back = Layer("Back")->id, other = Layer("Other")->id;
    EXPECT_EQ(g_CurrentRoom->effectLayerIds, (std::vector<int32_t>{back, other}));
    RValue read = Call("layer_get_fx", {Str("Back")});
    EXPECT_EQ(FxStruct_FromValue(&read), FxStruct_FromValue(&fx));
    RValue_Free(&read);
    Call("layer_clear_fx", {Str("Back")});
    EXPECT_EQ(g_CurrentRoom->effectLayerIds, (std::vector<int32_t>{other}));
    EXPECT_EQ(Call("layer_get_fx", {Str("Back")}).real, -1);
    EXPECT_EQ(Call("layer_fx_is_enabled", {Str("nowhere")}).real, 1);
    Call("layer_enable_fx", {Str("Other"), RValue_MakeBool(false)});
    EXPECT_EQ(Call("layer_fx_is_enabled", {Str("Other")}).real, 0);

    // Errors: counts first, then the FX checks.
    Call("layer_set_fx", {Str("Back"), RValue_MakeReal(3)});
    Call("fx_set_parameter", {Copy(fx), Str("u_tint")});
    Call("fx_set_parameters", {Copy(fx), RValue_MakeReal(1)});
    Call("fx_get_name", {RValue_MakeReal(1)});
    EXPECT_EQ(g_raised, (std::vector<std::string>{"layer_set_fx() - second parameter should be an FX object",
                                                  "fx_set_parameter() - wrong number of arguments",
                                                  "fx_set_parameters() - second parameter should be a parameter struct",
                                                  "fx_get_name() - parameter should be an FX object"}));
    RValue_Free(&fx);
    RValue_Free(&second);
}

TEST_F(EffectsTest, EverythingBelowRunsTheTargetThroughTheShaderAndBack) {
    Start(R"(
[room rm]
width = 64
height = 48
layer Top type=instances depth=-5
instance obj 30 30
layer Fx type=effect depth=0 effect=tint
fx_param u_tint #FF0000FF
layer Back type=instances depth=100
instance obj 4 4
)");
    Frame();
    const std::vector<const NullDrawRecord*> shaded = ShaderDraws();
    ASSERT_EQ(shaded.size(), 1u);
    CTexture* app = SurfaceTexture(g_FrameRender.appSurfaceId);
    ASSERT_NE(app, nullptr);
    // The application surface goes through the shader into a pooled surface...
    EXPECT_EQ(shaded[0]->texture, app);
    ASSERT_EQ(TempSurface_Records().size(), 1u);
    const int32_t temp = TempSurface_Records()[0].surface;
    EXPECT_EQ(shaded[0]->target, SurfaceTexture(temp));
    EXPECT_EQ(LastBufferFloats(*shaded[0]), (std::vector<float>{1, 0, 0, 1}));
    // ... and is copied back with no shader right after.
    const std::vector<NullDrawRecord>& draws = NullDevice_Get().draws;
    const size_t at = size_t(shaded[0] - draws.data());
    ASSERT_LT(at + 1, draws.size());
    EXPECT_EQ(draws[at + 1].texture, SurfaceTexture(temp));
    EXPECT_EQ(draws[at + 1].target, app);
    EXPECT_FALSE(TempSurface_Records()[0].inUse);
    // The next frame takes the same surface again.
    const size_t surfaces = Surface_Ids().size();
    Frame();
    EXPECT_EQ(Surface_Ids().size(), surfaces);
    ASSERT_EQ(TempSurface_Records().size(), 1u);
    EXPECT_EQ(TempSurface_Records()[0].surface, temp);
    // Switched off: from the next effects step on nothing is filtered.
    Call("layer_enable_fx", {Str("Fx"), RValue_MakeBool(false)});
    Frame();
    EXPECT_TRUE(ShaderDraws().empty());
}

TEST_F(EffectsTest, ASingleLayerFilterDrawsItsLayerAsideAndCompositesIt) {
    Start(R"(
[room rm]
width = 64
height = 48
layer Front type=instances depth=0 effect=tint
fx_param u_tint #FF00FF00
instance obj 20 20
layer Back type=instances depth=100
instance obj 4 4
)");
    Frame();
    CTexture* app = SurfaceTexture(g_FrameRender.appSurfaceId);
    ASSERT_EQ(TempSurface_Records().size(), 1u);
    CTexture* temp = SurfaceTexture(TempSurface_Records()[0].surface);
    // Back's sprite lands on the application surface, Front's in the pooled
    // surface, which the shader then composites onto the application surface.
    int32_t onApp = 0, onTemp = 0;
    for (const NullDrawRecord& d : NullDevice_Get().draws) {
        if (!d.programBuffers.empty()) continue;
        if (d.target == app && d.texture != temp && d.texture) ++onApp;
        if (d.target == temp) ++onTemp;
    }
    EXPECT_GE(onApp, 1);
    EXPECT_EQ(onTemp, 1);
    const std::vector<const NullDrawRecord*> shaded = ShaderDraws();
    ASSERT_EQ(shaded.size(), 1u);
    EXPECT_EQ(shaded[0]->texture, temp);
    EXPECT_EQ(shaded[0]->target, app);
    EXPECT_EQ(LastBufferFloats(*shaded[0]), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(FxStruct_FromValue(&Layer("Front")->fx)->m_host->m_objectKind, OBJECT_KIND_FILTER_HOST);
    EXPECT_EQ(static_cast<FilterHost*>(FxStruct_FromValue(&Layer("Front")->fx)->m_host)->m_tempSurface, -1);
}

// An effect made by the game's constructor script: its struct is the host,
// with the runtime's "@@Dispose@@" and single-layer switch added; its own
// "step" method runs in the effects step.
TEST_F(EffectsTest, AnEffectIsMadeByItsConstructorScript) {
    Start(R"(
[code glow_body]
push.i.e 7
pop.v.i self.$power$

[script effect_glow]
code = glow_body
constructor = true

[room rm]
layer A type=instances depth=0
)");
    RValue fx = Call("fx_create", {Str("effect_glow")});
    FxStruct* s = FxStruct_FromValue(&fx);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_host, nullptr);
    EXPECT_EQ(s->m_definition->type, FX_TYPE_EFFECT);
    EXPECT_DOUBLE_EQ(RValue_ToReal(s->m_host->FindMember("power")), 7);
    const RValue* dispose = s->m_host->FindMember("@@Dispose@@");
    ASSERT_TRUE(dispose && RValue_GetKind(dispose) == VALUE_OBJECT);
    EXPECT_EQ(dispose->obj->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(Call("fx_get_single_layer", {Copy(fx)}).real, 0);
    // An effect whose script does not exist gives no FX.
    EXPECT_EQ(Call("fx_create", {Str("effect_missing")}).real, -1);
    // A layer carrying it steps it once per frame.
    Call("layer_set_fx", {Str("A"), Copy(fx)});
    Frame();
    EXPECT_EQ(s->m_lastStepFrame, g_EffectsManager.frameCounter - 1);
    RValue_Free(&fx);
}

TEST_F(EffectsTest, TheStepRunsOncePerFrameForAnFxSharedByTwoLayers) {
    Start("[room rm]\nlayer A type=instances depth=0\nlayer B type=instances depth=5\n");
    RValue fx = Call("fx_create", {Str("tint")});
    Call("layer_set_fx", {Str("A"), Copy(fx)});
    Call("layer_set_fx", {Str("B"), Copy(fx)});
    auto* host = static_cast<FilterHost*>(FxStruct_FromValue(&fx)->m_host);
    const int32_t before = g_EffectsManager.frameCounter;
    Frame();
    EXPECT_EQ(g_EffectsManager.frameCounter, before + 1);
    EXPECT_EQ(FxStruct_FromValue(&fx)->m_lastStepFrame, before);
    // The first step starts the timer; time counts from the second on.
    EXPECT_NE(host->m_startTime, -1);
    EXPECT_EQ(host->m_elapsed, 0);
    RValue_Free(&fx);
}

TEST(FilterTimeModulation, AFloatBecomesTheSawtoothPhaseOfItsPeriod) {
    struct Case {
        double value;
        float period;
        double seconds;
        float sent;
    };
    const Case cases[] = {
        {0.5, 2, 0, 0}, {0.5, 2, 1, 0.25f},   {0.5, 2, 2, 0.5f}, {0.5, 2, 3, 0.75f},
        {0.5, 2, 4, 0}, {-0.5, 2, 1, -0.25f}, {0, 2, 3, 0},      {0.7, 0, 3, 0.7f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Filter_TimeModulate(c.value, c.period, c.seconds), c.sent)
            << c.value << " " << c.period << " " << c.seconds;
}

class SurfacePoolTest : public NullGraphicsTest {
protected:
    void TearDown() override {
        TempSurface_FreeAll();
        NullGraphicsTest::TearDown();
    }
};

TEST_F(SurfacePoolTest, ReleasedSurfacesComeBackBySizeAndGoAfterTwoSweeps) {
    g_EffectsManager.frameCounter = 10;
    const int32_t a = TempSurface_Acquire(256, 256);
    ASSERT_GE(a, 0);
    EXPECT_EQ(Surface_GetWidth(a), 256);
    EXPECT_EQ(Surface_Find(a)->depthTexture, -1);
    TempSurface_Release(a);
    TempSurface_Sweep(11);
    EXPECT_EQ(TempSurface_Acquire(256, 256), a);
    const int32_t b = TempSurface_Acquire(256, 255);
    EXPECT_NE(b, a);
    TempSurface_Release(b);
    TempSurface_Release(b);  // not in use: only a warning
    EXPECT_NE(Output().find("released while not in use"), std::string::npos);
    // Released at frame 10: kept by the sweeps of frames 10 and 11, gone at 12.
    TempSurface_Sweep(10);
    TempSurface_Sweep(11);
    EXPECT_TRUE(Surface_Exists(b));
    TempSurface_Sweep(12);
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_TRUE(Surface_Exists(a));  // still in use
    // A surface destroyed behind the pool's back is dropped.
    Surface_FreeTextures(a);
    Surface_RemoveRecord(a);
    TempSurface_Sweep(13);
    EXPECT_TRUE(TempSurface_Records().empty());
    g_EffectsManager.frameCounter = 0;
}

// A surface target set and reset inside the frame gives back the scissor
// the device had, also one the frame's views set without the surface code.
TEST_F(SurfacePoolTest, ASurfaceTargetPopGivesBackTheDeviceScissor) {
    Graphics_SetScissor(3, 4, 50, 40);
    const int32_t s = TempSurface_Acquire(16, 16);
    ASSERT_TRUE(Surface_SetTarget(0, s, -1));
    Graphics_SetScissor(0, 0, 16, 16);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(std::vector<int32_t>(g_View.deviceScissor, g_View.deviceScissor + 4),
              (std::vector<int32_t>{3, 4, 50, 40}));
    EXPECT_EQ(std::vector<int32_t>(dev->scissor, dev->scissor + 4), (std::vector<int32_t>{3, 4, 50, 40}));
}

TEST_F(EffectsTest, ALayerShaderDrawsItsLayerOnlyAndABadOneIsRefused) {
    Start(R"(
[code rm_create]
push.i.e 2
conv.i.v
push.s "Back"
conv.s.v
call.i layer_shader(2)
popz.v

[room rm]
width = 64
height = 48
creation_code = rm_create
layer Front type=instances depth=0
instance obj 20 20
layer Back type=instances depth=100
instance obj 4 4
)");
    Frame();
    int32_t shaded = 0, plain = 0;
    for (const NullDrawRecord& d : NullDevice_Get().draws)
        if (d.texture && d.target == SurfaceTexture(g_FrameRender.appSurfaceId))
            (d.programBuffers.empty() ? plain : shaded) += 1;
    EXPECT_EQ(shaded, 1);
    EXPECT_GE(plain, 1);
    EXPECT_EQ(g_Shaders.requested, nullptr);
    Layer("Back")->shader = 7;
    Frame();
    ASSERT_FALSE(g_raised.empty());
    EXPECT_EQ(g_raised[0], "Illegal shader handle");
}

}  // namespace
