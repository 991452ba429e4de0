// The particle builtins: types, systems, particles and emitters.
#include <cstdint>

#include "assets/Sprite.h"
#include "core/AsciiCase.h"
#include "core/Truncation.h"
#include "layers/Layers.h"
#include "particles/LegacyEffects.h"
#include "particles/ParticleAssets.h"
#include "particles/ParticleInfo.h"
#include "particles/Particles.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

// The result is freed first because the assignment overwrites whatever it held.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// The tag travels with the index, which is how Lenient tells a particle type from an emitter of
// the same number. An index of -1 is wrapped too, so a failed creation still hands the script a
// reference.
void SetRef(RValue& result, uint32_t tag, int32_t index) {
    RValue_Free(&result);
    result = RValue_MakeRef(tag, index);
}

// Messages count arguments from 1 while the code counts from 0, hence i + 1. The "max" printed is
// the table's size, so the highest index that fits is one less.
void RaiseTable(int i, uint32_t tag, int32_t index, int64_t size) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), i + 1,
                RefType_GetName(tag), index, static_cast<int32_t>(size));
}

// The variant for ids that are looked up, as SystemArg does, where there is no table size to
// print.
void RaiseLookup(int i, uint32_t tag, int32_t index) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), i + 1,
                RefType_GetName(tag), index);
}

// Raised by F_PartEmitterBurst when ParticleEmitter_Burst returns false.
void RaiseTooLarge() { Error_Raise("%s particle count too large", Function_CurrentName()); }

// A particle type argument under the table check; the index as read.
int32_t TypeArg(const RValue* args, int i) {
    // A missing type is reported, yet the index is still returned, because execution goes on after
    // the report when errors are suppressed. Code that writes to the type therefore has to look it
    // up again, as WITH_TYPE does.
    const int32_t index = ZBGetRef(args, i, REFTAG_PARTICLE_TYPE, false);
    if (!ParticleType_Get(index)) RaiseTable(i, REFTAG_PARTICLE_TYPE, index, ParticleType_TableSize());
    return index;
}

// A system argument under the lookup check; the id as read.
int32_t SystemArg(const RValue* args, int i) {
    // As with TypeArg, the id comes back even after a report, so a caller that needs the system
    // must test ParticleSystem_Get itself.
    const int32_t id = ZBGetRef(args, i, REFTAG_PARTICLE_SYSTEM_INSTANCE, false);
    if (!ParticleSystem_Get(id)) RaiseLookup(i, REFTAG_PARTICLE_SYSTEM_INSTANCE, id);
    return id;
}

// An emitter argument under the table check against the system's emitter
// array (not checked when the system is missing).
int32_t EmitterArg(int32_t systemId, const RValue* args, int i) {
    // Only the range is checked. Whether the slot is in use is left to ParticleEmitter_GetInUse,
    // which WITH_EMITTER calls before any write.
    const int32_t index = ZBGetRef(args, i, REFTAG_PARTICLE_EMITTER, false);
    if (const CParticleSystem* s = ParticleSystem_Get(systemId)) {
        const auto size = static_cast<int64_t>(s->emitters.size());
        if (index < 0 || index >= size) RaiseTable(i, REFTAG_PARTICLE_EMITTER, index, size);
    }
    return index;
}

// A particle-system asset argument under the lookup check.
const CParticleSystemAsset* AssetArg(const RValue* args, int i, int32_t* index) {
    *index = Particle_GetAssetArg(args, i, false);
    // Nothing is reported for a null asset here. The index goes back through the pointer so that
    // the caller can name it in its own message.
    return ParticleSystemAsset_Get(*index);
}

// Reads a handle without reporting a missing or foreign one.
int32_t Lenient(const RValue* args, int i, uint32_t tag) {
    // Serves the exists builtins, where a bad handle is an answer and not an error. Undefined,
    // objects and references with another tag give -1. Other kinds are read as an integer, so a
    // plain 3 still names handle 3.
    switch (RValue_GetKind(&args[i])) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: return -1;
    case VALUE_REF: return Ref_Tag(&args[i]) == tag ? Ref_Index(&args[i]) : -1;
    default: return ZBGetInt32(args, i);
    }
}

// The layer a name or id names in the room the layer builtins act on.
CLayer* LayerArg(const RValue* args, int i) {
    // A string is compared with the layer names without regard to ASCII case, and the first match
    // in list order wins. Other values are read as a layer id. Null can come back after the
    // report, so the callers test for it.
    CRoom* room = Room_GetLayerTarget();
    if (RValue_GetKind(&args[i]) == VALUE_STRING) {
        const char* name = ZBGetString(args, i);
        if (room && room->layers) {
            for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
                if (l->name && Ascii_EqualNoCase(l->name, name)) return l;
            }
        }
        Error_Raise("%s invalid argument %d layer name (%s) does not exist", Function_CurrentName(), i + 1, name);
        return nullptr;
    }
    const int32_t id = ZBGetRef(args, i, REFTAG_LAYER, false);
    CLayer* layer = Room_FindLayer(room, id);
    if (!layer) Error_Raise("%s invalid argument %d layer ID (%d) does not exist", Function_CurrentName(), i + 1, id);
    return layer;
}

