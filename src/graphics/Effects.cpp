/*
 * Builds live FX from effect definitions, attaches them to room layers and runs them frame by
 * frame. Effects_CreateFx pairs an FxStruct with a host object, which is either a struct made by a
 * constructor script or a FilterHost bound to a shader, and parameter values live as members of
 * that host. EffectsManager_Init has to create the manager's instance before it attaches effects,
 * because effect constructors run with that instance as self. After that, Effects_Step and the
 * room start and end hooks find the FX through the room's list of effect layer ids and call the
 * host's methods by name.
 */
#include "graphics/Effects.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "graphics/Batch.h"
#include "graphics/RoomRender.h"
#include "graphics/Shaders.h"
#include "graphics/SurfacePool.h"
#include "graphics/Surfaces.h"
#include "layers/Layers.h"
#include "platform/Timing.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/Variables.h"

// Shared by the whole file: the instance that effect constructors run on, the serial counter for
// new FX, and the frame counter used for stepping and for sweeping temporary surfaces.
EffectsManagerState g_EffectsManager;

namespace {

int32_t NoSprite(const char*) { return -1; }
int32_t NoSprites() { return 0; }
bool NoSpriteInfo(int32_t, EffectSpriteInfo*) { return false; }
constexpr EffectSpriteHooks kNoSpriteHooks = {.find = NoSprite, .count = NoSprites, .info = NoSpriteInfo};

// The order matters: entry i is looked up into m_builtins[i], so the list must stay in step with
// the indexes used for that array.
const char* const kBuiltinUniformNames[FILTER_BUILTIN_COUNT] = {
    "lk_vTime", "lk_pTime", "lk_pSurfaceDimensions", "lk_pSurfaceTexelSize", "lk_pCamOffset", "lk_pPreMultiplyAlpha",
};
constexpr const char* kSingleLayerMember = "lkAffectsSingleLayerOnly";

CScriptObject* g_filterHostPrototype = nullptr;

// The host a builtin method runs on (self), when it is a filter host.
FilterHost* HostOf(CInstance* self) {
    // Builtin methods receive self as a CInstance pointer even when it is a plain struct. The
    // object kind is checked before the cast, so a method called on some other object does
    // nothing.
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(o) : nullptr;
}

// Serves as both "cleanup" and "@@Dispose@@". It just forgets the surface id; freeing a surface is
// done in M_RoomEnd.
void M_Cleanup(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->m_tempSurface = -1;
}
void M_Step(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) h->Step();
}
void M_LayerBegin(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) FilterHost_LayerBegin(h);
}
void M_LayerEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (FilterHost* h = HostOf(self)) FilterHost_LayerEnd(h);
}
// Does nothing, but gives filter hosts a "room_start" member like the other events.
void M_RoomStart(RValue&, CInstance*, CInstance*, int, RValue*) {}
void M_RoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    FilterHost* h = HostOf(self);
    if (!h) return;
    // The application surface belongs to the frame renderer, so it is never freed here even if the
    // host holds its id. Pending batched draws are flushed first, since they may still use the
    // surface's texture.
    if (h->m_tempSurface != g_FrameRender.appSurfaceId && Surface_Exists(h->m_tempSurface)) {
        Graphics_FlushBatch();
        Surface_FreeTextures(h->m_tempSurface);
        Surface_RemoveRecord(h->m_tempSurface);
    }
    h->m_tempSurface = -1;
}

// "@@Dispose@@" of an effect's struct: runs its "cleanup" method.
void EffectStruct_Dispose(RValue&, CInstance* self, CInstance*, int, RValue*) {
    auto* s = reinterpret_cast<CScriptObject*>(self);
    if (!s) return;
    // Looked up when the struct is disposed, so a "cleanup" assigned after construction is the one
    // that runs. A missing member or one that is no method is skipped.
    const RValue* m = s->FindMember("cleanup");
    if (!m || RValue_GetKind(m) != VALUE_OBJECT || !m->obj || m->obj->m_objectKind != OBJECT_KIND_METHOD) return;
    auto* method = static_cast<CScriptMethod*>(m->obj);
    CScriptObject* target = s;
    // A method bound to another object runs on that object, with the effect's struct passed as the
    // other.
    if (RValue_GetKind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.obj)
        target = method->m_boundSelf.obj;
    RValue result = RValue_MakeUndefined();
    Method_Invoke(target, s, &result, method, 0, nullptr);
    RValue_Free(&result);
}

