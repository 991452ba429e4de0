// Physics particles: creation, groups and their slot table, deletion by
// index, group and region with compaction at the next step, data export,
// statistics, the liquid in a box, and hostile arguments.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "PhysicsTest.h"

#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"

namespace {

// Calls the particle builtins and checks the result in the particle system's arrays, the group
// slots and the exported buffers. A group takes three steps in order: Begin fills a definition, a
// shape call gives it a shape, and physics_particle_group_end creates the particles and returns a
// slot. Region and index deletes only mark particles; the next world step removes them, so tests
// call Frames before counting. Errors arrive as text in the shared raised list, which is cleared
// before a check and searched here. Arguments are in pixels, while the arrays hold metres, ten
// pixels to one.
bool Raised(const std::string& text) {
    for (const std::string& r : PhysicsTest::raised) {
        if (r.find(text) != std::string::npos) return true;
    }
    return false;
}

class ParticleTest : public PhysicsTest {
protected:
    // The buffers and lists a test makes sit in global tables that outlive the fixture, so they
    // are freed here by their noted indices, before the base class tears down the world.
    void TearDown() override {
        for (int32_t b : buffers) Buffer_FreeSlot(b);
        for (int32_t l : lists) {
            delete g_DsLists.entries[l];
            // Cleared after the delete so that the table does not keep a pointer to freed memory.
            g_DsLists.entries[l] = nullptr;
        }
        PhysicsTest::TearDown();
    }

public:
    // The helpers from here on are public because the lambdas in the case tables reach them
    // through a ParticleTest pointer. C++ refuses protected members through a pointer to the base
    // of the test's own class.
    CPhysicsWorld* W() { return world; }
    // The parameters are ordered by how often tests set them; the builtin wants flags first and
    // category last. Returns the new particle's index, or -1 when it is refused.
    double Create(double x, double y, double flags = 0, double category = 0, double colour = 0xFFFFFF, double alpha = 1,
                  double vx = 0, double vy = 0) {
        return Call("physics_particle_create",
                    {Num(flags), Num(x), Num(y), Num(vx), Num(vy), Num(colour), Num(alpha), Num(category)});
    }
    // begin with the given flags, position and speeds; other fields plain.
    void Begin(double x, double y, double angle = 0, double vx = 0, double vy = 0, double spin = 0, double flags = 0,
               double category = 0) {
        // Only the pending definition changes here; no particle exists until
        // physics_particle_group_end.
        Call("physics_particle_group_begin", {Num(flags), Num(0), Num(x), Num(y), Num(angle), Num(vx), Num(vy),
                                              Num(spin), Num(0xFFFFFF), Num(1), Num(1), Num(category)});
    }
    // Takes half sizes and returns the slot from physics_particle_group_end. When the group is
    // refused, world->Group of that number is null, which is how tests tell.
    int32_t BoxGroup(double x, double y, double hw, double hh) {
        Begin(x, y);
        Call("physics_particle_group_box", {Num(hw), Num(hh)});
        return static_cast<int32_t>(Call("physics_particle_group_end", {}));
    }
    // Starts at one byte and grows on demand, so m_usedSize shows how much an export wrote.
    int32_t NewBuffer() {
        const int32_t b = Buffer_Create(1, BUFFER_GROW, 1);
        buffers.push_back(b);
        return b;
    }
    // Adopt passes the list to the global table, which gives the index the builtins take. The
    // index is noted so that TearDown can delete the list.
    int32_t NewList(std::initializer_list<double> values) {
        auto* list = new DsList;
        for (const double v : values) {
            const RValue r = RValue_MakeReal(v);
            list->Add(&r);
        }
        const int32_t index = g_DsLists.Adopt(list);
        lists.push_back(index);
        return index;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) world->Update(60, false);
    }
    // Valid only while the world exists; the test that frees the world must not use it afterwards.
    PhysicsParticleSystem& ps() { return *world->particles; }
    std::vector<int32_t> buffers, lists;
};

