// Physics particles for scripts: the world's group table, region deletes,
// data export into buffers, and the physics_particle_* builtins.
#include <cmath>

#include "core/Truncation.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "physics/Physics.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

// ---- the world's side ------------------------------------------------------------------------

int32_t CPhysicsWorld::AllocGroupSlot() {
    // Reuses the lowest empty slot before growing, so a script may get back the number of a group
    // that was deleted or joined away.
    for (int32_t i = 0; i < GroupCount(); ++i) {
        if (!groups[static_cast<size_t>(i)]) return i;
    }
    // With no gap left, the table grows by about half and the first new entry is handed out: a
    // size of 0 becomes 1, 1 becomes 3, 3 becomes 6 and 6 becomes 10. The + 3 is what lets an
    // empty table grow. New entries are null, which marks a free slot, and the slot stays free
    // until the caller stores a group in it.
    const int32_t first = GroupCount();
    groups.resize(static_cast<size_t>((first * 3 + 3) / 2), nullptr);
    return first;
}

// Checks the range as well as the entry, so a script may pass any number: a negative, too large or
// free slot reads as null, and callers need only that one test.
PhysicsParticleGroup* CPhysicsWorld::Group(int32_t slot) const {
    return slot >= 0 && slot < GroupCount() ? groups[static_cast<size_t>(slot)] : nullptr;
}

void CPhysicsWorld::DeleteGroup(int32_t slot) {
    PhysicsParticleGroup* g = Group(slot);
    if (!g) return;
    if (world && !world->IsLocked()) {
        // first and last form a half-open range: first 10 and last 13 cover particles 10, 11 and
        // 12. The particles are only flagged, so no index shifts while the loop runs. An index
        // outside the system is reported and passed over, not written.
        for (int32_t i = g->first; i < g->last; ++i) {
            if (i >= 0 && i < particles->Count()) {
                particles->flags[static_cast<size_t>(i)] |= kParticleZombieFlag;
            } else {
                g_PhysicsAssertHook(false, L"index<m_count && index>=0");
            }
        }
    }
    groups[static_cast<size_t>(slot)] = nullptr;
}

void CPhysicsWorld::DeleteParticlesInShape(const b2Shape& shape, float x, float y) {
    // Box2D locks the world during a step and its callbacks. A call made then has no effect and is
    // not queued here for later.
    if (!world || world->IsLocked()) return;
    // The shape keeps its local coordinates, and x and y move it into place without rotation. Both
    // must already be in world units, so the builtins multiply by scale first.
    particles->DestroyInShape(shape, b2Transform(b2Vec2(x, y), b2Rot(0)));
}

// points holds x and y in turn, in script units, so it needs 2 * count floats. A count above
// kPhysicsPolygonPoints is cut down to fit the local array, and the points past it are ignored.
void CPhysicsWorld::DeleteParticlesInPolygon(const float* points, int32_t count) {
    count = std::min(count, kPhysicsPolygonPoints);
    b2Vec2 at[kPhysicsPolygonPoints];
    // With a scale of 0.1 the pair 100, 50 becomes the world point 10, 5.
    for (int32_t i = 0; i < count; ++i) at[i] = b2Vec2(points[2 * i] * scale, points[2 * i + 1] * scale);
    // Tested before Set, because b2PolygonShape::Set expects points that form a hull and returns
    // nothing that would tell of a failure.
    if (!Physics_PolygonFits(at, count)) {
        g_PhysicsAssertHook(false, L"3 <= count && count <= b2_maxPolygonVertices");
        return;
    }
    b2PolygonShape shape;
    shape.Set(at, count);
    // The points are already world positions, so the shape is placed at the origin.
    DeleteParticlesInShape(shape, 0, 0);
}