void SetMethod(CScriptObject* o, const char* name, BuiltinFunction fn, int32_t argc) {
    CScriptMethod* m = Method_CreateBuiltin(fn, argc);
    if (!m) return;
    o->SetMemberObjectById(Variable_FindOrAddId(name), m, RVALUE_FLAGS_DEFAULT);
}

// A member value from one element of typed data.
RValue Convert(int32_t kind, const void* values, int64_t i) {
    // The index counts elements, not bytes, so the data must really be of the given kind. Sampler
    // data is an array of C string pointers, and a null entry gives -1.
    switch (kind) {
    case FX_PARAM_FLOAT: return RValue_MakeReal(double(static_cast<const float*>(values)[i]));
    case FX_PARAM_INT: return RValue_MakeInt32(static_cast<const int32_t*>(values)[i]);
    case FX_PARAM_BOOL: return RValue_MakeInt32(static_cast<const uint8_t*>(values)[i] != 0 ? 1 : 0);
    case FX_PARAM_SAMPLER: {
        const char* name = static_cast<const char* const*>(values)[i];
        return RValue_MakeInt32(name ? g_EffectSpriteHooks.find(name) : -1);
    }
    default: return RValue_MakeUndefined();
    }
}

// Member `name` of the host gets one value (count below 2) or an array.
void StoreMember(CScriptObject* host, const char* name, int64_t count, const std::function<RValue(int64_t)>& at) {
    const int32_t id = Variable_FindOrAddId(name);
    if (id < 0) return;
    // Covers both the single value and the array below, so the values are created and stored with
    // the host as their GC owner.
    GCOwnerScope owner(host);
    if (count < 2) {
        RValue v = at(0);
        host->SetMemberValueById(id, &v);
        RValue_Free(&v);
        return;
    }
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    RValue arrayValue = RValue_MakeUndefined();
    arrayValue.arr = a;
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    // If the reserve fails, the loop is skipped and the member becomes an empty array.
    if (ValueArray_Reserve(a, count))
        for (int64_t i = 0; i < count; ++i) {
            RValue v = at(i);
            a->Push(&v);
            RValue_Free(&v);
        }
    host->SetMemberValueById(id, &arrayValue);
    // The local value is released after the member has been set, as the host needs the array alive
    // during the store.
    RValue_Free(&arrayValue);
}

void SetSingleLayer(CScriptObject* host, bool on) {
    RValue v = RValue_MakeInt32(on ? 1 : 0);
    host->SetMemberValueById(Variable_FindOrAddId(kSingleLayerMember), &v);
}

// Calls a host's method member `name` (self: its bound self, else the host).
void CallHostMethod(CScriptObject* host, const char* name) {
    // Missing members and members that are not methods are passed over silently, so an effect
    // script need not define every event.
    const RValue* m = host->FindMember(name);
    if (!m || RValue_GetKind(m) != VALUE_OBJECT || !m->obj || m->obj->m_objectKind != OBJECT_KIND_METHOD) return;
    auto* method = static_cast<CScriptMethod*>(m->obj);
    CScriptObject* self = host;
    if (RValue_GetKind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.obj) self = method->m_boundSelf.obj;
    RValue result = RValue_MakeUndefined();
    Method_Invoke(self, host, &result, method, 0, nullptr);
    RValue_Free(&result);
}