// ---- types ------------------------------------------------------------------------------------------
void F_PartTypeCreate(RValue& result, CInstance*, CInstance*, int, Args) {
    SetRef(result, REFTAG_PARTICLE_TYPE, ParticleType_Create());
}

void F_PartTypeDestroy(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t t = TypeArg(args, 0);
    // TypeArg returns the index even when it has reported it, so a negative one is stopped here.
    if (t < 0) return;
    ParticleType_Destroy(t);
}

void F_PartTypeExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetReal(result, ParticleType_Get(Lenient(args, 0, REFTAG_PARTICLE_TYPE)) ? 1 : 0);
}

void F_PartTypeClear(RValue&, CInstance*, CInstance*, int, Args args) { ParticleType_Reset(TypeArg(args, 0)); }

// The setters: check the type, read the rest, write when the type exists.
#define TYPE_SETTER(Name, ...)                                   \
    void Name(RValue&, CInstance*, CInstance*, int, Args args) { \
        const int32_t index = TypeArg(args, 0);                  \
        __VA_ARGS__                                              \
    }
// Expects a local named index and gives its statements a pointer t. The second lookup is needed
// because TypeArg returns even for a missing type; the statements are then skipped. Being
// variadic, the macro accepts commas inside them.
#define WITH_TYPE(...)                                \
    if (CParticleType* t = ParticleType_Get(index)) { \
        __VA_ARGS__;                                  \
    }

// Choosing a shape resets the sprite to -1. The reverse does not hold: F_PartTypeSprite leaves the
// stored shape alone, so both can be set after it.
TYPE_SETTER(F_PartTypeShape, {
    const int32_t shape = ZBGetInt32(args, 1);
    WITH_TYPE(t->shape = shape; t->sprite = -1)
})
TYPE_SETTER(F_PartTypeSprite, {
    const int32_t sprite = ZBGetRef(args, 1, REFTAG_SPRITE, false);
    if (!Sprite_Get(sprite)) RaiseTable(1, REFTAG_SPRITE, sprite, Sprite_Count());
    const bool animate = ZBGetBool(args, 2), stretch = ZBGetBool(args, 3), random = ZBGetBool(args, 4);
    WITH_TYPE(t->sprite = sprite; t->animate = animate; t->stretch = stretch; t->random = random)
})
TYPE_SETTER(F_PartTypeSubimage, {
    const int32_t frame = ZBGetInt32(args, 1);
    WITH_TYPE(t->frame = frame)
})
TYPE_SETTER(F_PartTypeSize, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    ParticleType_SetSize(index, a, b, c, d);
})
TYPE_SETTER(F_PartTypeSizeX, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    WITH_TYPE(t->size_xmin = a; t->size_xmax = b; t->size_xincr = c; t->size_xwiggle = d)
})
TYPE_SETTER(F_PartTypeSizeY, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    WITH_TYPE(t->size_ymin = a; t->size_ymax = b; t->size_yincr = c; t->size_ywiggle = d)
})
TYPE_SETTER(F_PartTypeScale, {
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    WITH_TYPE(t->xscale = x; t->yscale = y)
})
TYPE_SETTER(F_PartTypeLife, {
    const int32_t mn = ZBGetInt32(args, 1), mx = ZBGetInt32(args, 2);
    WITH_TYPE(t->life_min = mn; t->life_max = mx)
})
TYPE_SETTER(F_PartTypeStep, {
    const int32_t number = ZBGetInt32(args, 1);
    const int32_t type = ZBGetRef(args, 2, REFTAG_PARTICLE_TYPE, false);
    WITH_TYPE(t->step_number = number; t->step_type = type)
})
TYPE_SETTER(F_PartTypeDeath, {
    const int32_t number = ZBGetInt32(args, 1);
    const int32_t type = ZBGetRef(args, 2, REFTAG_PARTICLE_TYPE, false);
    WITH_TYPE(t->death_number = number; t->death_type = type)
})
TYPE_SETTER(F_PartTypeSpeed, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    WITH_TYPE(t->speed_min = a; t->speed_max = b; t->speed_incr = c; t->speed_wiggle = d)
})
TYPE_SETTER(F_PartTypeDirection, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    WITH_TYPE(t->dir_min = a; t->dir_max = b; t->dir_incr = c; t->dir_wiggle = d)
})
TYPE_SETTER(F_PartTypeOrientation, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3), d = ZBGetFloat(args, 4);
    const bool relative = ZBGetBool(args, 5);
    ParticleType_SetOrientation(index, a, b, c, d, relative);
})
TYPE_SETTER(F_PartTypeGravity, {
    const float amount = ZBGetFloat(args, 1), direction = ZBGetFloat(args, 2);
    WITH_TYPE(t->grav_amount = amount; t->grav_dir = direction)
})
TYPE_SETTER(F_PartTypeColourMix, {
    const int32_t a = ZBGetInt32(args, 1), b = ZBGetInt32(args, 2);
    WITH_TYPE(t->color_mode = 5; t->color[0] = a; t->color[1] = b)
})
// Modes 3 and 4 store six values in argument order.
void SetSix(Args args, int32_t mode) {
    // Arguments 1 to 6 land in color[0] to color[5]. They are all read before the first is
    // written, so an argument that raises an error cannot leave the type with a mixture of old and
    // new values.
    const int32_t index = TypeArg(args, 0);
    int32_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = ZBGetInt32(args, i + 1);
    WITH_TYPE(t->color_mode = mode; for (int i = 0; i < 6; ++i) t->color[i] = v[i])
}
void F_PartTypeColourRgb(RValue&, CInstance*, CInstance*, int, Args args) { SetSix(args, 3); }
void F_PartTypeColourHsv(RValue&, CInstance*, CInstance*, int, Args args) { SetSix(args, 4); }
// Modes 0, 1 and 2 take one, two and three colours. A setter writes only the entries its mode
// takes, so going from three colours to one leaves color[1] and color[2] with their old values.
// The alpha setters that follow fill all three alphas each time: one value is repeated, and two
// are averaged for the middle, so 1 and 0 are stored as 1, 0.5 and 0.
TYPE_SETTER(F_PartTypeColour1, {
    const int32_t a = ZBGetInt32(args, 1);
    WITH_TYPE(t->color_mode = 0; t->color[0] = a)
})
TYPE_SETTER(F_PartTypeColour2, {
    const int32_t a = ZBGetInt32(args, 1), b = ZBGetInt32(args, 2);
    WITH_TYPE(t->color_mode = 1; t->color[0] = a; t->color[1] = b)
})
TYPE_SETTER(F_PartTypeColour3, {
    const int32_t a = ZBGetInt32(args, 1), b = ZBGetInt32(args, 2), c = ZBGetInt32(args, 3);
    WITH_TYPE(t->color_mode = 2; t->color[0] = a; t->color[1] = b; t->color[2] = c)
})
TYPE_SETTER(F_PartTypeAlpha1, {
    const float a = ZBGetFloat(args, 1);
    WITH_TYPE(t->alpha1 = t->alpha2 = t->alpha3 = a)
})
TYPE_SETTER(F_PartTypeAlpha2, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2);
    WITH_TYPE(t->alpha1 = a; t->alpha2 = (a + b) * 0.5f; t->alpha3 = b)
})
TYPE_SETTER(F_PartTypeAlpha3, {
    const float a = ZBGetFloat(args, 1), b = ZBGetFloat(args, 2), c = ZBGetFloat(args, 3);
    WITH_TYPE(t->alpha1 = a; t->alpha2 = b; t->alpha3 = c)
})
TYPE_SETTER(F_PartTypeBlend, {
    const bool additive = ZBGetBool(args, 1);
    WITH_TYPE(t->additive = additive)
})