void CPhysicsWorld::WriteParticleData(CBuffer* buffer, uint32_t fields, int32_t first, int32_t last) const {
    const PhysicsParticleSystem& ps = *particles;
    // The range is half-open and must lie inside the particle arrays. An empty range writes
    // nothing, and a system without particles is refused as well, since first cannot then be below
    // the count.
    if (first < 0 || first >= ps.Count() || first > last || last > ps.Count()) return;
    // Each write moves the cursor, so its place is kept here and restored after the loop. The
    // script then finds the cursor at the start of the data, and a second call without a seek
    // writes over the same place.
    const uint32_t cursor = buffer->m_cursor;
    const double inv = 1.0 / static_cast<double>(scale);
    auto put = [&](int32_t type, double value) {
        const RValue v = RValue_MakeReal(value);
        return buffer->Write(type, &v) == BUFFER_OK;
    };
    // Each particle gives one record with the chosen fields in a fixed order: flags, position,
    // velocity, colour, user data. A fields value of 10 (2 + 8) gives x, y and the colour, 12
    // bytes of values; 31 gives all five fields, 28 bytes. A reader has to use the same bits to
    // step through the records.
    for (int32_t i = first; i < last; ++i) {
        const auto k = static_cast<size_t>(i);
        bool ok = true;
        // The ok && in front of each put stops further writes once one has failed, so no later
        // field lands where an earlier one is missing.
        if (fields & 1) ok = ok && put(BUFFER_U32, ps.flags[k]);
        if (fields & 2) {
            ok = ok && put(BUFFER_F32, ps.positions[k].x * inv);
            ok = ok && put(BUFFER_F32, ps.positions[k].y * inv);
        }
        if (fields & 4) {
            ok = ok && put(BUFFER_F32, ps.velocities[k].x * inv);
            ok = ok && put(BUFFER_F32, ps.velocities[k].y * inv);
        }
        if (fields & 8) {
            const PhysicsParticleColour c = ps.colours[k];
            // Packed with alpha on top, then red, green and blue: alpha 255, red 255, green 128
            // and blue 0 give 0xFFFF8000. Red and blue are the other way round from the colours
            // ColourOf takes apart. A double holds any 32-bit value exactly, so nothing is lost on
            // the way.
            ok = ok && put(BUFFER_U32,
                           static_cast<double>(static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                                               static_cast<uint32_t>(c.g) << 8 | c.b));
        }
        if (fields & 16) ok = ok && put(BUFFER_S32, ps.userData[k]);
        if (!ok) break;  // a fixed buffer that is full
    }
    buffer->Seek(BUFFER_SEEK_START, static_cast<int32_t>(cursor));
}

// ---- builtins --------------------------------------------------------------------------------