bool HasPrefix(const char* name, const char* prefix) {
    return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

EffectSpriteHooks g_EffectSpriteHooks = kNoSpriteHooks;
void EffectSpriteHooks_Reset() { g_EffectSpriteHooks = kNoSpriteHooks; }

// ---- FX structs ---------------------------------------------------------------------------------

FxStruct* FxStruct::Create(CScriptObject* host, FxDefinition* definition) {
    auto* fx = new FxStruct();
    if (!fx) return nullptr;
    fx->TakeGCSlot();
    fx->m_objectKind = OBJECT_KIND_FX;
    fx->m_host = host;
    // The host is kept in a plain field and not as a script member, so the collector has to be
    // told of this reference explicitly.
    if (host) GC_WriteBarrier(fx, host);
    fx->m_definition = definition;
    int32_t& counter = g_EffectsManager.serialCounter;
    // Wraps from 2147483647 to 0 by hand, because overflowing a signed integer is undefined.
    counter = counter == 2147483647 ? 0 : counter + 1;
    fx->m_serial = counter;
    // -1 marks an FX that has not been stepped yet.
    fx->m_lastStepFrame = -1;
    return fx;
}

FxStruct::~FxStruct() { GiveBackGCSlot(); }

// The base class handles the script members, and the host field is added here so that a live FX
// keeps its host alive. When the base returns false, nothing more is done for this object.
bool FxStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (m_host) GC_Remember(m_host, false);
    return true;
}

void FxStruct::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void FxStruct::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// The host is cleared first, so parameter calls that come later see null and return instead of
// touching a host that may be gone.
void FxStruct::DetachWeakRefs() {
    m_host = nullptr;
    CScriptObject::DetachWeakRefs();
}

void FxStruct::InitParameters() {
    if (!m_host || !m_definition) return;
    for (const FxParameterInfo& p : m_definition->parameters) {
        // Nameless parameters have no member to write to. Skipping empty defaults also rules out a
        // total of 0, for which StoreMember would still ask for element 0.
        if (!p.hasName || p.defaults.empty()) continue;
        const int64_t total = p.Total();
        if (p.type == FX_PARAM_SAMPLER) {
            // Sampler names are turned into sprite indexes now, so the sprite hooks must be in
            // place before an FX is made. Slots without a text get -1.
            StoreMember(m_host, p.name.c_str(), total, [&](int64_t i) {
                const bool has = size_t(i) < p.samplerDefaults.size();
                return RValue_MakeInt32(has ? g_EffectSpriteHooks.find(p.samplerDefaults[size_t(i)].c_str()) : -1);
            });
            continue;
        }
        // Number of values the buffer really holds: 12 bytes of floats give 3. The max keeps the
        // divisor from being 0 for a type without a size, and slots beyond the held values become
        // undefined.
        const int64_t held = int64_t(p.defaults.size()) / std::max<int64_t>(FxParam_ElementSize(p.type), 1);
        StoreMember(m_host, p.name.c_str(), total, [&](int64_t i) {
            return i < held ? Convert(p.type, p.defaults.data(), i) : RValue_MakeUndefined();
        });
    }
}

// Unlike SetParameter, this does not look the name up in the definition. Kind and count come from
// the caller, and values must hold at least count elements of that kind.
void FxStruct::SetParameterFromData(const char* name, int32_t kind, int32_t count, const void* values) {
    if (!m_host || !name || !values) return;
    StoreMember(m_host, name, count, [&](int64_t i) { return Convert(kind, values, i); });
}

// Returns the host's own member, not a copy, and creates it if the host lacks it. Names that the
// definition does not declare give null.
RValue* FxStruct::GetParameter(const char* name) {
    if (!m_host || !m_definition || m_definition->parameters.empty() || !name) return nullptr;
    for (const FxParameterInfo& p : m_definition->parameters) {
        if (!p.hasName || p.name != name) continue;
        const int32_t id = Variable_FindOrAddId(name);
        return id >= 0 ? m_host->GetOrCreateMember(id) : nullptr;
    }
    return nullptr;
}

bool FxStruct::SetParameter(const char* name, const RValue* value) {
    if (!m_host || !m_definition || !value || !name) return false;
    for (const FxParameterInfo& p : m_definition->parameters) {
        if (!p.hasName || p.name != name) continue;
        GCOwnerScope owner(m_host);
        // The value is stored as given, without conversion to the declared type.
        m_host->SetMemberValue(name, value, RVALUE_FLAGS_DEFAULT);
        return true;
    }
    return false;
}