uint32_t U32At(const CBuffer* b, size_t offset) {
    uint32_t v;
    // Copied rather than read through a cast pointer, which would break the alignment and aliasing
    // rules for a byte buffer.
    std::memcpy(&v, b->m_data + offset, 4);
    return v;
}
float F32At(const CBuffer* b, size_t offset) {
    float v;
    std::memcpy(&v, b->m_data + offset, 4);
    return v;
}

TEST_F(ParticleTest, CreatedParticlesExportTheirFieldsAndLeaveTheCursor) {
    // The result is the particle's index in the parallel arrays, counted from 0.
    EXPECT_EQ(Create(10, 20, 0, 7, 0x0000FF, 1, 30, -40), 0);
    EXPECT_EQ(Create(11, 21, 4, 0), 1);
    EXPECT_EQ(Create(12, 22, 1, 3), 2);
    const PhysicsParticleColour c = ps().colours[0];
    // Colours come in with red in the low byte, so 0x0000FF is pure red.
    EXPECT_EQ((std::array<int, 4>{c.r, c.g, c.b, c.a}), (std::array<int, 4>{255, 0, 0, 255}));

    const int32_t bi = NewBuffer();
    CBuffer* b = Buffer_Get(bi);
    raised.clear();
    // Each bit selects a field: 1 flags, 2 position, 4 velocity, 8 colour, 16 category. Fields are
    // written in ascending bit order, so velocity comes first here.
    Call("physics_particle_get_data_particle", {Num(0), Buffer_MakeRef(bi), Num(8 | 16 | 4)});
    EXPECT_TRUE(raised.empty());
    // Velocity, colour, category in that order.
    EXPECT_FLOAT_EQ(F32At(b, 0), 30);
    EXPECT_FLOAT_EQ(F32At(b, 4), -40);
    // The export puts alpha on top and red below it, so opaque red is 0xFFFF0000, with red and
    // blue swapped against the colour passed in.
    EXPECT_EQ(U32At(b, 8), 0xFFFF0000u);
    EXPECT_EQ(static_cast<int32_t>(U32At(b, 12)), 7);

    // Three particles, flags and position: 36 bytes at the cursor, which stays.
    const int32_t ai = NewBuffer();
    CBuffer* all = Buffer_Get(ai);
    Call("physics_particle_get_data", {Buffer_MakeRef(ai), Num(1 | 2)});
    EXPECT_EQ(all->m_usedSize, 36u);
    EXPECT_EQ(all->m_cursor, 0u);
    // One record is 4 bytes of flags and 8 of position. Offset 12 is the second particle's flags,
    // and the third one's x is at 2 * 12 + 4 = 28.
    EXPECT_EQ(U32At(all, 12), 4u);
    EXPECT_FLOAT_EQ(F32At(all, 28), 12);
    EXPECT_FLOAT_EQ(F32At(all, 32), 22);

    // Called with two arguments it reads no third one: no fields, nothing written.
    const int32_t ti = NewBuffer();
    Call("physics_particle_get_data_particle", {Num(0), Buffer_MakeRef(ti)});
    EXPECT_EQ(Buffer_Get(ti)->m_usedSize, 0u);

    // An index equal to the count, or a missing buffer, writes nothing.
    const int32_t ei = NewBuffer();
    Call("physics_particle_get_data_particle", {Num(3), Buffer_MakeRef(ei), Num(31)});
    // Three particles have indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(Buffer_Get(ei)->m_usedSize, 0u);
    raised.clear();
    Call("physics_particle_get_data", {Num(999), Num(1)});
    EXPECT_TRUE(Raised("Illegal Buffer Index"));
}

