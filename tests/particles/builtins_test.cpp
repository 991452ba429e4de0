// The particle builtins as scripts call them: reference checks and their
// messages, lenient existence checks, setters and the particle counts.
#include "ParticlesTest.h"

#include "core/Random.h"
#include "layers/Layers.h"
#include "library/DebugBuiltins.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

using ParticleBuiltinsTest = ParticlesTest;

// Wraps text as a script value, for layer names and for numbers passed as strings.
RValue Text(const char* s) {
    RValue v;
    RValue_InitString(&v, s);
    return v;
}

// Slots 0 to 2 are filled, 2 is freed and handed out again, and only then does the table grow to
// 3. After slot 1 is freed too, the live types are 0, 2 and 3, which is what the cases below rely
// on.
TEST_F(ParticleBuiltinsTest, TypeCreateReusesSlotsAndExistsIsLenient) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("part_type_create", {}), i);
    Call("part_type_destroy", {TypeRef(2)});
    RValue again = CallValue("part_type_create", {});
    EXPECT_EQ(Ref_Tag(&again), REFTAG_PARTICLE_TYPE);
    EXPECT_EQ(Ref_Index(&again), 2);
    EXPECT_EQ(Call("part_type_create", {}), 3);
    Call("part_type_destroy", {TypeRef(1)});
    // A plain number, a type reference or numeric text can name a type. Index 4 is past the end
    // and 1 is freed. The emitter reference has index 0, where a live type sits, but its tag is of
    // the wrong kind, so the answer is still 0.
    struct Case {
        RValue arg;
        double exists;
    } cases[] = {
        {Num(0), 1},
        {TypeRef(3), 1},
        {Text("2"), 1},
        {Num(-1), 0},
        {Num(4), 0},
        {Num(1), 0},
        {RValue_MakeUndefined(), 0},
        {EmitterRef(0), 0},
    };
    for (Case& c : cases) EXPECT_EQ(Call("part_type_exists", {c.arg}), c.exists);
    // Asking about something that does not exist is an answer of 0, not an error.
    EXPECT_TRUE(raised.empty());
}

