// Particle-system layer elements seen through the layer builtins: their
// defaults, their transform and tint, the system they show, and their rows'
// place in the layer builtin table.
#include <string>
#include <vector>

#include "ParticlesTest.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Makes a string argument for a builtin call. The value starts out as undefined, so
// RValue_InitString is not handed an uninitialised one.
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}

class LayerParticleTest : public ParticlesTest {
protected:
    // The layer builtins are registered before the particle ones, and the table order test depends
    // on that sequence.
    void SetUp() override {
        ParticlesTest::SetUp();
        Layer_RegisterBuiltins();
        LayerParticle_RegisterBuiltins();
    }
    // A particle-system element on a new named layer, with its system.
    CLayerElement* NewElement(int32_t* systemOut) {
        // The element is made before its system because the system takes the element it is to be
        // shown by. The caller gets the element back and the system's id through the out
        // parameter.
        CLayer* layer = Layer_CreateNamed(room, 0, "Parts", LAYER_KIND_ROOM);
        CLayerElement* e = ParticleSystem_CreateElement(layer->id);
        *systemOut = ParticleSystem_Create(layer->id, false, e, -1);
        return e;
    }
    // Hands back the whole value instead of a number, so a test can look at the tag of a reference
    // as well as its index.
    RValue Ref(const char* name, double id) { return CallValue(name, {Num(id)}); }
};

TEST_F(LayerParticleTest, TransformAndTintAreStoredAndReadBack) {
    int32_t system = -1;
    CLayerElement* e = NewElement(&system);
    ASSERT_NE(e, nullptr);
    const double id = e->id;
    // Fresh defaults: the blend word has its top byte clear.
    EXPECT_EQ(Call("layer_particle_get_blend", {Num(id)}), 16777215.0);
    EXPECT_EQ(Call("layer_particle_get_xscale", {Num(id)}), 1.0);
    EXPECT_EQ(Call("layer_particle_get_alpha", {Num(id)}), 1.0);
    struct Case {
        const char* set;
        const char* get;
        double value;
        double readBack;
    };
    // The values that do not come back as given are the alpha, which is stored as a float and so
    // returns 0.1f, and the blend, where -1 sets all 32 bits and is read back unsigned as
    // 4294967295.
    const Case cases[] = {
        {"layer_particle_xscale", "layer_particle_get_xscale", 2.5, 2.5},
        {"layer_particle_yscale", "layer_particle_get_yscale", -1, -1},
        {"layer_particle_angle", "layer_particle_get_angle", 90, 90},
        {"layer_particle_alpha", "layer_particle_get_alpha", 0.1, static_cast<double>(0.1f)},
        {"layer_particle_x", "layer_particle_get_x", 100, 100},
        {"layer_particle_y", "layer_particle_get_y", -30, -30},
        {"layer_particle_blend", "layer_particle_get_blend", -1, 4294967295.0},
    };
    for (const Case& c : cases) {
        // A setter returns -1 even when it succeeds, so only the getter on the next line shows
        // that the value was stored.
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1) << c.set;
        EXPECT_EQ(Call(c.get, {Num(id)}), c.readBack) << c.get;
    }
    // Looks at the element itself, since a setter and getter that agreed on a wrong field would
    // pass the loop above.
    EXPECT_EQ(e->particles.x, 100.0f);
    EXPECT_TRUE(raised.empty());
}

TEST_F(LayerParticleTest, MissesGiveEachGetterItsDefaultAndCountErrorsMinusOne) {
    CLayer* layer = Layer_CreateNamed(room, 0, "Other", LAYER_KIND_ROOM);
    // An element of another kind with a valid id: the particle builtins must find it and still
    // refuse it.
    CLayerElement* sprite = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    Layer_AddElement(room, layer, sprite, true);
    const double sid = sprite->id;
    const float x = sprite->sprite.x;
    // The result is -1 for a hit and a miss alike, so the sprite's own x is compared to prove that
    // nothing was written.
    EXPECT_EQ(Call("layer_particle_x", {Num(sid), Num(10)}), -1);
    EXPECT_EQ(sprite->sprite.x, x) << "a sprite element is not touched";
    // On a miss the scales read as 1 and the others as 0. Alpha reads as 0 here although a fresh
    // particle element has alpha 1, so a caller can't take the miss value for the element's
    // default.
    const std::pair<const char*, double> defaults[] = {
        {"layer_particle_get_xscale", 1}, {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 0},
        {"layer_particle_get_blend", 0},  {"layer_particle_get_alpha", 0},  {"layer_particle_get_x", 0},
        {"layer_particle_get_y", 0},
    };
    for (const auto& [name, value] : defaults) {
        // Three kinds of miss: an element of the wrong kind, an id that belongs to no element, and
        // no argument. The first two quietly give the default; only the last raises an error and
        // gives -1.
        EXPECT_EQ(Call(name, {Num(sid)}), value) << name;
        EXPECT_EQ(Call(name, {Num(987654)}), value) << name;
        EXPECT_EQ(Call(name, {}), -1) << name;
    }
    // One message for each getter, from the call without arguments. More would mean that a wrong
    // or unknown id had raised one too.
    ASSERT_EQ(raised.size(), std::size(defaults));
    EXPECT_NE(raised[0].find("layer_particle_get_xscale() - wrong number of arguments"), std::string::npos);
}