TEST_F(ParticleTest, GroupSlotsGrowAsTheTableSaysAndAreReused) {
    // GroupCount is checked only at these four sizes, where the table is exactly full.
    const std::map<int, int> slotsAfter = {{1, 1}, {3, 3}, {6, 6}, {10, 10}};
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(BoxGroup(50, 50, 10, 10), n - 1);
        if (slotsAfter.count(n)) {
            EXPECT_EQ(world->GroupCount(), slotsAfter.at(n)) << n;
        }
    }
    // One begin, two ends: two groups alike.
    EXPECT_GT(Call("physics_particle_group_count", {Num(0)}), 0);
    EXPECT_EQ(Call("physics_particle_group_count", {Num(0)}), Call("physics_particle_group_count", {Num(9)}));
    Call("physics_particle_group_delete", {Num(0)});
    // A group delete empties the slot at once, with no step in between.
    EXPECT_EQ(Call("physics_particle_group_count", {Num(0)}), 0);
    // No new begin or shape call is needed: the definition from the last BoxGroup is still there,
    // and the freed slot 0 is taken before a new one.
    EXPECT_EQ(Call("physics_particle_group_end", {}), 0);

    // A half size of exactly 0 counts as 1 pixel.
    Call("physics_particle_group_box", {Num(0), Num(10)});
    const auto* box = static_cast<const b2PolygonShape*>(world->groupDef.shape.get());
    // Vertices 0 and 1 span the width, 1 and 2 the height. A half width of 1 pixel gives 2 pixels
    // or 0.2 metres, and a half height of 10 gives 2 metres.
    EXPECT_FLOAT_EQ(box->m_vertices[1].x - box->m_vertices[0].x, 0.2f);
    EXPECT_FLOAT_EQ(box->m_vertices[2].y - box->m_vertices[1].y, 2.0f);
}