// ---- asset structs ----------------------------------------------------------------------------------
void F_ParticleAdd(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    Particle_AddFromStruct(result, argc, args);
}

void F_ParticleDelete(RValue&, CInstance*, CInstance*, int, Args args) {
    // ParticleSystemAsset_Delete does nothing for an index outside the table or a slot that is
    // already empty, so deleting an asset twice has no further effect there.
    ParticleSystemAsset_Delete(Particle_GetAssetArg(args, 0, false));
}

void F_ParticleExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    // The answer is a bool here, while part_type_exists and part_system_exists give the real 1 or
    // 0.
    RValue_Free(&result);
    result = RValue_MakeBool(ParticleSystemAsset_Get(Lenient(args, 0, REFTAG_PARTICLE_SYSTEM_RESOURCE)) != nullptr);
}

void F_ParticleGetInfo(RValue& result, CInstance*, CInstance*, int, Args args) {
    // Accepts assets and live systems alike. Only a reference tagged as a system instance selects
    // the live system; everything else, a plain number included, is taken as an asset.
    const bool system = RValue_GetKind(&args[0]) == VALUE_REF && Ref_Tag(&args[0]) == REFTAG_PARTICLE_SYSTEM_INSTANCE;
    ParticleInfo_ToStruct(result, args, system);
}

void F_PartSystemGetInfo(RValue& result, CInstance*, CInstance*, int, Args args) {
    // The flag is fixed to true, so a plain number names a live system here, where
    // particle_get_info would take it as an asset.
    ParticleInfo_ToStruct(result, args, true);
}