namespace {

// The arguments a call passed; one that was not passed reads as 0.
class ArgList {
public:
    ArgList(int argc, RValue* args) : m_argc(argc), m_args(args) {}
    // The pointer leads to the argument itself or to the m_zero member, so it must not be kept
    // longer than this ArgList lives.
    const RValue* At(int i) const { return i < m_argc ? &m_args[i] : &m_zero; }
    float F(int i) const { return ZBGetFloat(At(i), 0); }
    int32_t I(int i) const { return ZBGetInt32(At(i), 0); }
    uint32_t U(int i) const { return ZBGetUint32(At(i), 0); }
    bool Passed(int i) const { return i < m_argc; }

private:
    int m_argc;
    RValue* m_args;
    RValue m_zero = RValue_MakeReal(0);
};

// The two instance parameters have no name because no builtin written with this macro uses them.
// The (void) casts in the bodies keep the compiler quiet about other parameters that go unused.
#define PARTICLE_ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *argv

void SetReal(RValue& result, double d) {
    // The old value is freed first, since overwriting it would lose any memory it owned.
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// The current room's world; otherwise the labelled error, and -1 for a
// builtin that returns a value.
CPhysicsWorld* WorldFor(const char* label, RValue* result) {
    // The room is tested first, so the current world is only asked for when there is a room. An
    // object whose inner world is null counts as no world, which lets callers use w->world without
    // a check of their own.
    CPhysicsWorld* w = g_CurrentRoom ? Physics_CurrentWorld() : nullptr;
    if (w && w->world) return w;
    Error_Raise("%s() The current room does not have a physics world representation", label);
    if (result) SetReal(*result, -1);
    return nullptr;
}

// One NaN or infinity is enough for false. Callers pass numbers that are already scaled, so a
// finite argument that overflows in the multiplication is caught too.
bool Finite(std::initializer_list<float> values) {
    for (const float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The low byte of int(alpha x 255).
uint8_t AlphaByte(float alpha) { return static_cast<uint8_t>(Real_TruncToInt64(static_cast<double>(alpha) * 255.0)); }

// A script colour has red in its low byte, then green, then blue: 0x0080FF gives red 255, green
// 128 and blue 0, and bits above the third byte are dropped. Alpha is cut, not rounded or clamped:
// 0.5 gives 127, and 2 gives 510, whose low byte is 254.
PhysicsParticleColour ColourOf(int32_t colour, float alpha) {
    return {static_cast<uint8_t>(colour & 255), static_cast<uint8_t>((colour >> 8) & 255),
            static_cast<uint8_t>((colour >> 16) & 255), AlphaByte(alpha)};
}

// Raises the error itself and returns null for an index without a buffer, so callers only have to
// skip their work on null.
CBuffer* BufferArg(const ArgList& a, int i) {
    const int32_t index = ZBGetRef(a.At(i), 0, REFTAG_BUFFER, false);
    CBuffer* b = Buffer_Get(index);
    if (!b) Error_Raise("Illegal Buffer Index");
    return b;
}

// ---- single particles ----

void F_Create(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_create", &result);
    if (!w) return;
    const ArgList a(argc, argv);
    const float s = w->scale;
    const float x = a.F(1) * s, y = a.F(2) * s, vx = a.F(3) * s, vy = a.F(4) * s;
    // The lock is tested before the numbers: a call on a locked world returns 0 without an assert,
    // while a number that is not finite is asserted on an unlocked world and returns -1.
    if (w->world->IsLocked()) {
        SetReal(result, 0);
        return;
    }
    if (!Finite({x, y, vx, vy})) {
        g_PhysicsAssertHook(false, L"particle position or velocity is not a finite number");
        SetReal(result, -1);
        return;
    }
    const int32_t index =
        w->particles->CreateParticle(a.U(0), b2Vec2(x, y), b2Vec2(vx, vy), ColourOf(a.I(5), a.F(6)), a.I(7));
    SetReal(result, index);
}

void F_Delete(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_delete", nullptr);
    if (!w) return;
    const int32_t index = ArgList(argc, argv).I(0);
    if (index < 0 || index >= w->particles->Count()) {
        g_PhysicsAssertHook(false, L"index<m_count && index>=0");
        return;
    }
    // The bit is added to the particle's other flags and nothing is erased here, so the indexes of
    // the other particles do not shift during the call.
    w->particles->flags[static_cast<size_t>(index)] |= kParticleZombieFlag;
    (void)result;
}

void F_DeleteRegionCircle(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_delete_region_circle", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const float x = a.F(0) * w->scale, y = a.F(1) * w->scale, r = a.F(2) * w->scale;
    if (!Finite({x, y, r})) {
        g_PhysicsAssertHook(false, L"region position or size is not a finite number");
        return;
    }
    b2CircleShape circle;
    // A b2CircleShape starts with its own centre at 0, 0, so only the radius is set and the
    // position goes in through x and y.
    circle.m_radius = r;
    w->DeleteParticlesInShape(circle, x, y);
    (void)result;
}

void F_DeleteRegionBox(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_delete_region_box", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const float s = w->scale;
    // The third and fourth arguments are half sizes, as SetAsBox takes them: 20 and 10 cover an
    // area 40 wide and 20 high, centred on x, y.
    const float x = a.F(0) * s, y = a.F(1) * s, hw = a.F(2) * s, hh = a.F(3) * s;
    if (!Finite({x, y, hw, hh})) {
        g_PhysicsAssertHook(false, L"region position or size is not a finite number");
        return;
    }
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    w->DeleteParticlesInShape(box, x, y);
    (void)result;
}

void F_DeleteRegionPoly(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_delete_region_poly", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    // The guard lives until the function returns, so the list is both looked up and read under it.
    DsLockGuard lock;
    DsList* list = g_DsLists.Get(a.I(0));
    if (!list) {
        Error_Raise("Data structure with index does not exist.");
        return;
    }
    // The list holds x and y in turn. Halving its size drops a lone last value, so 7 entries give
    // 3 points. The cap keeps the copy inside xy. A list too short for one point ends the call
    // without an assert.
    const int32_t points = std::min(list->Size() / 2, kPhysicsPolygonPoints);
    if (points <= 0) return;
    float xy[2 * kPhysicsPolygonPoints];
    for (int32_t i = 0; i < 2 * points; ++i) xy[i] = static_cast<float>(ZBGetReal(list->values, i));
    w->DeleteParticlesInPolygon(xy, points);
    (void)result;
}

void F_SetFlags(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_flags", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const int32_t index = a.I(0);
    // Assigns where F_Delete adds a bit, so all earlier flags are replaced, a pending zombie mark
    // among them. An index out of range is ignored without an assert.
    if (index >= 0 && index < w->particles->Count()) w->particles->flags[static_cast<size_t>(index)] = a.U(1);
    (void)result;
}

void F_SetCategoryFlags(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_category_flags", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const int32_t category = a.I(0);
    const uint32_t flags = a.U(1);
    PhysicsParticleSystem& ps = *w->particles;
    // The category is compared with each particle's user data. Category 0 stands for all
    // particles, so those whose user data is 0 cannot be picked out alone. The loop relies on
    // flags and userData having one entry per particle, as the size of one is the bound for both.
    for (size_t i = 0; i < ps.flags.size(); ++i) {
        if (category == 0 || ps.userData[i] == category) ps.flags[i] = flags;
    }
    (void)result;
}

void F_Count(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_count", &result)) SetReal(result, w->particles->Count());
    (void)argc, (void)argv;
}

void F_GetData(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_data", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    CBuffer* b = BufferArg(a, 0);
    if (b) w->WriteParticleData(b, a.U(1), 0, w->particles->Count());
    (void)result;
}

void F_GetDataParticle(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_get_data_particle", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    CBuffer* b = BufferArg(a, 1);
    const int32_t index = a.I(0);
    // Refusing INT32_MAX keeps index + 1 from overflowing; WriteParticleData turns down the other
    // indexes outside the system. The buffer is looked up first, so a bad buffer raises its error
    // whatever the index.
    if (b && index < INT32_MAX) w->WriteParticleData(b, a.U(2), index, index + 1);
    (void)result;
}

// ---- system settings ----

void F_GetMaxCount(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_max_count", &result)) SetReal(result, w->particles->maxCount);
    (void)argc, (void)argv;
}

void F_SetMaxCount(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_max_count", nullptr);
    if (!w) return;
    const int32_t count = ArgList(argc, argv).I(0);
    if (count < 0) {
        g_PhysicsAssertHook(false, L"count >= 0");
        return;
    }
    // Only the limit is stored; particles already above it are not removed here.
    w->particles->maxCount = count;
    (void)result;
}

void F_GetRadius(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_radius", &result)) {
        // Undoes F_SetRadius: half the stored diameter, divided by scale to return to script
        // units. A radius of 5 at scale 0.1 is handed over as a diameter of 1 and reads back as 5.
        SetReal(result, w->particles->diameter * 0.5f / w->scale);
    }
    (void)argc, (void)argv;
}

void F_SetRadius(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_radius", nullptr);
    if (!w) return;
    const float d = ArgList(argc, argv).F(0) * w->scale * 2.0f;
    // The grid and the solver divide by the diameter.
    if (!(d > 0) || !std::isfinite(d) || !std::isfinite(1.0f / d) || !std::isfinite(d * d) || !(d * d > 0)) {
        g_PhysicsAssertHook(false, L"radius > 0");
        return;
    }
    w->particles->SetRadius(d * 0.5f);
    (void)result;
}

void F_GetDensity(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_density", &result)) SetReal(result, w->particles->density);
    (void)argc, (void)argv;
}

void F_SetDensity(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_density", nullptr);
    if (!w) return;
    const float d = ArgList(argc, argv).F(0);
    // The inverse is tested because a tiny positive density, such as 1e-40, has an inverse too
    // large for a float.
    if (!(d > 0) || !std::isfinite(d) || !std::isfinite(1.0f / d)) {
        g_PhysicsAssertHook(false, L"density > 0");
        return;
    }
    w->particles->SetDensity(d);
    (void)result;
}

void F_GetDamping(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_damping", &result)) SetReal(result, w->particles->damping);
    (void)argc, (void)argv;
}

void F_SetDamping(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_damping", nullptr);
    if (!w) return;
    const float d = ArgList(argc, argv).F(0);
    // Zero and negative damping pass, unlike radius and density; only NaN and infinity are
    // refused.
    if (!std::isfinite(d)) {
        g_PhysicsAssertHook(false, L"damping is not a finite number");
        return;
    }
    w->particles->damping = d;
    (void)result;
}

void F_GetGravityScale(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_gravity_scale", &result)) {
        SetReal(result, w->particles->gravityScale);
    }
    (void)argc, (void)argv;
}

void F_SetGravityScale(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_gravity_scale", nullptr);
    if (!w) return;
    const float g = ArgList(argc, argv).F(0);
    if (!std::isfinite(g)) {
        g_PhysicsAssertHook(false, L"gravity scale is not a finite number");
        return;
    }
    w->particles->gravityScale = g;
    (void)result;
}

// ---- groups ----

void F_GroupBegin(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_begin", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const float s = w->scale;
    // The definition lives in the world between calls. A script describes the group here, sets a
    // shape with one of the shape builtins, adds points if it is a polygon, and F_GroupEnd then
    // builds the group from what has been gathered.
    PhysicsParticleGroupDef& d = w->groupDef;
    d.flags = a.U(0);
    d.groupFlags = a.U(1);
    d.position = b2Vec2(a.F(2) * s, a.F(3) * s);
    // Degrees become radians. The angle also changes sign, so 90 is stored as about -1.57, while
    // the angular velocity below keeps its sign and 90 is stored as about 1.57.
    d.angle = -a.F(4) * kPhysicsPi / 180.0f;
    d.linearVelocity = b2Vec2(a.F(5) * s, a.F(6) * s);
    d.angularVelocity = a.F(7) * kPhysicsPi / 180.0f;
    d.colour = ColourOf(a.I(8), a.F(9));
    d.strength = a.F(10);
    d.destroyAutomatically = true;
    d.userData = a.I(11);
    (void)result;
}

void F_GroupCircle(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_circle", nullptr);
    if (!w) return;
    auto circle = std::make_unique<b2CircleShape>();
    // A negative radius counts as its size. NaN and infinity pass here and are stopped by
    // GroupDefUsable when the group is ended.
    circle->m_radius = std::fabs(ArgList(argc, argv).F(0) * w->scale);
    w->groupDef.shape = std::move(circle);
    (void)result;
}

void F_GroupBox(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_box", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    float hw = a.F(0), hh = a.F(1);
    // A missing or zero half size becomes 1 script unit, before scaling, so the box does not
    // collapse to a line or a point.
    if (hw == 0) hw = 1;
    if (hh == 0) hh = 1;
    auto box = std::make_unique<b2PolygonShape>();
    box->SetAsBox(hw * w->scale, hh * w->scale);
    w->groupDef.shape = std::move(box);
    (void)result;
}

void F_GroupPolygon(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_polygon", nullptr);
    if (!w) return;
    auto polygon = std::make_unique<b2PolygonShape>();
    // Starts an empty polygon that replaces, and so frees, an earlier shape. Until GroupDefUsable
    // builds the hull, only its vertices and count mean anything.
    polygon->m_count = 0;
    w->groupDef.shape = std::move(polygon);
    (void)result, (void)argc, (void)argv;
}

void F_GroupAddPoint(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_add_point", nullptr);
    if (!w) return;
    b2Shape* shape = w->groupDef.shape.get();
    // A call without a polygon is ignored, and so is a point past the limit. A box has the polygon
    // type too, so points added after F_GroupBox follow its four corners.
    if (!shape || shape->GetType() != b2Shape::e_polygon) return;
    auto* polygon = static_cast<b2PolygonShape*>(shape);
    if (polygon->m_count >= kPhysicsPolygonPoints) return;
    const ArgList a(argc, argv);
    polygon->m_vertices[polygon->m_count++] = b2Vec2(a.F(0) * w->scale, a.F(1) * w->scale);
    (void)result;
}

// The pending definition as the system can take it: finite numbers, a
// polygon with a hull (set here, as the library's polygon set does).
bool GroupDefUsable(PhysicsParticleGroupDef& d) {
    if (!Finite({d.position.x, d.position.y, d.angle, d.linearVelocity.x, d.linearVelocity.y, d.angularVelocity})) {
        g_PhysicsAssertHook(false, L"group position, angle or velocity is not a finite number");
        return false;
    }
    b2Shape* shape = d.shape.get();
    // A definition without a shape passes, so CreateGroup can be handed a null shape.
    if (!shape) return true;
    if (shape->GetType() == b2Shape::e_circle) {
        const auto* c = static_cast<b2CircleShape*>(shape);
        if (Finite({c->m_radius})) return true;
    } else {
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        b2Vec2 points[b2_maxPolygonVertices];
        const int32_t count = polygon->m_count;
        // The points are copied out because Set writes to the polygon's own vertex array, which
        // should not be its input as well. Set orders the raw points into a hull and works out the
        // normals and the centroid.
        std::copy(polygon->m_vertices, polygon->m_vertices + count, points);
        if (Physics_PolygonFits(points, count)) {
            polygon->Set(points, count);
            return true;
        }
    }
    g_PhysicsAssertHook(false, L"3 <= count && count <= b2_maxPolygonVertices");
    return false;
}

void F_GroupEnd(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_end", &result);
    if (!w) return;
    PhysicsParticleGroup* group = nullptr;
    if (!w->world->IsLocked() && GroupDefUsable(w->groupDef)) {
        group = w->particles->CreateGroup(w->groupDef);
        if (!group) g_PhysicsAssertHook(false, L"the group's shape holds too many particles");
    }
    // A slot is taken even when no group was made. It then holds null, so the number returned
    // reads as an empty group and the same slot is free for the next call.
    const int32_t slot = w->AllocGroupSlot();
    w->groups[static_cast<size_t>(slot)] = group;
    SetReal(result, slot);
    (void)argc, (void)argv;
}

void F_GroupJoin(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_join", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const int32_t sa = a.I(0), sb = a.I(1);
    PhysicsParticleGroup* ga = w->Group(sa);
    PhysicsParticleGroup* gb = w->Group(sb);
    if (!ga || !gb) return;
    if (ga == gb) {
        // Joining a group into itself would lose the group and its slot.
        g_PhysicsAssertHook(false, L"groupA != groupB");
        return;
    }
    if (!w->world->IsLocked()) w->particles->JoinGroups(ga, gb);
    // The second slot must no longer lead to its old group, so it is emptied and may be handed out
    // again. The first group keeps its slot number.
    w->groups[static_cast<size_t>(sb)] = nullptr;
    (void)result;
}

void F_GroupDelete(PARTICLE_ARGS) {
    if (CPhysicsWorld* w = WorldFor("physics_particle_group_delete", nullptr)) w->DeleteGroup(ArgList(argc, argv).I(0));
    (void)result;
}

void F_GroupCount(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_count", &result);
    if (!w) return;
    const PhysicsParticleGroup* g = w->Group(ArgList(argc, argv).I(0));
    // last is one past the final particle, so first 10 and last 25 give 15. A free slot gives 0.
    SetReal(result, g ? g->last - g->first : 0);
}

void F_GroupGetData(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_group_get_data", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    const PhysicsParticleGroup* g = w->Group(a.I(0));
    CBuffer* b = BufferArg(a, 1);
    if (b && g) w->WriteParticleData(b, a.U(2), g->first, g->last);
    (void)result;
}

void F_SetGroupFlags(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_set_group_flags", nullptr);
    if (!w) return;
    const ArgList a(argc, argv);
    if (PhysicsParticleGroup* g = w->Group(a.I(0))) g->groupFlags = a.U(1);
    (void)result;
}

void F_GetGroupFlags(PARTICLE_ARGS) {
    CPhysicsWorld* w = WorldFor("physics_particle_get_group_flags", &result);
    if (!w) return;
    const PhysicsParticleGroup* g = w->Group(ArgList(argc, argv).I(0));
    SetReal(result, g ? g->groupFlags : 0);
}

// A group getter: the value of the group (statistics brought up to date
// first when asked), 0 for a free slot.
template <typename Read>
void GroupValue(const char* label, RValue& result, int argc, RValue* argv, bool statistics, Read read) {
    CPhysicsWorld* w = WorldFor(label, &result);
    if (!w) return;
    PhysicsParticleGroup* g = w->Group(ArgList(argc, argv).I(0));
    if (!g) {
        SetReal(result, 0);
        return;
    }
    // Mass, inertia, centre and velocities are brought up to date before they are read. The
    // position and angle getters read the group's transform and pass false.
    if (statistics) w->particles->UpdateStatistics(g);
    // read also receives 1 / scale. The getters of lengths and speeds multiply by it to return
    // script units; the others leave the parameter unnamed.
    SetReal(result, read(*g, 1.0 / static_cast<double>(w->scale)));
}

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

void F_GroupMass(PARTICLE_ARGS) {
    // Mass and inertia are returned in the world's own units, without a conversion by scale.
    GroupValue("physics_particle_group_get_mass", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double) { return g.mass; });
}
void F_GroupInertia(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_inertia", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double) { return g.inertia; });
}
void F_GroupCentreX(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_centre_x", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double inv) { return g.centre.x * inv; });
}
void F_GroupCentreY(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_centre_y", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double inv) { return g.centre.y * inv; });
}
void F_GroupVelX(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_vel_x", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double inv) { return g.linearVelocity.x * inv; });
}
void F_GroupVelY(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_vel_y", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double inv) { return g.linearVelocity.y * inv; });
}
void F_GroupAngVel(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_ang_vel", result, argc, argv, true,
               [](const PhysicsParticleGroup& g, double) { return g.angularVelocity * kDegrees; });
}
void F_GroupX(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_x", result, argc, argv, false,
               [](const PhysicsParticleGroup& g, double inv) { return g.transform.p.x * inv; });
}
void F_GroupY(PARTICLE_ARGS) {
    GroupValue("physics_particle_group_get_y", result, argc, argv, false,
               [](const PhysicsParticleGroup& g, double inv) { return g.transform.p.y * inv; });
}
void F_GroupAngle(PARTICLE_ARGS) {
    GroupValue(
        "physics_particle_group_get_angle", result, argc, argv, false, [](const PhysicsParticleGroup& g, double) {
            // q holds the sine and cosine of the rotation, not the angle, so atan2 recovers it in
            // the range -180 to 180: s 1 and c 0 give 90.
            return std::atan2(static_cast<double>(g.transform.q.s), static_cast<double>(g.transform.q.c)) * kDegrees;
        });
}

}  // namespace