TEST_F(ParticleTest, RegionDeletesTakeExactlyTheParticlesInside) {
    // Without gravity, and with a diameter of 2 pixels on a grid of 10, particles neither fall nor
    // push each other, so they are still on their grid points after the step.
    Call("physics_world_gravity", {Num(0), Num(0)});
    Call("physics_particle_set_radius", {Num(1)});
    struct Case {
        const char* what;
        std::function<void(ParticleTest*)> remove;
        // The test's own answer for a point in pixels, worked out independently of the builtin.
        std::function<bool(double, double)> inside;
    } cases[] = {
        {"circle",
         [](ParticleTest* t) {
             // Grid distances from the centre jump from 20 to about 22.4, so a radius of 21 leaves
             // no particle on the edge.
             t->Call("physics_particle_delete_region_circle", {Num(50), Num(50), Num(21)});
         },
         [](double x, double y) { return (x - 50) * (x - 50) + (y - 50) * (y - 50) < 21 * 21; }},
        {"box",
         [](ParticleTest* t) {
             // Half sizes 15 and 25 fall between the grid offsets of 10, 20 and 30, again keeping
             // particles off the edge.
             t->Call("physics_particle_delete_region_box", {Num(50), Num(50), Num(15), Num(25)});
         },
         [](double x, double y) { return std::fabs(x - 50) < 15 && std::fabs(y - 50) < 25; }},
        {"polygon",
         [](ParticleTest* t) {
             t->Call("physics_particle_delete_region_poly", {Num(t->NewList({22, 23, 47, 84, 81, 18}))});
         },
         [](double x, double y) {
             const double px[3] = {22, 81, 47}, py[3] = {23, 18, 84};
             for (int i = 0; i < 3; ++i) {
                 const int j = (i + 1) % 3;
                 // A negative cross product means the point is on the outer side of this edge. The
                 // corners here run in the other direction than in the list passed to the builtin.
                 if ((px[j] - px[i]) * (y - py[i]) - (py[j] - py[i]) * (x - px[i]) < 0) return false;
             }
             return true;
         }},
    };
    for (const Case& c : cases) {
        // Empties the system directly so that each case starts from zero. The five arrays share
        // one index, so they have to be cleared together.
        ps().flags.clear(), ps().positions.clear(), ps().velocities.clear(), ps().colours.clear(),
            ps().userData.clear();
        int expected = 0;
        for (int gx = 0; gx <= 100; gx += 10) {
            for (int gy = 0; gy <= 100; gy += 10) {
                Create(gx, gy);
                // Counts the survivors, not the deleted ones.
                expected += c.inside(gx, gy) ? 0 : 1;
            }
        }
        c.remove(this);
        // 11 * 11 = 121 grid points.
        EXPECT_EQ(Call("physics_particle_count", {}), 121) << c.what << ": gone only at the next step";
        Frames(1);
        EXPECT_EQ(Call("physics_particle_count", {}), expected) << c.what;
        for (const b2Vec2& p : ps().positions) EXPECT_FALSE(c.inside(p.x * 10, p.y * 10)) << c.what;
    }
    // An empty list does nothing; a missing one is reported.
    Call("physics_particle_delete_region_poly", {Num(NewList({}))});
    raised.clear();
    Call("physics_particle_delete_region_poly", {Num(12345)});
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

TEST_F(ParticleTest, DeletesAndJoinsKeepGroupRangesRight) {
    Call("physics_world_gravity", {Num(0), Num(0)});
    Call("physics_particle_set_radius", {Num(2)});
    const int32_t a = BoxGroup(50, 50, 10, 10);
    // This lone particle is created between the groups, so the index ranges of a and b are not
    // adjacent and the join below has to move something.
    Create(500, 500);
    const int32_t b = BoxGroup(200, 50, 10, 10);
    const double na = Call("physics_particle_group_count", {Num(a)});
    const double nb = Call("physics_particle_group_count", {Num(b)});
    ASSERT_GT(na, 4);
    ASSERT_GT(nb, 4);
    // Group b's particles, read through its range, lie in its box.
    auto inBox = [&](int32_t slot, double cx, double cy) {
        const PhysicsParticleGroup* g = world->Group(slot);
        // A group's particles are the half-open index range from first up to, but not including,
        // last.
        for (int32_t i = g->first; i < g->last; ++i) {
            const b2Vec2 p = ps().positions[static_cast<size_t>(i)];
            // The boxes have half sizes of 10 pixels; one more is allowed for movement.
            if (std::fabs(p.x * 10 - cx) > 11 || std::fabs(p.y * 10 - cy) > 11) return false;
        }
        return true;
    };
    // Half of a goes: b's range moves down with the compaction.
    Call("physics_particle_delete_region_box", {Num(45), Num(50), Num(5.5), Num(11)});
    // Index 0 belongs to group a and may already be marked by the region above. A particle marked
    // twice must still leave the totals right.
    Call("physics_particle_delete", {Num(0)});
    Frames(1);
    const double left = Call("physics_particle_group_count", {Num(a)});
    EXPECT_LT(left, na);
    EXPECT_GT(left, 0);
    // Only the position of b's range may change, not its length.
    EXPECT_EQ(Call("physics_particle_group_count", {Num(b)}), nb);
    EXPECT_TRUE(inBox(a, 50, 50));
    EXPECT_TRUE(inBox(b, 200, 50));
    // What is left of a, all of b, and the lone particle.
    EXPECT_EQ(Call("physics_particle_count", {}), left + nb + 1);

    // b joins a: one range holding both, b's slot freed.
    Call("physics_particle_group_join", {Num(a), Num(b)});
    EXPECT_EQ(Call("physics_particle_group_count", {Num(b)}), 0);
    // The slot itself is empty after the join, not merely a group of zero particles.
    EXPECT_EQ(world->Group(b), nullptr);
    EXPECT_EQ(Call("physics_particle_group_count", {Num(a)}), left + nb);
    const PhysicsParticleGroup* g = world->Group(a);
    int32_t fromB = 0;
    // Group b lies around 20 metres and a around 5, so x above 10 metres tells where a particle
    // came from.
    for (int32_t i = g->first; i < g->last; ++i) fromB += ps().positions[static_cast<size_t>(i)].x > 10 ? 1 : 0;
    EXPECT_EQ(fromB, nb);
    // The joined range is unbroken, so the lone particle sits on one side of it: at g->last when
    // the range starts at 0, otherwise at 0. Its 500 pixels are 50 metres.
    EXPECT_EQ(ps().positions[static_cast<size_t>(g->first == 0 ? g->last : 0)].x, 50.0f);  // the single particle

    // A group emptied by a region delete goes at the step and leaves no slot
    // pointing at it.
    Call("physics_particle_delete_region_box", {Num(0), Num(0), Num(1000), Num(1000)});
    // The region reaches 1000 pixels each way from the corner, so it takes the lone particle at
    // (500, 500) as well.
    Frames(1);
    EXPECT_EQ(world->Group(a), nullptr);
    EXPECT_EQ(Call("physics_particle_group_count", {Num(a)}), 0);
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
}

TEST_F(ParticleTest, GroupStatisticsAndTransform) {
    Call("physics_world_gravity", {Num(0), Num(0)});
    Call("physics_particle_set_radius", {Num(2)});
    Begin(100, 80, 30, 10, 0, 90, 0, 4);
    // A negative radius still gives a filled circle, as the count below shows.
    Call("physics_particle_group_circle", {Num(-20)});
    const double g = Call("physics_particle_group_end", {});
    const double n = Call("physics_particle_group_count", {Num(g)});
    ASSERT_GT(n, 20);
    EXPECT_NEAR(Call("physics_particle_group_get_x", {Num(g)}), 100, 1e-3);
    EXPECT_NEAR(Call("physics_particle_group_get_y", {Num(g)}), 80, 1e-3);
    // The angle reads back with its sign turned: 30 goes in and -30 comes out. The angular
    // velocity further down keeps its sign.
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {Num(g)}), -30, 1e-3);
    // The centre is the mean of the particles, which do not fill the circle perfectly evenly,
    // hence the wide tolerance.
    EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {Num(g)}), 100, 2);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_y", {Num(g)}), 80, 2);
    EXPECT_NEAR(Call("physics_particle_group_get_vel_x", {Num(g)}), 10, 0.5);
    EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {Num(g)}), 90, 0.5);
    // Mass: count x density x diameter squared (0.4 m).
    Call("physics_particle_set_density", {Num(2)});
    // The density was changed after the group was made, so the mass is computed from the present
    // setting and not stored at creation.
    EXPECT_NEAR(Call("physics_particle_group_get_mass", {Num(g)}), n * 2 * 0.16, 1e-3);
    EXPECT_GT(Call("physics_particle_group_get_inertia", {Num(g)}), 0);
    // A slot without a group reads as 0 and does not fail.
    EXPECT_EQ(Call("physics_particle_group_get_mass", {Num(g + 5)}), 0);
    for (size_t i = 0; i < ps().userData.size(); ++i) EXPECT_EQ(ps().userData[i], 4);

    // Flags: whole categories (0: every particle) and single particles.
    Create(0, 0, 0, 9);
    Call("physics_particle_set_category_flags", {Num(4), Num(16)});
    // The group has category 4 and comes first in the arrays; the particle with category 9 comes
    // last and keeps its flags.
    EXPECT_EQ(ps().flags.front(), 16u);
    EXPECT_EQ(ps().flags.back(), 0u);
    Call("physics_particle_set_category_flags", {Num(0), Num(8)});
    for (const uint32_t f : ps().flags) EXPECT_EQ(f, 8u);
    Call("physics_particle_set_group_flags", {Num(g), Num(5)});
    EXPECT_EQ(Call("physics_particle_get_group_flags", {Num(g)}), 5);
    // A slot number below zero is answered with 0 too.
    EXPECT_EQ(Call("physics_particle_get_group_flags", {Num(-1)}), 0);
}