TEST_F(LayerParticleTest, InstanceAndSystemReferences) {
    int32_t system = -1;
    CLayerElement* e = NewElement(&system);
    // The instance reference carries the id of the running system, while the system reference
    // below carries the index of the asset it came from.
    RValue inst = Ref("layer_particle_get_instance", e->id);
    EXPECT_EQ(Ref_Tag(&inst), REFTAG_PARTICLE_SYSTEM_INSTANCE);
    EXPECT_EQ(Ref_Index(&inst), system);
    // A system made in code has no asset.
    RValue res = Ref("layer_particle_get_system", e->id);
    EXPECT_EQ(Ref_Tag(&res), REFTAG_PARTICLE_SYSTEM_RESOURCE);
    EXPECT_EQ(Ref_Index(&res), -1);
    ParticleSystem_Get(system)->asset = 3;
    RValue withAsset = Ref("layer_particle_get_system", e->id);
    EXPECT_EQ(Ref_Index(&withAsset), 3);
    // An element that shows no system yet: both references are -1, and the
    // instance reference never checks that the system exists.
    e->particles.system = -1;
    EXPECT_EQ(Call("layer_particle_get_instance", {Num(e->id)}), -1);
    EXPECT_EQ(Call("layer_particle_get_system", {Num(e->id)}), -1);
    // An id that no system has. The instance getter passes it on as it stands, but the system
    // getter has to look the system up to read its asset and so gives -1.
    e->particles.system = 0x7FFFFF0;
    EXPECT_EQ(Call("layer_particle_get_instance", {Num(e->id)}), 0x7FFFFF0);
    EXPECT_EQ(Call("layer_particle_get_system", {Num(e->id)}), -1);
    // The real id goes back in, so element and system agree again before the teardown.
    e->particles.system = system;
}

TEST_F(LayerParticleTest, ElementsAreFoundByNameOnlyWhenTheFirstMatchIsASystem) {
    int32_t system = -1;
    CLayerElement* e = NewElement(&system);
    e->name = "Smoke";
    // Layer and element names are matched without regard to case: "parts" finds "Parts" and
    // "SMOKE" finds "Smoke".
    EXPECT_EQ(Call("layer_particle_get_id", {Text("parts"), Text("SMOKE")}), e->id);
    CLayer* mixed = Layer_CreateNamed(room, 5, "Mixed", LAYER_KIND_ROOM);
    // New elements go in front of the earlier ones.
    CLayerElement* second = ParticleSystem_CreateElement(mixed->id);
    second->name = "Fire";
    ParticleSystem_Create(mixed->id, false, second, -1);
    CLayerElement* sprite = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    sprite->name = "Fire";
    Layer_AddElement(room, mixed, sprite, true);
    ASSERT_EQ(mixed->elements.first, sprite) << "fixture: the sprite comes first";
    // The search stops at the first element called "Fire", which is the sprite. It does not go on
    // to the particle element of the same name behind it, so the answer is -1.
    EXPECT_EQ(Call("layer_particle_get_id", {Text("mixed"), Text("fire")}), -1);
    EXPECT_EQ(Call("layer_particle_get_id", {Text("nolayer"), Text("Smoke")}), -1);
    EXPECT_EQ(Call("layer_particle_get_id", {Text("Parts"), Text("none")}), -1);
}

// The particle rows stand together, after the instance element row and
// before any later layer rows (the sequence rows, when present, come between).
TEST_F(LayerParticleTest, RowsFollowTheLayerRowsBuiltSoFarInTableOrder) {
    const char* order[] = {
        "layer_particle_xscale",     "layer_particle_yscale",     "layer_particle_angle",
        "layer_particle_blend",      "layer_particle_alpha",      "layer_particle_x",
        "layer_particle_y",          "layer_particle_get_id",     "layer_particle_get_instance",
        "layer_particle_get_system", "layer_particle_get_xscale", "layer_particle_get_yscale",
        "layer_particle_get_angle",  "layer_particle_get_blend",  "layer_particle_get_alpha",
        "layer_particle_get_x",      "layer_particle_get_y",
    };
    int32_t previous = -1;
    ASSERT_TRUE(Function_Find("layer_instance_get_instance", &previous));
    int32_t before = -1;
    ASSERT_TRUE(Function_Find("layer_tile_get_visible", &before));
    // Both rows are found by name and compared by index, which is their position in the table.
    EXPECT_LT(before, previous) << "the legacy tile rows come before the instance element row";
    bool first = true;
    for (const char* name : order) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(name, &index)) << name;
        // The first particle row need only come later than the instance row, as other rows may
        // stand between them. From then on each row must follow the one before directly, so a gap
        // or a swap fails at the name where it occurs.
        if (first) EXPECT_GT(index, previous) << name;
        else EXPECT_EQ(index, previous + 1) << name;
        first = false;
        previous = index;
    }
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("layer_get_id", &index));
    // The declared argument counts are checked too: one for layer_get_id, and two for layer_create
    // and layer_particle_get_id.
    EXPECT_EQ(Function_GetEntry(index)->argumentCount, 1);
    ASSERT_TRUE(Function_Find("layer_create", &index));
    EXPECT_EQ(Function_GetEntry(index)->argumentCount, 2);
    ASSERT_TRUE(Function_Find("layer_particle_get_id", &index));
    EXPECT_EQ(Function_GetEntry(index)->argumentCount, 2);
}

}  // namespace