// Both are defined with the drawing code. They are declared outside the unnamed namespace, because
// inside it the names would mean other functions, private to this file.
void Physics_DrawParticlesBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Physics_DrawParticlesExtBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void Physics_RegisterParticleBuiltins() {
    Function_Add("physics_particle_create", F_Create, 8);
    Function_Add("physics_particle_delete", F_Delete, 1);
    Function_Add("physics_particle_delete_region_circle", F_DeleteRegionCircle, 3);
    Function_Add("physics_particle_delete_region_box", F_DeleteRegionBox, 4);
    Function_Add("physics_particle_delete_region_poly", F_DeleteRegionPoly, 1);
    Function_Add("physics_particle_set_flags", F_SetFlags, 2);
    Function_Add("physics_particle_set_category_flags", F_SetCategoryFlags, 2);
    Function_Add("physics_particle_count", F_Count, 0);
    Function_Add("physics_particle_get_data", F_GetData, 2);
    Function_Add("physics_particle_get_data_particle", F_GetDataParticle, 2);
    Function_Add("physics_particle_group_begin", F_GroupBegin, 12);
    Function_Add("physics_particle_group_circle", F_GroupCircle, 2);
    Function_Add("physics_particle_group_box", F_GroupBox, 3);
    Function_Add("physics_particle_group_polygon", F_GroupPolygon, 1);
    Function_Add("physics_particle_group_add_point", F_GroupAddPoint, 3);
    Function_Add("physics_particle_group_end", F_GroupEnd, 0);
    Function_Add("physics_particle_group_join", F_GroupJoin, 2);
    Function_Add("physics_particle_group_delete", F_GroupDelete, 1);
    Function_Add("physics_particle_group_count", F_GroupCount, 1);
    Function_Add("physics_particle_group_get_data", F_GroupGetData, 3);
    Function_Add("physics_particle_group_get_mass", F_GroupMass, 1);
    Function_Add("physics_particle_group_get_inertia", F_GroupInertia, 1);
    Function_Add("physics_particle_group_get_centre_x", F_GroupCentreX, 1);
    Function_Add("physics_particle_group_get_centre_y", F_GroupCentreY, 1);
    Function_Add("physics_particle_group_get_vel_x", F_GroupVelX, 1);
    Function_Add("physics_particle_group_get_vel_y", F_GroupVelY, 1);
    Function_Add("physics_particle_group_get_ang_vel", F_GroupAngVel, 1);
    Function_Add("physics_particle_group_get_x", F_GroupX, 1);
    Function_Add("physics_particle_group_get_y", F_GroupY, 1);
    Function_Add("physics_particle_group_get_angle", F_GroupAngle, 1);
    Function_Add("physics_particle_set_group_flags", F_SetGroupFlags, 2);
    Function_Add("physics_particle_get_group_flags", F_GetGroupFlags, 1);
    Function_Add("physics_particle_get_max_count", F_GetMaxCount, 0);
    Function_Add("physics_particle_get_radius", F_GetRadius, 0);
    Function_Add("physics_particle_get_density", F_GetDensity, 0);
    Function_Add("physics_particle_get_damping", F_GetDamping, 0);
    Function_Add("physics_particle_get_gravity_scale", F_GetGravityScale, 0);
    Function_Add("physics_particle_set_max_count", F_SetMaxCount, 1);
    Function_Add("physics_particle_set_radius", F_SetRadius, 1);
    Function_Add("physics_particle_set_density", F_SetDensity, 1);
    Function_Add("physics_particle_set_damping", F_SetDamping, 1);
    Function_Add("physics_particle_set_gravity_scale", F_SetGravityScale, 1);
    // The two draw builtins fill in missing arguments themselves, up to 4 and 9, instead of
    // reading through ArgList.
    Function_Add("physics_particle_draw", Physics_DrawParticlesBuiltin, 4);
    Function_Add("physics_particle_draw_ext", Physics_DrawParticlesExtBuiltin, 9);
}