TEST_F(ParticleTest, SettingsReadBackInPixels) {
    struct Case {
        const char* set;
        double value;
        const char* get;
        double read;
    } cases[] = {
        {"physics_particle_set_radius", 4, "physics_particle_get_radius", 4},
        {"physics_particle_set_density", 3, "physics_particle_get_density", 3},
        {"physics_particle_set_damping", 0.5, "physics_particle_get_damping", 0.5},
        {"physics_particle_set_gravity_scale", 2, "physics_particle_get_gravity_scale", 2},
        {"physics_particle_set_max_count", 100, "physics_particle_get_max_count", 100},
    };
    // The last row leaves the maximum count at 100, which the check after the loop depends on.
    for (const Case& c : cases) {
        Call(c.set, {Num(c.value)});
        EXPECT_NEAR(Call(c.get, {}), c.read, 1e-5) << c.set;
    }
    // The maximum count caps creation: the 101st particle is refused.
    for (int i = 0; i < 100; ++i) Create(i, 0);
    EXPECT_EQ(Create(0, 0), -1);
}

// A group poured into a static box: none gets out, speeds stay bounded,
// and the liquid comes to rest at the bottom.
TEST_F(ParticleTest, APouredGroupSettlesInAStaticBox) {
    Pair(0, 0);
    BindBox(Make(100, 300), 110, 5, 0);  // floor, top at 295
    BindBox(Make(0, 160), 5, 140, 0);    // walls, inner faces at 5 and 195
    BindBox(Make(200, 160), 5, 140, 0);
    Call("physics_particle_set_radius", {Num(3)});
    // A block of 80 by 80 pixels that starts clear of the floor and both walls.
    const double g = BoxGroup(100, 150, 40, 40);
    const double n = Call("physics_particle_group_count", {Num(g)});
    ASSERT_GT(n, 150);
    float fastest = 0;
    // Ten seconds at 60 frames each. The speed is sampled in every frame because a brief burst
    // would not show at the end.
    for (int frame = 0; frame < 600; ++frame) {
        Frames(1);
        for (const b2Vec2& v : ps().velocities) fastest = std::max(fastest, v.Length() * 10);
    }
    EXPECT_LT(fastest, 600.0f);
    // An equal count means no particle was dropped on the way, so n can serve as the divisor for
    // the mean speed.
    ASSERT_EQ(Call("physics_particle_count", {}), n);
    float sumSpeed = 0, lowest = 0;
    for (size_t i = 0; i < ps().positions.size(); ++i) {
        const b2Vec2 p = 10.0f * ps().positions[i];
        EXPECT_TRUE(p.x > 5 && p.x < 195 && p.y < 295 && p.y > 100) << p.x << ", " << p.y;
        sumSpeed += ps().velocities[i].Length() * 10;
        // y grows downwards, so the lowest particle has the largest y.
        lowest = std::max(lowest, p.y);
    }
    EXPECT_LT(sumSpeed / static_cast<float>(n), 20.0f);
    // Some liquid must have come within 10 pixels of the floor's top at 295; otherwise the group
    // would be hanging in the air.
    EXPECT_GT(lowest, 285.0f);
}