FxStruct* FxStruct_FromValue(const RValue* value) {
    if (!value || RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return nullptr;
    return value->obj->m_objectKind == OBJECT_KIND_FX ? static_cast<FxStruct*>(value->obj) : nullptr;
}

// ---- filter hosts -------------------------------------------------------------------------------

FilterHost* FilterHost::Create(CShader* shader, FxDefinition* definition) {
    auto* h = new FilterHost();
    if (!h) return nullptr;
    h->TakeGCSlot();
    h->m_objectKind = OBJECT_KIND_FILTER_HOST;
    CScriptObject_InitNativeClass(h, &g_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    {
        GCOwnerScope owner(h);
        SetMethod(h, "cleanup", M_Cleanup, 0);
        SetMethod(h, "step", M_Step, 0);
        SetMethod(h, "layer_begin", M_LayerBegin, 1);
        SetMethod(h, "layer_end", M_LayerEnd, 1);
        SetMethod(h, "room_start", M_RoomStart, 0);
        SetMethod(h, "room_end", M_RoomEnd, 0);
        // Disposal runs the same function as "cleanup", so a collected host also drops its surface
        // id.
        SetMethod(h, "@@Dispose@@", M_Cleanup, 0);
    }
    // Shader and definition must be set before ResolveUniforms, which leaves its lists empty if
    // either is missing.
    h->m_shader = shader;
    h->m_definition = definition;
    if (shader)
        for (int i = 0; i < FILTER_BUILTIN_COUNT; ++i)
            h->m_builtins[i] = Shader_GetUniformIndex(shader, kBuiltinUniformNames[i]);
    h->ResolveUniforms();
    return h;
}

FilterHost::~FilterHost() { GiveBackGCSlot(); }

void FilterHost::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void FilterHost::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// Fills three lists that run parallel to the definition's parameters, so index i means the same
// parameter in all of them. It clears them first and can therefore be called again.
void FilterHost::ResolveUniforms() {
    m_paramIndex.clear();
    m_dimensionsIndex.clear();
    m_texelIndex.clear();
    if (!m_shader || !m_definition) return;
    for (const FxParameterInfo& p : m_definition->parameters) {
        const char* name = p.hasName ? p.name.c_str() : "";
        if (p.type == FX_PARAM_SAMPLER) {
            m_paramIndex.push_back(Shader_GetSamplerIndex(m_shader, name));
            // A sampler named "noise" also looks for the uniforms "noiseDimensions" and
            // "noiseTexelSize".
            m_dimensionsIndex.push_back(Shader_GetUniformIndex(m_shader, (std::string(name) + "Dimensions").c_str()));
            m_texelIndex.push_back(Shader_GetUniformIndex(m_shader, (std::string(name) + "TexelSize").c_str()));
        } else {
            m_paramIndex.push_back(Shader_GetUniformIndex(m_shader, name));
            // Other types push -1 as a placeholder, without which the lists would fall out of step
            // with the parameters.
            m_dimensionsIndex.push_back(-1);
            m_texelIndex.push_back(-1);
        }
    }
}

void FilterHost::Step() {
    const int64_t now = Timing_GetTime();
    // The first step just records the start time. If that was 1000 and the next step comes at
    // 1500, the elapsed time becomes 500, in the timer's own units.
    if (m_startTime == -1) m_startTime = now;
    else m_elapsed = now - m_startTime;
}

// ---- making FX ----------------------------------------------------------------------------------

FxStruct* Effects_CreateFx(const char* name) {
    if (!name) return nullptr;
    FxDefinition* d = FxDefinition_Get(name);
    if (!d) return nullptr;
    CScriptObject* host = nullptr;
    if (d->type == FX_TYPE_EFFECT) {
        if (!d->hasImplementation) return nullptr;
        const int32_t script = Script_FindPrefixed(d->implementation.c_str());
        if (script == -1) return nullptr;
        int32_t index = -1;
        if (!Function_Find("@@NewLKLObject@@", &index)) return nullptr;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        if (!entry || !entry->function || Function_IsStandIn(entry)) return nullptr;
        RValue result = RValue_MakeUndefined();
        RValue arg = RValue_MakeInt32(script);
        // Runs the constructor script with the manager's instance as self and the script index as
        // its one argument. Anything but an object as the result is released and gives no FX.
        entry->function(result, g_EffectsManager.instance, nullptr, 1, &arg);
        if (RValue_GetKind(&result) != VALUE_OBJECT || !result.obj) {
            RValue_Free(&result);
            return nullptr;
        }
        host = result.obj;
        // Makes disposal of the script-built struct call its "cleanup" method, as script code does
        // not set this member by itself.
        SetMethod(host, "@@Dispose@@", EffectStruct_Dispose, 0);
        // The FX takes hold of the host before the local result is released, so the new struct is
        // not left without a holder in between.
        FxStruct* fx = FxStruct::Create(host, d);
        RValue_Free(&result);
        if (!fx) return nullptr;
        // Runs after the constructor, so declared defaults overwrite members of the same name that
        // the script has set.
        fx->InitParameters();
        SetSingleLayer(host, false);
        return fx;
    }
    if (d->type != FX_TYPE_FILTER) return nullptr;
    const int32_t shaderIndex = Shader_FindByName(d->implementation.c_str());
    if (shaderIndex == -1) return nullptr;
    // An index outside the table, or an empty slot, gives a null shader. The host is still
    // created, with its parameter lists left empty.
    CShader* shader = shaderIndex >= 0 && size_t(shaderIndex) < g_Shaders.table.size()
                          ? g_Shaders.table[size_t(shaderIndex)].get()
                          : nullptr;
    host = FilterHost::Create(shader, d);
    if (!host) return nullptr;
    FxStruct* fx = FxStruct::Create(host, d);
    if (!fx) return nullptr;
    fx->InitParameters();
    SetSingleLayer(host, false);
    return fx;
}

// ---- the manager -----------------------------------------------------------------------------------

void Effects_AttachLayerEffect(CRoom* room, CLayer* layer) {
    if (!room || !layer) return;
    // A layer with effect info from the room data takes this path, and its name plays no part.
    if (LayerEffectInfo* info = layer->effectInfo) {
        FxStruct* fx = Effects_CreateFx(info->typeName);
        if (!fx) return;
        RValue v = RValue_MakeUndefined();
        v.obj = fx;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        Layer_SetEffect(layer, &v);
        // Effects_Step and the room events go by this list, so a layer whose id is missing from it
        // would not be run.
        room->AddEffectLayerId(layer->id);
        // Has to follow Effects_CreateFx, which already wrote the defaults: the layer's own values
        // then replace them. The single-layer flag is overridden in the same way.
        for (const LayerEffectProperty& p : info->properties)
            fx->SetParameterFromData(p.name, p.valueKind, p.valueCount, p.values);
        if (fx->m_host) SetSingleLayer(fx->m_host, info->singleLayer != 0);
        return;
    }
    if (!(HasPrefix(layer->name, "effect_") || HasPrefix(layer->name, "filter_"))) return;
    // An FX that the layer already has is kept, and the name is not used to make another.
    if (RValue_GetKind(&layer->fx) != VALUE_UNDEFINED) return;
    // A layer called "filter_blur" looks up "_filter_blur".
    const std::string name = std::string("_") + layer->name;
    FxStruct* fx = Effects_CreateFx(name.c_str());
    if (!fx) return;
    RValue v = RValue_MakeUndefined();
    v.obj = fx;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    Layer_SetEffect(layer, &v);
    room->AddEffectLayerId(layer->id);
    if (fx->m_host) SetSingleLayer(fx->m_host, false);
}

void Effects_AttachRoomEffects() {
    for (int32_t r = 0; r < g_RoomResources.Count(); ++r) {
        CRoom* room = g_RoomResources.At(r);
        if (!room || !room->layers) continue;
        for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
            if (l->effectInfo) {
                Effects_AttachLayerEffect(room, l);
            } else if (HasPrefix(l->name, "effect_") || HasPrefix(l->name, "filter_")) {
                // Makes sure the definition is in the map even when the attach call returns early
                // because the layer already has an FX.
                FxDefinition_Get((std::string("_") + l->name).c_str());
                Effects_AttachLayerEffect(room, l);
            }
        }
    }
}

void EffectsManager_Init() {
    EffectsManagerState& m = g_EffectsManager;
    if (m.initialised) return;
    // Drops an instance still held from before, taking it off the root list first so that the list
    // keeps no stale entry.
    if (m.instance) {
        InstanceRoots_Remove(m.instance);
        m.instance = nullptr;
    }
    // Must come before Effects_AttachRoomEffects, since effect constructors run on this instance.
    m.instance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    if (m.instance) InstanceRoots_Add(m.instance);
    Effects_AttachRoomEffects();
    m.initialised = true;
}

void EffectsManager_Shutdown() {
    EffectsManagerState& m = g_EffectsManager;
    for (int32_t r = 0; r < g_RoomResources.Count(); ++r) {
        CRoom* room = g_RoomResources.At(r);
        if (!room) continue;
        if (room->layers) {
            // Setting an undefined value is how a layer's effect is removed. This is done for all
            // rooms, not just the current one, and before the instance is let go.
            const RValue undefined = RValue_MakeUndefined();
            for (int32_t id : room->effectLayerIds)
                if (CLayer* l = Room_FindLayer(room, id)) Layer_SetEffect(l, &undefined);
        }
        room->effectLayerIds.clear();
    }
    if (m.instance) {
        InstanceRoots_Remove(m.instance);
        m.instance = nullptr;
    }
    TempSurface_FreeAll();
    // Lets EffectsManager_Init run again and attach the effects anew.
    m.initialised = false;
}

void Effects_Step() {
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    EffectsManagerState& m = g_EffectsManager;
    if (room->layers) {
        // A step may change the list (layer_set_fx): walk a copy.
        const std::vector<int32_t> ids = room->effectLayerIds;
        for (int32_t id : ids) {
            // An earlier step may have removed the layer, so each id is looked up afresh and
            // skipped if it is gone.
            CLayer* l = Room_FindLayer(room, id);
            if (!l) continue;
            // A requested on or off state takes hold here, once per frame and before the test
            // below, so hidden layers pick it up as well.
            l->fxEnabled = l->fxEnabledRequested;
            FxStruct* fx = FxStruct_FromValue(&l->fx);
            if (!l->visible || !l->fxEnabled || !fx) continue;
            // One FX may sit on several layers. If the first layer stepped it in frame 7, the
            // second finds 7 already recorded and skips it, so its time does not run twice as
            // fast.
            if (fx->m_lastStepFrame == m.frameCounter) continue;
            if (fx->m_host) CallHostMethod(fx->m_host, "step");
            fx->m_lastStepFrame = m.frameCounter;
        }
    }
    // The sweep sees the same frame number as the steps above, so the counter goes up only
    // afterwards.
    TempSurface_Sweep(m.frameCounter);
    ++m.frameCounter;
}

void Effects_CallLayerFxMethod(const char* name) {
    CRoom* room = g_CurrentRoom;
    if (!room || !room->layers) return;
    // Copied for the same reason as in Effects_Step: a called method may change the room's list.
    // Hidden and disabled layers are included here, and an FX shared by two layers gets the call
    // twice.
    const std::vector<int32_t> ids = room->effectLayerIds;
    for (int32_t id : ids) {
        CLayer* l = Room_FindLayer(room, id);
        if (!l) continue;
        FxStruct* fx = FxStruct_FromValue(&l->fx);
        if (fx && fx->m_host) CallHostMethod(fx->m_host, name);
    }
}

namespace {
void RoomStartFx() { Effects_CallLayerFxMethod("room_start"); }
void RoomEndFx() { Effects_CallLayerFxMethod("room_end"); }
}  // namespace

// Connects the manager to the layer code, which then drives it through these four hooks.
// EffectsManager_Shutdown is not among them and has to be called directly.
void Effects_InstallHooks() {
    g_LayerEffectHooks.roomStart = RoomStartFx;
    g_LayerEffectHooks.roomEnd = RoomEndFx;
    g_LayerEffectHooks.init = EffectsManager_Init;
    g_LayerEffectHooks.step = Effects_Step;
}