TEST_F(ParticleBuiltinsTest, TypeSettersWriteTheirFields) {
    const auto t = static_cast<int32_t>(Call("part_type_create", {}));
    CParticleType* p = ParticleType_Get(t);
    Call("part_type_size", {TypeRef(t), Num(0.5), Num(2), Num(0.1), Num(0.2)});
    // The first call sets both axes and this one only the horizontal, so the y fields must still
    // hold 0.5 and 0.2 while the x fields change to 3 and 6.
    Call("part_type_size_x", {TypeRef(t), Num(3), Num(4), Num(5), Num(6)});
    EXPECT_FLOAT_EQ(p->size_ymin, 0.5f);
    EXPECT_FLOAT_EQ(p->size_ywiggle, 0.2f);
    EXPECT_FLOAT_EQ(p->size_xmin, 3);
    EXPECT_FLOAT_EQ(p->size_xwiggle, 6);
    // Two alphas fill three fields: the middle one is the midpoint, (1 + 0) / 2 = 0.5.
    Call("part_type_alpha2", {TypeRef(t), Num(1), Num(0)});
    EXPECT_FLOAT_EQ(p->alpha1, 1);
    EXPECT_FLOAT_EQ(p->alpha2, 0.5f);
    EXPECT_FLOAT_EQ(p->alpha3, 0);
    Call("part_type_colour_rgb", {TypeRef(t), Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    // The single-colour setter switches the mode to 0 and writes only the first entry; the sixth
    // keeps the 6 from the call before.
    Call("part_type_color1", {TypeRef(t), Num(99)});
    EXPECT_EQ(p->color_mode, 0);
    EXPECT_EQ(p->color[0], 99);
    EXPECT_EQ(p->color[5], 6);
    // Only one type was created here, yet 99 is stored as given and nothing is raised: the step
    // type is not checked when it is set.
    Call("part_type_step", {TypeRef(t), Num(2), Num(99)});
    EXPECT_EQ(p->step_type, 99);
    // Numeric text is converted, and fractions are cut off, not rounded: 9.9 becomes 9.
    Call("part_type_life", {TypeRef(t), Text("7"), Num(9.9)});
    EXPECT_EQ(p->life_min, 7);
    EXPECT_EQ(p->life_max, 9);
    // The sprite is set by hand so that the reset to -1 shows: choosing a shape drops the sprite.
    p->sprite = 4;
    Call("part_type_shape", {TypeRef(t), Num(3)});
    EXPECT_EQ(p->sprite, -1);
    EXPECT_EQ(p->shape, 3);
    EXPECT_TRUE(raised.empty());
}

// The messages are compared whole, so wording, argument numbers and spacing are all fixed by this
// test. For types, the "max" is the size of the table with freed slots counted: two were created
// and one destroyed, and it still says 2. System messages give no max.
TEST_F(ParticleBuiltinsTest, ReferenceMessages) {
    Call("part_type_create", {});
    Call("part_type_create", {});
    Call("part_type_destroy", {TypeRef(1)});
    const double system = Call("part_system_create", {});
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string message;
    } cases[] = {
        {"part_type_life",
         {TypeRef(1), Num(1), Num(2)},
         "part_type_life argument 1 invalid reference to (particle_type) - requested 1 max is 2"},
        {"part_type_sprite",
         {TypeRef(0), Num(-1), Num(1), Num(0), Num(0)},
         "part_type_sprite argument 2 invalid reference to (sprite) - requested -1 max is 0"},
        {"part_system_clear",
         {SystemRef(7)},
         "part_system_clear argument 1 invalid reference to (particle_system_instance) - requested 7"},
        {"part_emitter_region",
         {SystemRef(static_cast<int32_t>(system)), EmitterRef(0), Num(0), Num(1), Num(0), Num(1), Num(0), Num(0)},
         "part_emitter_region argument 2 invalid reference to (particle_emitter) - requested 0 max is 0"},
        {"part_system_create_layer",
         {Text("nowhere")},
         "part_system_create_layer invalid argument 1 layer name (nowhere) does not exist"},
        {"part_system_layer",
         {SystemRef(static_cast<int32_t>(system)), Num(12345)},
         "part_system_layer invalid argument 2 layer ID (12345) does not exist"},
    };
    for (Case& c : cases) {
        // Cleared for each case, so the first entry is the first message of this call. Later
        // messages from the same call are not compared.
        raised.clear();
        Call(c.name, c.args);
        ASSERT_FALSE(raised.empty()) << c.name;
        EXPECT_EQ(raised[0], c.message);
    }
}

TEST_F(ParticleBuiltinsTest, EmitterBuiltinsOnDestroyedAndMissingEmitters) {
    const auto s = static_cast<int32_t>(Call("part_system_create", {}));
    const auto t = static_cast<int32_t>(Call("part_type_create", {}));
    const auto e = static_cast<int32_t>(Call("part_emitter_create", {SystemRef(s)}));
    Call("part_emitter_region", {SystemRef(s), EmitterRef(e), Num(0), Num(10), Num(0), Num(10), Num(0), Num(0)});
    // The count is truncated toward zero, so 2.9 makes two particles, and -0.5 below makes none
    // without raising an error.
    Call("part_emitter_burst", {SystemRef(s), EmitterRef(e), TypeRef(t), Num(2.9)});
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 2);
    Call("part_emitter_burst", {SystemRef(s), EmitterRef(e), TypeRef(t), Num(-0.5)});
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 2);
    EXPECT_EQ(Call("part_emitter_exists", {SystemRef(s), EmitterRef(e)}), 1);
    // Two particles are still alive, so the emitter stays in its slot to drain while scripts
    // already see it as gone.
    Call("part_emitter_destroy", {SystemRef(s), EmitterRef(e)});
    EXPECT_EQ(Call("part_emitter_exists", {SystemRef(s), EmitterRef(e)}), 0);
    EXPECT_EQ(Call("part_emitter_exists", {SystemRef(s), EmitterRef(5)}), 0);
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 2);  // the drained emitter's particles still count
    // Setters on a destroyed emitter are silently ignored: xmin keeps the 0 from the first region
    // call instead of becoming 5.
    Call("part_emitter_region", {SystemRef(s), EmitterRef(e), Num(5), Num(6), Num(5), Num(6), Num(1), Num(1)});
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[0]->xmin, 0);
    EXPECT_TRUE(raised.empty());

    const auto e2 = static_cast<int32_t>(Call("part_emitter_create", {SystemRef(s)}));
    // The last argument, 2, is not an accepted time unit. Messages pile up in raised from here on,
    // so the sizes checked below are running totals.
    Call("part_emitter_delay", {SystemRef(s), EmitterRef(e2), Num(1), Num(2), Num(2)});
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "part_emitter_delay invalid argument 5 expecting a time source unit");

    // The stream call raises nothing although 3e9 is beyond a signed 32-bit integer. Only the
    // burst adds a message, which is why the total goes from one to two.
    Call("part_emitter_stream", {SystemRef(s), EmitterRef(e2), TypeRef(t), Num(3e9)});
    Call("part_emitter_burst", {SystemRef(s), EmitterRef(e2), TypeRef(t), Num(1e12)});
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1], "part_emitter_burst particle count too large");
    // The refused burst makes no particles at all, not a reduced number.
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 2);
}

