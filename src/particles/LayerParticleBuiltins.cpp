// The builtins of particle-system layer elements: their transform and tint,
// and the system they show. Registered at their place in the layer builtin
// table through the layers' row hook.
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "particles/Particles.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

LayerParticles* ElementArg(const RValue* args) {
    CLayerElement* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_PARTICLES);
    return e ? &e->particles : nullptr;
}

template <float LayerParticles::*Field>
void F_SetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerParticles* p = ElementArg(args);
    const float v = ZBGetFloat(args, 1);
    if (p) p->*Field = v;
}

// Getters: -1 after a count error, the field's own default on a miss.
template <float LayerParticles::*Field, int Default>
void F_GetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerParticles* p = ElementArg(args);
    LayerBuiltin_SetReal(result, p ? static_cast<double>(p->*Field) : Default);
}

void F_Blend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerParticles* p = ElementArg(args);
    const int32_t v = ZBGetInt32(args, 1);
    if (p) p->blend = v;
}

void F_GetBlend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerParticles* p = ElementArg(args);
    LayerBuiltin_SetReal(result, p ? static_cast<double>(static_cast<uint32_t>(p->blend)) : 0.0);
}

void F_GetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const CLayerElement* e = LayerBuiltin_ElementByName(layer, ZBGetString(args, 1));
    if (e && e->type == LAYER_ELEMENT_PARTICLES) LayerBuiltin_SetReal(result, e->id);
}

void F_GetInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_INSTANCE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const LayerParticles* p = ElementArg(args))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_INSTANCE, p->system));
}

void F_GetSystem(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerParticles* p = ElementArg(args);
    if (!p || p->system == -1) return;
    if (const CParticleSystem* s = ParticleSystem_Get(p->system))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, s->asset));
}

}  // namespace

void LayerParticle_RegisterBuiltins() {
    Function_Add("layer_particle_xscale", F_SetFloat<&LayerParticles::xscale>, 2);
    Function_Add("layer_particle_yscale", F_SetFloat<&LayerParticles::yscale>, 2);
    Function_Add("layer_particle_angle", F_SetFloat<&LayerParticles::angle>, 2);
    Function_Add("layer_particle_blend", F_Blend, 2);
    Function_Add("layer_particle_alpha", F_SetFloat<&LayerParticles::alpha>, 2);
    Function_Add("layer_particle_x", F_SetFloat<&LayerParticles::x>, 2);
    Function_Add("layer_particle_y", F_SetFloat<&LayerParticles::y>, 2);
    Function_Add("layer_particle_get_id", F_GetId, 2);
    Function_Add("layer_particle_get_instance", F_GetInstance, 1);
    Function_Add("layer_particle_get_system", F_GetSystem, 1);
    Function_Add("layer_particle_get_xscale", F_GetFloat<&LayerParticles::xscale, 1>, 1);
    Function_Add("layer_particle_get_yscale", F_GetFloat<&LayerParticles::yscale, 1>, 1);
    Function_Add("layer_particle_get_angle", F_GetFloat<&LayerParticles::angle, 0>, 1);
    Function_Add("layer_particle_get_blend", F_GetBlend, 1);
    Function_Add("layer_particle_get_alpha", F_GetFloat<&LayerParticles::alpha, 0>, 1);
    Function_Add("layer_particle_get_x", F_GetFloat<&LayerParticles::x, 0>, 1);
    Function_Add("layer_particle_get_y", F_GetFloat<&LayerParticles::y, 0>, 1);
}
