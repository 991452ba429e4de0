/*
 * Brings each particle test to the same starting state and takes that state down afterwards.
 * Set-up resets the script state, layers and particles left by an earlier test, makes one room
 * current and fixes the random seed. Raised errors reach a static list through a hook, and debug
 * text is captured instead of printed, so a test can check both. Builtins are found by name in the
 * function table, so they can be called only after set-up has registered them.
 */
#include "ParticlesTest.h"

#include "ScriptState.h"

#include "core/DebugOutput.h"
#include "core/Random.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

std::vector<std::string> ParticlesTest::raised;

namespace {
// The hook is a plain function with no fixture at hand, which is why the list it fills is static
// and public.
void RecordRaised(const ScriptErrorInfo& info) { ParticlesTest::raised.push_back(info.message); }
}  // namespace

void ParticlesTest::SetUp() {
    vtest::ResetScriptState(RecordRaised);
    raised.clear();
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    LayerSystem_Shutdown();
    LayerSystem_Init();
    room = Room_Create();
    g_CurrentRoom = room;
    Particles_FreeAll();
    Particles_RegisterBuiltins();
    Random_Seed31(1234);
}

void ParticlesTest::TearDown() {
    // Particles go first, while the room and its layers still exist.
    Particles_FreeAll();
    g_CurrentRoom = nullptr;
    Room_ClearLayers(room);
    delete static_cast<RoomLayers*>(room->layers);
    // Cleared so that Room_Delete does not meet the pointer just deleted.
    room->layers = nullptr;
    Room_Delete(room);
    LayerSystem_Shutdown();
    FrameArena_EndFrame();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    VMServices_Reset();
    Error_ResetState();
    DebugOutput_ResetSinks();
}

std::string ParticlesTest::Output() const { return DebugOutput_CapturedText(); }

// Takes over the arguments and frees them after the call, so a caller that still needs a value
// passes a copy. The result belongs to the caller.
RValue ParticlesTest::CallValue(const char* name, std::vector<RValue> args) {
    RValue result = RValue_MakeUndefined();
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    if (index < 0) return result;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// A reference comes back as its index, so a created system's id can be used directly.
double ParticlesTest::Call(const char* name, std::vector<RValue> args) {
    RValue r = CallValue(name, std::move(args));
    const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                     : RValue_GetKind(&r) == VALUE_REF     ? Ref_Index(&r)
                                                           : r.real;
    RValue_Free(&r);
    return d;
}

int32_t ParticlesTest::NewSystem() {
    CLayerElement* e = ParticleSystem_CreateElement(-1);
    return ParticleSystem_Create(-1, true, e, -1);
}

RValue TypeRef(int32_t index) { return RValue_MakeRef(REFTAG_PARTICLE_TYPE, index); }
RValue SystemRef(int32_t id) { return RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_INSTANCE, id); }
RValue EmitterRef(int32_t index) { return RValue_MakeRef(REFTAG_PARTICLE_EMITTER, index); }