TEST_F(ParticleBuiltinsTest, CreatingParticlesAtAPoint) {
    const auto s = static_cast<int32_t>(Call("part_system_create", {}));
    const auto t = static_cast<int32_t>(Call("part_type_create", {}));
    const auto e = static_cast<int32_t>(Call("part_emitter_create", {SystemRef(s)}));
    // Disabling the only emitter forces the next call to add one of its own, which then appears at
    // index 1.
    Call("part_emitter_enable", {SystemRef(s), EmitterRef(e), Num(0)});
    Call("part_particles_create_colour", {SystemRef(s), Num(4), Num(5), TypeRef(t), Num(0x123456), Num(3)});
    ASSERT_EQ(ParticleSystem_Get(s)->emitters.size(), 2u);  // the disabled one is passed over
    const CParticleEmitter* made = ParticleSystem_Get(s)->emitters[1];
    EXPECT_EQ(made->count, 3);
    EXPECT_EQ(made->particles[0].colour, 0x123456);
    EXPECT_EQ(made->particles[0].x, 4);
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 3);

    Call("part_particles_create", {SystemRef(s), Num(0), Num(0), TypeRef(t), Num(5e8)});
    ASSERT_EQ(raised.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the message
    // may carry more text after it.
    EXPECT_EQ(raised[0].rfind("part_particles_create particle count too large", 0), 0u) << raised[0];
    EXPECT_EQ(Call("part_particles_count", {SystemRef(s)}), 3);
}

TEST_F(ParticleBuiltinsTest, SystemsOnLayersByNameAndTheirLayerIds) {
    CLayer* named = Layer_CreateNamed(room, 30, "Sparks", LAYER_KIND_ROOM);
    // Layer names match without regard to case, and the new system takes its depth, 30, from the
    // layer.
    const auto a = static_cast<int32_t>(Call("part_system_create_layer", {Text("sPARKS")}));
    EXPECT_EQ(Call("part_system_get_layer", {SystemRef(a)}), named->id);
    EXPECT_EQ(ParticleSystem_Get(a)->depth, 30);
    EXPECT_TRUE(ParticleSystem_Get(a)->roomBound);
    const auto b = static_cast<int32_t>(Call("part_system_create", {}));
    const auto b2 = static_cast<int32_t>(Call("part_system_create", {}));
    // Two systems created without naming a layer end up sharing one.
    EXPECT_EQ(Call("part_system_get_layer", {SystemRef(b)}), Call("part_system_get_layer", {SystemRef(b2)}));
    Call("part_system_depth", {SystemRef(b), Num(-20)});
    // Setting the depth does not move the system at once. This id is read after the depth call and
    // changes only once ParticleSystem_ApplyDepths has run; moving to a layer by id, further down,
    // takes effect immediately.
    const double old = Call("part_system_get_layer", {SystemRef(b)});
    EXPECT_NE(old, named->id);
    ParticleSystem_ApplyDepths();
    EXPECT_NE(Call("part_system_get_layer", {SystemRef(b)}), old);
    Call("part_system_layer", {SystemRef(b), Num(named->id)});
    EXPECT_EQ(Call("part_system_get_layer", {SystemRef(b)}), named->id);
    // Removing the room element leaves the system alive but on no layer, so the layer query
    // returns the plain number -1 while the system still exists until it is destroyed.
    Room_RemoveElement(room, ParticleSystem_Get(b)->elementId, true, false);
    RValue none = CallValue("part_system_get_layer", {SystemRef(b)});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_REAL);
    EXPECT_EQ(none.real, -1);
    EXPECT_EQ(Call("part_system_exists", {SystemRef(b)}), 1);
    Call("part_system_destroy", {SystemRef(b)});
    EXPECT_EQ(Call("part_system_exists", {SystemRef(b)}), 0);
    EXPECT_TRUE(raised.empty());
}

TEST_F(ParticleBuiltinsTest, ResourceCountsReportTheParticleTables) {
    // Installed before any counting; the reset at the end takes the hooks away again. Only EXPECT
    // checks stand between, so a failed one does not skip the reset.
    Particles_Install();
    for (int i = 0; i < 3; ++i) Call("part_type_create", {});
    Call("part_type_destroy", {TypeRef(1)});
    const auto s = static_cast<int32_t>(Call("part_system_create", {}));
    Call("part_emitter_create", {SystemRef(s)});
    Call("part_emitter_create", {SystemRef(s)});
    const ResourceTableCounts types = Library_ResourceTableCounts(ResourceTable::ParticleType);
    const ResourceTableCounts systems = Library_ResourceTableCounts(ResourceTable::ParticleSystem);
    // Three types less one destroyed leaves a count of 2, while the highest live index is 2 and
    // the table still holds 3 slots.
    EXPECT_EQ(types.count, 2);
    EXPECT_EQ(types.maxIndex, 2);
    EXPECT_EQ(types.allocatedSize, 3);
    EXPECT_EQ(systems.count, 1);
    EXPECT_EQ(systems.maxIndex, s);
    EXPECT_EQ(Library_ResourceSingleCount(ResourceSingle::ParticleEmitter), 2);
    // A table nobody counts gives zeros.
    EXPECT_EQ(Library_ResourceTableCounts(ResourceTable::DsMap).count, 0);
    LibraryHooks_Reset();
}

}  // namespace