TEST_F(ParticleTest, WithoutAWorldEveryBuiltinSaysSo) {
    g_PhysicsHooks.freeWorld(room);
    // The hook has freed the world, so the fixture's pointer must not be used again.
    world = nullptr;
    struct Case {
        const char* name;
        // The name in the message is not always that of the builtin: physics_particle_get_data
        // reports physics_particle_data, and both draw calls share one label.
        const char* label;
        bool value;
    } cases[] = {
        {"physics_particle_create", "physics_particle_create", true},
        {"physics_particle_count", "physics_particle_count", true},
        {"physics_particle_get_data", "physics_particle_data", false},
        {"physics_particle_get_max_count", "physics_particle_max_count", true},
        {"physics_particle_get_radius", "physics_particle_radius", true},
        {"physics_particle_group_end", "physics_particle_group_end", true},
        {"physics_particle_group_get_angle", "physics_particle_group_get_angle", true},
        {"physics_particle_delete_region_box", "physics_particle_delete_region_box", false},
        {"physics_particle_draw", "physics_particles_draw", false},
        {"physics_particle_draw_ext", "physics_particles_draw", false},
    };
    for (const Case& c : cases) {
        raised.clear();
        // All get the same four zeros, whatever arguments they take. Exactly one report shows that
        // the missing world is noticed before the arguments are looked at.
        const double r = Call(c.name, {Num(0), Num(0), Num(0), Num(0)});
        ASSERT_EQ(raised.size(), 1u) << c.name;
        EXPECT_EQ(raised[0], std::string(c.label) + "() The current room does not have a physics world representation");
        // Builtins that return a value give -1 without a world; the others come back as -999.
        EXPECT_EQ(r, c.value ? -1 : -999) << c.name;
    }
}

