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

// Turns a builtin's first argument into the particle payload of the layer element it names; null
// when there is no such element, which callers must test.
constexpr auto ElementArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_PARTICLES, &CLayerElement::particles>;

// One setter per field, made at compile time from the field's member pointer.
template <auto Field>
constexpr auto Set = LayerBuiltin_SetField<ElementArg, Field>;
// Getters: -1 after a count error, the field's own default on a miss.
template <auto Field, int Default>
constexpr auto Get = LayerBuiltin_GetField<ElementArg, Field, Default>;

void F_GetInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Set before any check, so a wrong argument count or a missing element still returns a
    // reference of the right kind, holding -1.
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_INSTANCE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const LayerParticles* p = ElementArg(args))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_INSTANCE, p->system));
}

// Unlike the instance getter, this one follows the element's system to the asset it was made from,
// so it needs the system to exist still.
void F_GetSystem(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerParticles* p = ElementArg(args);
    // An element may hold no system, marked by -1.
    if (!p || p->system == -1) return;
    // An id whose system is gone finds nothing here, and the -1 reference stays as the result.
    if (const CParticleSystem* s = ParticleSystem_Get(p->system))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, s->asset));
}

}  // namespace

void LayerParticle_RegisterBuiltins() {
    Function_Add("layer_particle_xscale", Set<&LayerParticles::xscale>, 2);
    Function_Add("layer_particle_yscale", Set<&LayerParticles::yscale>, 2);
    Function_Add("layer_particle_angle", Set<&LayerParticles::angle>, 2);
    Function_Add("layer_particle_blend", Set<&LayerParticles::blend>, 2);
    Function_Add("layer_particle_alpha", Set<&LayerParticles::alpha>, 2);
    Function_Add("layer_particle_x", Set<&LayerParticles::x>, 2);
    Function_Add("layer_particle_y", Set<&LayerParticles::y>, 2);
    Function_Add("layer_particle_get_id", LayerBuiltin_GetIdByName<LAYER_ELEMENT_PARTICLES>, 2);
    Function_Add("layer_particle_get_instance", F_GetInstance, 1);
    Function_Add("layer_particle_get_system", F_GetSystem, 1);
    // On a miss the two scales read as 1, and the fields below as 0, alpha included.
    Function_Add("layer_particle_get_xscale", Get<&LayerParticles::xscale, 1>, 1);
    Function_Add("layer_particle_get_yscale", Get<&LayerParticles::yscale, 1>, 1);
    Function_Add("layer_particle_get_angle", Get<&LayerParticles::angle, 0>, 1);
    // Spelled out because Get has no parameter for the value type, and blend is passed as
    // uint32_t.
    Function_Add("layer_particle_get_blend",
                 LayerBuiltin_GetField<ElementArg, &LayerParticles::blend, 0, LayerBuiltin_Count, uint32_t>, 1);
    Function_Add("layer_particle_get_alpha", Get<&LayerParticles::alpha, 0>, 1);
    Function_Add("layer_particle_get_x", Get<&LayerParticles::x, 0>, 1);
    Function_Add("layer_particle_get_y", Get<&LayerParticles::y, 0>, 1);
}
