// The struct form of particle systems and assets: particle_get_info,
// part_system_get_info, particle_exists and particle_delete.
#include "particles/ParticleInfo.h"

#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "particles/ParticleAssets.h"
#include "particles/Particles.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

CScriptObject* NewStruct(RValue* out) {
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) {
        *out = RValue_MakeUndefined();
        return nullptr;
    }
    Struct_InitPlain(obj);
    obj->m_className = "___struct___";
    out->obj = obj;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return obj;
}

void Put(CScriptObject* obj, const char* name, RValue v) {
    obj->SetMemberValue(name, &v, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&v);
}
void PutReal(CScriptObject* obj, const char* name, double d) { Put(obj, name, RValue_MakeReal(d)); }
void PutBool(CScriptObject* obj, const char* name, bool b) { Put(obj, name, RValue_MakeBool(b)); }
void PutText(CScriptObject* obj, const char* name, const char* text) {
    RValue v;
    RValue_InitString(&v, text ? text : "");
    v.flags = 0;
    Put(obj, name, v);
}
void PutRef(CScriptObject* obj, const char* name, uint32_t tag, int32_t index) {
    Put(obj, name, RValue_MakeRef(tag, index));
}

void TypeStruct(RValue* out, int32_t index) {
    const CParticleType* t = ParticleType_Get(index);
    CScriptObject* o = t ? NewStruct(out) : nullptr;
    if (!o) {
        *out = RValue_MakeUndefined();
        return;
    }
    PutRef(o, "ind", REFTAG_PARTICLE_TYPE, index);
    PutRef(o, "sprite", REFTAG_SPRITE, t->sprite);
    PutReal(o, "frame", t->frame);
    PutBool(o, "animate", t->animate);
    PutBool(o, "stretch", t->stretch);
    PutBool(o, "random", t->random);
    PutReal(o, "shape", t->shape);
    const struct {
        const char* name;
        float value;
    } sizes[] = {{"size_xmin", t->size_xmin},
                 {"size_xmax", t->size_xmax},
                 {"size_ymin", t->size_ymin},
                 {"size_ymax", t->size_ymax},
                 {"size_xincr", t->size_xincr},
                 {"size_yincr", t->size_yincr},
                 {"size_xwiggle", t->size_xwiggle},
                 {"size_ywiggle", t->size_ywiggle},
                 {"xscale", t->xscale},
                 {"yscale", t->yscale}};
    for (const auto& s : sizes) PutReal(o, s.name, s.value);
    PutReal(o, "life_min", t->life_min);
    PutReal(o, "life_max", t->life_max);
    PutRef(o, "death_type", REFTAG_PARTICLE_TYPE, t->death_type);
    PutReal(o, "death_number", t->death_number);
    PutRef(o, "step_type", REFTAG_PARTICLE_TYPE, t->step_type);
    PutReal(o, "step_number", t->step_number);
    const struct {
        const char* name;
        float value;
    } motion[] = {{"speed_min", t->speed_min},       {"speed_max", t->speed_max},   {"speed_incr", t->speed_incr},
                  {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min},       {"dir_max", t->dir_max},
                  {"dir_incr", t->dir_incr},         {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
                  {"grav_dir", t->grav_dir},         {"ang_min", t->ang_min},       {"ang_max", t->ang_max},
                  {"ang_incr", t->ang_incr},         {"ang_wiggle", t->ang_wiggle}};
    for (const auto& m : motion) PutReal(o, m.name, m.value);
    PutBool(o, "ang_relative", t->ang_relative);
    PutReal(o, "color_mode", t->color_mode);
    static const char* const kColours[6] = {"color1", "color2", "color3", "color4", "color5", "color6"};
    for (int i = 0; i < 6; ++i) PutReal(o, kColours[i], static_cast<uint32_t>(t->color[i]));
    PutReal(o, "alpha1", t->alpha1);
    PutReal(o, "alpha2", t->alpha2);
    PutReal(o, "alpha3", t->alpha3);
    PutBool(o, "additive", t->additive);
}

void EmitterStruct(RValue* out, const CParticleEmitter* e, int32_t k, bool ofSystem) {
    CScriptObject* o = NewStruct(out);
    if (!o) return;
    PutRef(o, "ind", REFTAG_PARTICLE_EMITTER, k);
    PutText(o, "name", e->name.c_str());
    PutReal(o, "mode", e->mode);
    PutReal(o, "number", e->number);
    PutBool(o, "relative", e->relative);
    PutReal(o, "delay_min", e->delay_min);
    PutReal(o, "delay_max", e->delay_max);
    PutReal(o, "delay_unit", e->delay_unit);
    PutReal(o, "interval_min", e->interval_min);
    PutReal(o, "interval_max", e->interval_max);
    PutReal(o, "interval_unit", e->interval_unit);
    PutReal(o, "xmin", e->xmin);
    PutReal(o, "xmax", e->xmax);
    PutReal(o, "ymin", e->ymin);
    PutReal(o, "ymax", e->ymax);
    PutReal(o, "distribution", e->distribution);
    PutReal(o, "shape", e->shape);
    PutBool(o, "enabled", e->enabled);
    RValue type = RValue_MakeUndefined();
    if (!(ofSystem && e->number == 0)) TypeStruct(&type, e->parttype);
    Put(o, "parttype", type);
}

void FillInfo(RValue* out, const CParticleSystem* s, const CParticleSystemAsset* a) {
    CScriptObject* o = NewStruct(out);
    if (!o) return;
    const CParticleSystemAsset* from = s ? ParticleSystemAsset_Get(s->asset) : a;
    PutText(o, "name", from && from->hasName ? from->name.c_str() : "");
    PutReal(o, "xorigin", s ? s->xorigin : static_cast<float>(a->xorigin));
    PutReal(o, "yorigin", s ? s->yorigin : static_cast<float>(a->yorigin));
    PutReal(o, "xdraw", s ? s->xdraw : 0.0f);
    PutReal(o, "ydraw", s ? s->ydraw : 0.0f);
    PutBool(o, "oldtonew", s ? s->oldtonew : a->newToOld == 0);
    PutBool(o, "global_space", s ? s->global_space : a->global_space);
    if (s) {
        PutReal(o, "angle", s->angle);
        PutReal(o, "color", static_cast<uint32_t>(s->color));
    }
    std::vector<const CParticleEmitter*> emitters;
    if (s) {
        for (const CParticleEmitter* e : s->emitters) {
            if (e) emitters.push_back(e);
        }
    } else {
        for (auto it = a->emitters.rbegin(); it != a->emitters.rend(); ++it) {
            if (const CParticleEmitter* e = ParticleEmitterAsset_Get(*it)) emitters.push_back(e);
        }
    }
    RValue array;
    ValueArray* arr = ValueArray_Create();
    array.arr = arr;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    for (size_t k = emitters.size(); k-- > 0;) {
        RValue v;
        EmitterStruct(&v, emitters[k], static_cast<int32_t>(k), s != nullptr);
        ValueArray_SetElement(&array, &v, nullptr, static_cast<int32_t>(k));
        RValue_Free(&v);
    }
    Put(o, "emitters", array);
}

}  // namespace

int32_t Particle_GetAssetArg(const RValue* args, int i, bool noCheck) {
    const int32_t index = ZBGetRef(args, i, REFTAG_PARTICLE_SYSTEM_RESOURCE, false);
    if (!noCheck && !ParticleSystemAsset_Get(index)) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), i + 1,
                    RefType_GetName(REFTAG_PARTICLE_SYSTEM_RESOURCE), index);
    }
    return index;
}

void ParticleInfo_ToStruct(RValue& result, const RValue* args, bool ofSystem) {
    if (ofSystem) {
        const int32_t id = ZBGetRef(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE, false);
        const CParticleSystem* s = ParticleSystem_Get(id);
        if (!s) {
            Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), 1,
                        RefType_GetName(REFTAG_PARTICLE_SYSTEM_INSTANCE), id);
            return;
        }
        RValue_Free(&result);
        FillInfo(&result, s, nullptr);
        return;
    }
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(Particle_GetAssetArg(args, 0, false));
    if (!a) return;
    RValue_Free(&result);
    FillInfo(&result, nullptr, a);
}