TEST_F(ParticleTest, HostileArgumentsReachNoAssertion) {
    Call("physics_debug", {RValue_MakeBool(true)});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The cases run in order in one world and leave their traces. The first two create nothing and
    // the NaN alpha case makes particle 0, so index 5 is past the end when it is tried.
    struct Case {
        const char* what;
        std::function<void(ParticleTest*)> call;
        const char* report;  // through the assertion hook; null: nothing
    } cases[] = {
        {"NaN position", [&](ParticleTest* t) { EXPECT_EQ(t->Create(nan, 0), -1); }, "not a finite number"},
        {"infinite speed", [&](ParticleTest* t) { EXPECT_EQ(t->Create(0, 0, 0, 0, 0, 1, inf), -1); },
         "not a finite number"},
        {"NaN alpha", [&](ParticleTest* t) { EXPECT_EQ(t->Create(0, 0, 0, 0, 0, nan), 0); }, nullptr},
        {"index -1", [](ParticleTest* t) { t->Call("physics_particle_delete", {Num(-1)}); }, "index<m_count"},
        {"index past the end", [](ParticleTest* t) { t->Call("physics_particle_delete", {Num(5)}); }, "index<m_count"},
        {"radius 0", [](ParticleTest* t) { t->Call("physics_particle_set_radius", {Num(0)}); }, "radius > 0"},
        {"radius NaN", [&](ParticleTest* t) { t->Call("physics_particle_set_radius", {Num(nan)}); }, "radius > 0"},
        {"density -1", [](ParticleTest* t) { t->Call("physics_particle_set_density", {Num(-1)}); }, "density > 0"},
        {"max count -1", [](ParticleTest* t) { t->Call("physics_particle_set_max_count", {Num(-1)}); }, "count >= 0"},
        {"huge box", [](ParticleTest* t) { EXPECT_EQ(t->W()->Group(t->BoxGroup(0, 0, 1e9, 1e9)), nullptr); },
         "too many particles"},
        {"tiny particles",
         [](ParticleTest* t) {
             // With a diameter of 0.000002 pixels, a box 200 pixels wide would need 100 million
             // particles along each side.
             t->Call("physics_particle_set_radius", {Num(1e-6)});
             EXPECT_EQ(t->W()->Group(t->BoxGroup(0, 0, 100, 100)), nullptr);
             // Restores a usable radius, since a later case needs a box group to succeed.
             t->Call("physics_particle_set_radius", {Num(5)});
         },
         "too many particles"},
        {"NaN group",
         [&](ParticleTest* t) {
             // The begin and shape calls only store values; the NaN is reported when the end call
             // tries to build the group.
             t->Begin(nan, 0);
             t->Call("physics_particle_group_circle", {Num(10)});
             EXPECT_EQ(t->W()->Group(static_cast<int32_t>(t->Call("physics_particle_group_end", {}))), nullptr);
         },
         "not a finite number"},
        {"two-point polygon group",
         [](ParticleTest* t) {
             t->Begin(0, 0);
             // Starts a polygon that gets its corners one at a time from the add_point calls. The
             // end call refuses it because two points enclose nothing.
             t->Call("physics_particle_group_polygon", {Num(0)});
             t->Call("physics_particle_group_add_point", {Num(0), Num(0)});
             t->Call("physics_particle_group_add_point", {Num(10), Num(0)});
             EXPECT_EQ(t->W()->Group(static_cast<int32_t>(t->Call("physics_particle_group_end", {}))), nullptr);
         },
         "3 <= count"},
        {"one-point region",
         [](ParticleTest* t) {
             // The list holds x and y in turn, so three numbers make one whole point with one
             // value left over.
             t->Call("physics_particle_delete_region_poly", {Num(t->NewList({1, 2, 3}))});
         },
         "3 <= count"},
        {"joining a group with itself",
         [](ParticleTest* t) {
             const int32_t g = t->BoxGroup(0, 0, 10, 10);
             t->Call("physics_particle_group_join", {Num(g), Num(g)});
             // The refused join must leave the group in its slot.
             EXPECT_NE(t->W()->Group(g), nullptr);
         },
         "groupA != groupB"},
        {"export index at INT32_MAX",
         [](ParticleTest* t) {
             // An export with an index out of range is ignored without a report, whereas a delete
             // with one is reported. The mask 31 asks for all five fields.
             t->Call("physics_particle_get_data_particle",
                     {Num(2147483647.0), Buffer_MakeRef(t->NewBuffer()), Num(31)});
         },
         nullptr},
    };
    for (const Case& c : cases) {
        raised.clear();
        c.call(this);
        if (c.report) EXPECT_TRUE(Raised(c.report)) << c.what;
        else EXPECT_TRUE(raised.empty()) << c.what << ": " << (raised.empty() ? "" : raised[0]);
    }
    // Polygon groups take 32 points; more are ignored.
    Begin(100, 100);
    Call("physics_particle_group_polygon", {Num(0)});
    for (int k = 0; k < 40; ++k) {
        // The points are 9 degrees apart on a circle of radius 30. The first 32 cover 0 to 279
        // degrees and still form a convex polygon.
        const double a = 2 * 3.141592653589793 * k / 40;
        Call("physics_particle_group_add_point", {Num(30 * std::cos(a)), Num(30 * std::sin(a))});
    }
    // Read from the pending definition, before the end call uses it.
    EXPECT_EQ(static_cast<const b2PolygonShape*>(world->groupDef.shape.get())->m_count, 32);
    raised.clear();
    EXPECT_NE(world->Group(static_cast<int32_t>(Call("physics_particle_group_end", {}))), nullptr);
    EXPECT_TRUE(raised.empty());

    // Gravity beyond any float: the particles go instead of turning to NaN.
    Call("physics_world_gravity", {Num(3e38), Num(3e38)});
    // 3e38 is just inside the float range, and multiplying it by this scale goes far beyond it.
    Call("physics_particle_set_gravity_scale", {Num(1e30)});
    Frames(3);
    // Holds for whatever particles remain, and also when none are left.
    for (const b2Vec2& p : ps().positions) EXPECT_TRUE(p.IsValid());
}