// ---- systems ----------------------------------------------------------------------------------------
// A new system on an element for a layer (-1: the current room's dynamic
// layer at depth 0); -1 when no element could be made.
int32_t NewSystem(int32_t layerId, bool persistent) {
    CLayerElement* e = ParticleSystem_CreateElement(layerId);
    return e ? ParticleSystem_Create(layerId, persistent, e, -1) : -1;
}

void F_PartSystemCreate(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    int32_t id = -1;
    // With an argument the system is built from that asset, without one it starts with no asset
    // settings. Both paths pass layer -1 and make the system persistent; a room-bound one comes
    // from part_system_create_layer.
    if (argc >= 1) {
        int32_t index = -1;
        if (const CParticleSystemAsset* a = AssetArg(args, 0, &index)) {
            id = a->Instantiate(-1, true, nullptr, -1);
        } else {
            // The id stays -1 after this report, so if execution goes on the script receives a
            // reference with index -1.
            Error_Raise("%s particle system resource %d does not exist", Function_CurrentName(), index);
        }
    } else {
        id = NewSystem(-1, true);
    }
    SetRef(result, REFTAG_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_PartSystemDestroy(RValue&, CInstance*, CInstance*, int, Args args) {
    // The handle is read without SystemArg, so no lookup report is raised for a system that is
    // already gone.
    ParticleSystem_Destroy(ZBGetRef(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE, false));
}

void F_PartSystemExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetReal(result, ParticleSystem_Get(Lenient(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE)) ? 1 : 0);
}

void F_PartSystemClear(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleSystem_Clear(SystemArg(args, 0), true);
}

// Gives the body a checked id as well as args. The body arrives through __VA_ARGS__, so the commas
// in its declarations do not break the macro call.
#define SYSTEM_SETTER(Name, ...)                                 \
    void Name(RValue&, CInstance*, CInstance*, int, Args args) { \
        const int32_t id = SystemArg(args, 0);                   \
        __VA_ARGS__                                              \
    }
// Needs a local named id and provides s. It looks the system up again because SystemArg returns
// the id even after reporting it as missing; in that case nothing is written.
#define WITH_SYSTEM(...)                               \
    if (CParticleSystem* s = ParticleSystem_Get(id)) { \
        __VA_ARGS__;                                   \
    }

// The flag is stored as given, so true means oldtonew. Instantiate reaches the same field by
// inverting the asset's newToOld.
SYSTEM_SETTER(F_PartSystemDrawOrder, {
    const bool on = ZBGetBool(args, 1);
    WITH_SYSTEM(s->oldtonew = on)
})
SYSTEM_SETTER(F_PartSystemDepth, {
    const float depth = ZBGetFloat(args, 1);
    ParticleSystem_SetDepth(id, depth);
})
SYSTEM_SETTER(F_PartSystemColour, {
    const int32_t colour = ZBGetInt32(args, 1);
    const float alpha = ZBGetFloat(args, 2);
    WITH_SYSTEM(s->color = colour; s->alpha = alpha)
})
SYSTEM_SETTER(F_PartSystemPosition, {
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    WITH_SYSTEM(s->xdraw = x; s->ydraw = y)
})
SYSTEM_SETTER(F_PartSystemAngle, {
    const float angle = ZBGetFloat(args, 1);
    WITH_SYSTEM(s->angle = angle)
})
SYSTEM_SETTER(F_PartSystemAutomaticUpdate, {
    const bool on = ZBGetBool(args, 1);
    WITH_SYSTEM(s->automaticUpdate = on)
})
SYSTEM_SETTER(F_PartSystemAutomaticDraw, {
    const bool on = ZBGetBool(args, 1);
    WITH_SYSTEM(s->automaticDraw = on)
})
SYSTEM_SETTER(F_PartSystemUpdate, { ParticleSystem_Update(id); })
SYSTEM_SETTER(F_PartSystemDrawit, { ParticleSystem_DrawTransformed(id, 0xFFFFFF, 1.0f); })
SYSTEM_SETTER(F_PartSystemGlobalSpace, {
    const bool on = ZBGetBool(args, 1);
    WITH_SYSTEM(s->global_space = on)
})

void F_PartSystemCreateLayer(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Takes a layer, then optionally the persistent flag and an asset. Without the flag the system
    // is not persistent, unlike one from part_system_create. Both ways of making the system need a
    // layer, so the id stays -1 when there is none.
    CLayer* layer = argc >= 1 ? LayerArg(args, 0) : nullptr;
    const bool persistent = argc >= 2 && ZBGetBool(args, 1);
    int32_t id = -1;
    if (argc >= 3) {
        int32_t index = -1;
        const CParticleSystemAsset* a = AssetArg(args, 2, &index);
        // A missing asset is reported whether or not the layer was found. When only the layer is
        // missing, LayerArg has already made the report and nothing more is said here.
        if (!a) Error_Raise("%s particle system resource %d does not exist", Function_CurrentName(), index);
        else if (layer) id = a->Instantiate(layer->id, persistent, nullptr, -1);
    } else if (layer) {
        id = NewSystem(layer->id, persistent);
    }
    SetRef(result, REFTAG_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_PartSystemGetLayer(RValue& result, CInstance*, CInstance*, int, Args args) {
    const int32_t id = SystemArg(args, 0);
    // Stays -1 when the system is missing, when no room is current, or when the element is not
    // found there. The search uses g_CurrentRoom, whereas LayerArg resolves layers in the room
    // from Room_GetLayerTarget.
    double layerId = -1;
    if (const CParticleSystem* s = ParticleSystem_Get(id)) {
        CLayer* layer = nullptr;
        if (g_CurrentRoom && Room_FindElement(g_CurrentRoom, s->elementId, &layer) && layer) layerId = layer->id;
    }
    SetReal(result, layerId);
}

void F_PartSystemLayer(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t id = SystemArg(args, 0);
    CLayer* layer = LayerArg(args, 1);
    // LayerArg has already reported a missing layer, so a null one simply leaves the system where
    // it is.
    if (layer) ParticleSystem_SetLayer(id, layer->id);
}

// ---- particles --------------------------------------------------------------------------------------
// Creation at a point; the console messages stand in for the reports when
// errors are suppressed.
void CreateParticles(Args args, bool withColour) {
    const int32_t id = SystemArg(args, 0);
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    const int32_t type = TypeArg(args, 3);
    // A colour sits between type and number, which moves the number from args[4] to args[5].
    // Without one the 0 is only a filler, and withColour = false tells Particles_CreateAt so.
    const int32_t colour = withColour ? ZBGetInt32(args, 4) : 0;
    const int32_t number = ZBGetInt32(args, withColour ? 5 : 4);
    if (!ParticleSystem_Get(id)) {
        Debug_Printf("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Get(type)) {
        Debug_Printf("part_particles_create :: particle type does not exist!\n");
        return;
    }
    Particles_CreateAt(id, x, y, type, number, withColour, colour);
}

void F_PartParticlesCreate(RValue&, CInstance*, CInstance*, int, Args args) { CreateParticles(args, false); }
void F_PartParticlesCreateColour(RValue&, CInstance*, CInstance*, int, Args args) { CreateParticles(args, true); }

void F_PartParticlesBurst(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t id = SystemArg(args, 0);
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    int32_t index = -1;
    // Called only for the index; the returned asset is not used. Particles_BurstAsset looks the
    // index up again and prints a console message if it names nothing, so this builtin does not
    // raise an error for a null asset.
    AssetArg(args, 3, &index);
    Particles_BurstAsset(id, x, y, index);
}

void F_PartParticlesClear(RValue&, CInstance*, CInstance*, int, Args args) {
    ParticleSystem_ClearParticles(SystemArg(args, 0));
}

void F_PartParticlesCount(RValue& result, CInstance*, CInstance*, int, Args args) {
    double n = 0;
    // Each emitter keeps its own count, so the total is their sum, disabled emitters included. A
    // missing system gives 0.
    if (const CParticleSystem* s = ParticleSystem_Get(SystemArg(args, 0))) {
        for (const CParticleEmitter* e : s->emitters) n += e->count;
    }
    SetReal(result, n);
}

// ---- emitters ---------------------------------------------------------------------------------------
void F_PartEmitterCreate(RValue& result, CInstance*, CInstance*, int, Args args) {
    SetRef(result, REFTAG_PARTICLE_EMITTER, ParticleEmitter_Create(SystemArg(args, 0)));
}

void F_PartEmitterDestroy(RValue&, CInstance*, CInstance*, int, Args args) {
    // Both handles are read without the system and range checks that the emitter setters make, so
    // neither is reported here when it names something already gone.
    const int32_t id = ZBGetRef(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE, false);
    const int32_t index = ZBGetRef(args, 1, REFTAG_PARTICLE_EMITTER, false);
    ParticleEmitter_Destroy(id, index);
}

void F_PartEmitterDestroyAll(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t id = SystemArg(args, 0);
    if (const CParticleSystem* s = ParticleSystem_Get(id)) {
        // Runs from the last index to the first, so three emitters go as 2, 1, 0 and indices still
        // to come are unaffected if the array gets shorter. The counter is signed because it must
        // reach -1 to end the loop; an empty system starts there.
        for (auto i = static_cast<int32_t>(s->emitters.size()) - 1; i >= 0; --i) ParticleEmitter_Destroy(id, i);
    }
}

void F_PartEmitterExists(RValue& result, CInstance*, CInstance*, int, Args args) {
    // Both handles are read leniently, so undefined or a reference of the wrong kind gives 0 and
    // no report.
    const int32_t id = Lenient(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE);
    const int32_t index = Lenient(args, 1, REFTAG_PARTICLE_EMITTER);
    SetReal(result, ParticleEmitter_GetInUse(id, index) ? 1 : 0);
}

// The system has to be read first, because EmitterArg checks the emitter index against that
// system's array.
#define EMITTER_SETTER(Name, ...)                                \
    void Name(RValue&, CInstance*, CInstance*, int, Args args) { \
        const int32_t id = SystemArg(args, 0);                   \
        const int32_t index = EmitterArg(id, args, 1);           \
        __VA_ARGS__                                              \
    }
// Needs the locals id and index and provides e. An index can pass EmitterArg's range check and
// still name an emitter that is not in use; the write is then skipped without a report.
#define WITH_EMITTER(...)                                            \
    if (CParticleEmitter* e = ParticleEmitter_GetInUse(id, index)) { \
        __VA_ARGS__;                                                 \
    }

// In this group args[0] is the system and args[1] the emitter, so the values start at args[2].
// F_PartEmitterRegion takes its bounds axis by axis, xmin, xmax, ymin, ymax, and not corner by
// corner. Burst and stream pass the number through an integer and back to float, so only whole
// counts go on.
EMITTER_SETTER(F_PartEmitterEnable, {
    const bool on = ZBGetBool(args, 2);
    WITH_EMITTER(e->enabled = on)
})
EMITTER_SETTER(F_PartEmitterClear, { ParticleEmitter_Reset(id, index); })
EMITTER_SETTER(F_PartEmitterRegion, {
    const float x0 = ZBGetFloat(args, 2), x1 = ZBGetFloat(args, 3), y0 = ZBGetFloat(args, 4), y1 = ZBGetFloat(args, 5);
    const int32_t shape = ZBGetInt32(args, 6), distribution = ZBGetInt32(args, 7);
    WITH_EMITTER(e->xmin = x0; e->xmax = x1; e->ymin = y0; e->ymax = y1; e->shape = shape;
                 e->distribution = distribution)
})
EMITTER_SETTER(F_PartEmitterBurst, {
    const int32_t type = TypeArg(args, 2);
    const auto number = static_cast<float>(Real_TruncToInt64(ZBGetFloat(args, 3)));
    if (!ParticleEmitter_Burst(id, index, type, number)) RaiseTooLarge();
})
EMITTER_SETTER(F_PartEmitterStream, {
    const int32_t type = TypeArg(args, 2);
    const auto number = static_cast<float>(Real_TruncToInt64(ZBGetFloat(args, 3)));
    ParticleEmitter_Stream(id, index, type, number);
})
// Reads min, max and a time unit (0 seconds, 1 frames).
bool TimeArgs(Args args, double* mn, double* mx, int32_t* unit) {
    *mn = ZBGetFloat(args, 2);
    *mx = ZBGetFloat(args, 3);
    *unit = ZBGetInt32(args, 4);
    if (*unit == 0 || *unit == 1) return true;
    // The unit is args[4]; the message says 5 because it counts arguments from 1.
    Error_Raise("%s invalid argument %d expecting a time source unit", Function_CurrentName(), 5);
    return true;
}
// The roll stands last in the block so that it runs with the new bounds and unit already written.
// When the emitter is not in use, the writes and the roll are skipped together.
// F_PartEmitterInterval follows the same order.
EMITTER_SETTER(F_PartEmitterDelay, {
    double mn = 0, mx = 0;
    int32_t unit = 1;
    TimeArgs(args, &mn, &mx, &unit);
    WITH_EMITTER(e->delay_min = mn; e->delay_max = mx; e->delay_unit = unit; ParticleEmitter_RollDelay(e))
})
EMITTER_SETTER(F_PartEmitterInterval, {
    double mn = 0, mx = 0;
    int32_t unit = 1;
    TimeArgs(args, &mn, &mx, &unit);
    WITH_EMITTER(e->interval_min = mn; e->interval_max = mx; e->interval_unit = unit; ParticleEmitter_RollInterval(e))
})
EMITTER_SETTER(F_PartEmitterRelative, {
    const bool on = ZBGetBool(args, 2);
    WITH_EMITTER(e->relative = on)
})

// ---- effects ----------------------------------------------------------------------------------------
struct EffectArgs {
    // Passed on to LegacyEffect_Create as read, with no range check on the way.
    int32_t kind;
    float x, y;
    int32_t size, colour;
};

// first is the position of the kind. The shared-system builtins pass 0, while those led by a layer
// or a depth pass 1, which puts the colour at args[5].
EffectArgs ReadEffect(const RValue* args, int first) {
    EffectArgs e{};
    e.kind = ZBGetInt32(args, first);
    e.x = ZBGetFloat(args, first + 1);
    e.y = ZBGetFloat(args, first + 2);
    e.size = ZBGetInt32(args, first + 3);
    e.colour = ZBGetInt32(args, first + 4);
    return e;
}

void F_EffectCreateBelow(RValue&, CInstance*, CInstance*, int, Args args) {
    const EffectArgs e = ReadEffect(args, 0);
    // The shared systems are made on first use, and -1 means there is none yet. The id must be
    // fetched again afterwards, which is why the call below does not reuse the value tested here.
    if (LegacyEffects_BelowSystem() == -1) LegacyEffects_EnsureSystems();
    LegacyEffect_Create(LegacyEffects_BelowSystem(), e.kind, e.x, e.y, e.size, e.colour);
}

void F_EffectCreateAbove(RValue&, CInstance*, CInstance*, int, Args args) {
    const EffectArgs e = ReadEffect(args, 0);
    if (LegacyEffects_AboveSystem() == -1) LegacyEffects_EnsureSystems();
    LegacyEffect_Create(LegacyEffects_AboveSystem(), e.kind, e.x, e.y, e.size, e.colour);
}

// The layer's own effect system, made (room-bound) when it has none.
void CreateOnLayer(CLayer* layer, const EffectArgs& e) {
    // The stored id is looked up rather than compared with -1, because the layer may still hold
    // the id of a system destroyed since. A new system replaces it, and later effects on the layer
    // share that one.
    if (!ParticleSystem_Get(layer->effectSystem)) {
        CLayerElement* element = ParticleSystem_CreateElement(layer->id);
        layer->effectSystem = element ? ParticleSystem_Create(layer->id, false, element, -1) : -1;
    }
    LegacyEffect_Create(layer->effectSystem, e.kind, e.x, e.y, e.size, e.colour);
}

void F_EffectCreateLayer(RValue&, CInstance*, CInstance*, int, Args args) {
    CLayer* layer = LayerArg(args, 0);
    const EffectArgs e = ReadEffect(args, 1);
    // LayerArg has made its own report by now, so this one is reached only when execution went on
    // after it. The return keeps a null layer out of CreateOnLayer.
    if (!layer) {
        Error_Raise("Specified layer does not exist");
        return;
    }
    CreateOnLayer(layer, e);
}

void F_EffectCreateDepth(RValue&, CInstance*, CInstance*, int, Args args) {
    const int32_t depth = ZBGetInt32(args, 0);
    const EffectArgs e = ReadEffect(args, 1);
    CRoom* room = Room_GetLayerTarget();
    // With no target room there is nowhere to find or make a layer, so the effect is dropped
    // without a report.
    if (!room) return;
    CLayer* layer = nullptr;
    // Stops at the first layer with a greater depth, which relies on the list being sorted by
    // rising depth. With layers at 0, 50 and 100, a request for 60 ends the walk at 100 and a new
    // layer is made.
    for (CLayer* l = Room_Layers(room)->layers.first; l && l->depth <= depth; l = l->next) {
        // An exact depth is not enough: a layer that is not dynamic is passed over, and if no
        // dynamic one shares the depth, one is created there.
        if (l->depth == depth && l->dynamic) {
            layer = l;
            break;
        }
    }
    if (!layer) layer = Layer_CreateDynamic(room, depth);
    if (layer) CreateOnLayer(layer, e);
}

// Reaches the two shared systems only. Effects made through CreateOnLayer live in their layer's
// own system and are not cleared by this.
void F_EffectClear(RValue&, CInstance*, CInstance*, int, Args) { LegacyEffects_Clear(); }

}  // namespace

// The number is the count of arguments a builtin takes, and it has to cover the highest one read:
// F_PartTypeOrientation reads args[5], so it is registered with 6. The two entries with -1 have
// optional arguments and look at argc themselves.
void Particles_RegisterBuiltins() {
    Function_Add("part_type_create", F_PartTypeCreate, 0);
    Function_Add("part_type_destroy", F_PartTypeDestroy, 1);
    Function_Add("part_type_exists", F_PartTypeExists, 1);
    Function_Add("part_type_clear", F_PartTypeClear, 1);
    Function_Add("part_type_shape", F_PartTypeShape, 2);
    Function_Add("part_type_sprite", F_PartTypeSprite, 5);
    Function_Add("part_type_subimage", F_PartTypeSubimage, 2);
    Function_Add("part_type_size", F_PartTypeSize, 5);
    Function_Add("part_type_size_x", F_PartTypeSizeX, 5);
    Function_Add("part_type_size_y", F_PartTypeSizeY, 5);
    Function_Add("part_type_scale", F_PartTypeScale, 3);
    Function_Add("part_type_life", F_PartTypeLife, 3);
    Function_Add("part_type_step", F_PartTypeStep, 3);
    Function_Add("part_type_death", F_PartTypeDeath, 3);
    Function_Add("part_type_speed", F_PartTypeSpeed, 5);
    Function_Add("part_type_direction", F_PartTypeDirection, 5);
    Function_Add("part_type_orientation", F_PartTypeOrientation, 6);
    Function_Add("part_type_gravity", F_PartTypeGravity, 3);
    Function_Add("part_type_color_mix", F_PartTypeColourMix, 3);
    Function_Add("part_type_color_rgb", F_PartTypeColourRgb, 7);
    Function_Add("part_type_color_hsv", F_PartTypeColourHsv, 7);
    Function_Add("part_type_color1", F_PartTypeColour1, 2);
    Function_Add("part_type_color2", F_PartTypeColour2, 3);
    Function_Add("part_type_color3", F_PartTypeColour3, 4);
    // The colour builtins exist under both spellings. Each pair shares one function and must keep
    // the same argument count.
    Function_Add("part_type_colour_mix", F_PartTypeColourMix, 3);
    Function_Add("part_type_colour_rgb", F_PartTypeColourRgb, 7);
    Function_Add("part_type_colour_hsv", F_PartTypeColourHsv, 7);
    Function_Add("part_type_colour1", F_PartTypeColour1, 2);
    Function_Add("part_type_colour2", F_PartTypeColour2, 3);
    Function_Add("part_type_colour3", F_PartTypeColour3, 4);
    Function_Add("part_type_alpha1", F_PartTypeAlpha1, 2);
    Function_Add("part_type_alpha2", F_PartTypeAlpha2, 3);
    Function_Add("part_type_alpha3", F_PartTypeAlpha3, 4);
    Function_Add("part_type_blend", F_PartTypeBlend, 2);
    Function_Add("particle_add", F_ParticleAdd, 1);
    Function_Add("particle_delete", F_ParticleDelete, 1);
    Function_Add("particle_exists", F_ParticleExists, 1);
    Function_Add("particle_get_info", F_ParticleGetInfo, 1);
    Function_Add("part_system_create", F_PartSystemCreate, -1);
    Function_Add("part_system_destroy", F_PartSystemDestroy, 1);
    Function_Add("part_system_exists", F_PartSystemExists, 1);
    Function_Add("part_system_clear", F_PartSystemClear, 1);
    Function_Add("part_system_draw_order", F_PartSystemDrawOrder, 2);
    Function_Add("part_system_depth", F_PartSystemDepth, 2);
    Function_Add("part_system_color", F_PartSystemColour, 3);
    Function_Add("part_system_colour", F_PartSystemColour, 3);
    Function_Add("part_system_position", F_PartSystemPosition, 3);
    Function_Add("part_system_angle", F_PartSystemAngle, 2);
    Function_Add("part_system_automatic_update", F_PartSystemAutomaticUpdate, 2);
    Function_Add("part_system_automatic_draw", F_PartSystemAutomaticDraw, 2);
    Function_Add("part_system_update", F_PartSystemUpdate, 1);
    Function_Add("part_system_drawit", F_PartSystemDrawit, 1);
    Function_Add("part_system_create_layer", F_PartSystemCreateLayer, -1);
    Function_Add("part_system_get_layer", F_PartSystemGetLayer, 1);
    Function_Add("part_system_layer", F_PartSystemLayer, 2);
    Function_Add("part_system_global_space", F_PartSystemGlobalSpace, 2);
    Function_Add("part_system_get_info", F_PartSystemGetInfo, 1);
    Function_Add("part_particles_create", F_PartParticlesCreate, 5);
    // One argument more than part_particles_create, for the colour placed before the number.
    Function_Add("part_particles_create_color", F_PartParticlesCreateColour, 6);
    Function_Add("part_particles_create_colour", F_PartParticlesCreateColour, 6);
    Function_Add("part_particles_burst", F_PartParticlesBurst, 4);
    Function_Add("part_particles_clear", F_PartParticlesClear, 1);
    Function_Add("part_particles_count", F_PartParticlesCount, 1);
    Function_Add("part_emitter_create", F_PartEmitterCreate, 1);
    Function_Add("part_emitter_destroy", F_PartEmitterDestroy, 2);
    Function_Add("part_emitter_destroy_all", F_PartEmitterDestroyAll, 1);
    Function_Add("part_emitter_enable", F_PartEmitterEnable, 3);
    Function_Add("part_emitter_exists", F_PartEmitterExists, 2);
    Function_Add("part_emitter_clear", F_PartEmitterClear, 2);
    // System, emitter, four bounds, shape and distribution make 8.
    Function_Add("part_emitter_region", F_PartEmitterRegion, 8);
    Function_Add("part_emitter_burst", F_PartEmitterBurst, 4);
    Function_Add("part_emitter_stream", F_PartEmitterStream, 4);
    Function_Add("part_emitter_delay", F_PartEmitterDelay, 5);
    Function_Add("part_emitter_interval", F_PartEmitterInterval, 5);
    Function_Add("part_emitter_relative", F_PartEmitterRelative, 3);
    // The five values ReadEffect takes. The layer and depth forms below have one more in front.
    Function_Add("effect_create_below", F_EffectCreateBelow, 5);
    Function_Add("effect_create_above", F_EffectCreateAbove, 5);
    Function_Add("effect_create_layer", F_EffectCreateLayer, 6);
    Function_Add("effect_create_depth", F_EffectCreateDepth, 6);
    Function_Add("effect_clear", F_EffectClear, 0);
}