TEST_F(ParticleTest, TheWorldUpdateIsOneProfilerSample) {
    // Static because the hooks are lambdas without captures and can reach only variables with
    // static storage. Both are reset below, as they keep their values if the test runs again in
    // the same process.
    static std::vector<int32_t> opened;
    static int32_t closed = 0;
    opened.clear();
    closed = 0;
    // Packs kind and id into one number: kind 6 with id 6 is 606.
    g_ProfilerHooks.sampleBegin = [](int32_t kind, int32_t id) { opened.push_back(kind * 100 + id); };
    g_ProfilerHooks.sampleEnd = [] { ++closed; };
    // Sections call the hooks only while the profiler times the frame.
    world->Update(60, false);
    EXPECT_TRUE(opened.empty());
    g_MainLoopSettings.profiling = true;
    world->Update(0, false);  // game speed 0: no step, the sample still closes
    // A paused world skips its work but must still open and close its sample.
    world->paused = true;
    world->Update(60, false);
    world->paused = false;
    world->Update(60, false);
    // A global setting, so it is switched off again for the tests that follow.
    g_MainLoopSettings.profiling = false;
    // Three updates ran with profiling on, at speed 0, paused and normal; the first one, with
    // profiling off, left nothing.
    EXPECT_EQ(opened, (std::vector<int32_t>{606, 606, 606}));
    EXPECT_EQ(closed, 3);
}

}  // namespace
