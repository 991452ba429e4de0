// Fixture records, their binding to instances, and the body records of
// instances.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "gamedata/Objects.h"
#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

// Fixture records by id; ids count up from 1 and are never reused.
std::map<int32_t, std::unique_ptr<CPhysicsFixture>> g_fixtures;
// PhysicsFixture_FreeAll leaves this counter as it is, so an id held from before a clear finds
// nothing instead of a newer record.
int32_t g_fixtureCounter = 0;

// Gives the messages below a printable name even when the object index has none, because the
// result goes straight into a %s.
const char* ObjectName(const CInstance* instance) {
    const char* n = Object_GetName(instance->object_index);
    return n ? n : "<undefined>";
}

bool Finite(float v) { return std::isfinite(v); }

// A massive shape without area is refused (the library would divide its
// moments by the area): the refusal names the check it failed, raised with
// physics_debug on and printed otherwise, so the body never goes missing
// without a word.
void RefuseZeroArea(const CInstance* instance) {
    if (g_PhysicsAssertHook != Physics_AssertIgnore) {
        g_PhysicsAssertHook(false, L"area > b2_epsilon");
        return;
    }
    g_OutputChannel.Printf("Physics fixture of %s refused: area > b2_epsilon\n", ObjectName(instance));
}

bool PolygonFits(const std::vector<b2Vec2>& points) {
    return Physics_PolygonFits(points.data(), static_cast<int32_t>(points.size()));
}

// An open chain needs 2 points and a loop 3, with neighbours more than b2_linearSlop apart; points
// that are not neighbours may coincide. The finite test comes before the distance test because a
// NaN distance would pass the <= comparison.
bool ChainFits(const std::vector<b2Vec2>& points, bool loop) {
    if (points.size() < (loop ? 3u : 2u)) return false;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!Finite(points[i].x) || !Finite(points[i].y)) return false;
        if (i > 0 && b2DistanceSquared(points[i - 1], points[i]) <= b2_linearSlop * b2_linearSlop) return false;
    }
    // A loop also has the segment from the last point back to the first, so a loop whose list
    // repeats its first point at the end is refused.
    return !loop || b2DistanceSquared(points.back(), points.front()) > b2_linearSlop * b2_linearSlop;
}

}  // namespace

// Mirrors the library's polygon set: points closer than its weld distance
// count once, and their hull must have 3 corners and an area.
bool Physics_PolygonFits(const b2Vec2* points, int32_t count) {
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    std::vector<b2Vec2> unique;
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 p = points[i];
        if (!Finite(p.x) || !Finite(p.y)) return false;
        bool weld = false;
        // Compares with the kept points only, so order matters: of three points in a row spaced
        // just under the weld distance, the second is dropped and the third stays, being almost
        // two distances from the first.
        for (const b2Vec2& q : unique)
            weld = weld || b2DistanceSquared(p, q) < 0.5f * b2_linearSlop * (0.5f * b2_linearSlop);
        if (!weld) unique.push_back(p);
    }
    if (unique.size() < 3) return false;
    // Monotone-chain hull, counter-clockwise, collinear points dropped.
    std::sort(unique.begin(), unique.end(),
              [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // The lower pass writes at most one entry per point and the upper pass one fewer, so twice the
    // count is enough room.
    std::vector<b2Vec2> hull(unique.size() * 2);
    size_t k = 0;
    // Positive when o, a, b turn counter-clockwise and zero when they lie on one line; popping on
    // <= 0 is what drops collinear points.
    auto turn = [](b2Vec2 o, b2Vec2 a, b2Vec2 b) { return b2Cross(a - o, b - o); };
    for (size_t i = 0; i < unique.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], unique[i]) <= 0) --k;
        hull[k++] = unique[i];
    }
    // The upper half runs right to left from the second-to-last point. The bound k + 1 keeps it
    // from popping the finished lower half, and its last push repeats the starting point.
    for (size_t i = unique.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], unique[i]) <= 0) --k;
        hull[k++] = unique[i];
    }
    // The starting point is in the hull twice. The corners of a unit square leave k at 5, which
    // gives 4 corners.
    const size_t corners = k - 1;
    if (corners < 3) return false;
    // The cross products add up to twice the area (2 for a unit square), so the test below asks
    // for an area above 2 * b2_epsilon, stricter than the later check in CreateBody.
    float area = 0;
    for (size_t i = 0; i < corners; ++i) area += b2Cross(hull[i], hull[(i + 1) % corners]);
    return area > 4 * b2_epsilon;
}

// ---- fixture records ----------------------------------------------------------------------------

CPhysicsFixture* PhysicsFixture_Create() {
    auto f = std::make_unique<CPhysicsFixture>();
    f->id = ++g_fixtureCounter;
    // Taken before the move empties f. The map owns the record, so this pointer stays good until
    // PhysicsFixture_Delete or PhysicsFixture_FreeAll removes it, however many records are added.
    CPhysicsFixture* raw = f.get();
    g_fixtures[raw->id] = std::move(f);
    return raw;
}

CPhysicsFixture* PhysicsFixture_Get(int32_t id) {
    auto it = g_fixtures.find(id);
    return it == g_fixtures.end() ? nullptr : it->second.get();
}

// False when the id names no record, so deleting the same id twice does no harm.
bool PhysicsFixture_Delete(int32_t id) { return g_fixtures.erase(id) != 0; }

void PhysicsFixture_FreeAll() { g_fixtures.clear(); }

// The radius is in metres and is not checked here; ShapeFinite refuses a negative or non-finite
// one when the record is bound.
void CPhysicsFixture::SetCircleShape(float radius) {
    points.clear();
    hasPointList = false;
    circle.m_p.SetZero();
    circle.m_radius = radius;
    shape = FixtureShape::Circle;
}

// The edge is complete at once: BuildShape uses it directly and does not read the point list, and
// AddPoint refuses to extend it.
void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    edge.SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    hasPointList = true;
    shape = FixtureShape::Edge;
}

// Takes half sizes in metres. Clearing hasPointList tells BuildShape that the polygon is already
// complete, and tells AddPoint to start a new one instead of extending the box.
void CPhysicsFixture::SetBoxShape(float w, float h) {
    polygon.SetAsBox(w, h);
    polygon.m_radius = b2_polygonRadius;
    points.clear();
    hasPointList = false;
    shape = FixtureShape::Polygon;
}

// Only empties the record: AddPoint gathers the corners and BuildShape makes the hull from them at
// each bind.
void CPhysicsFixture::SetPolygonShape() {
    polygon.m_count = 0;
    polygon.m_centroid.SetZero();
    points.clear();
    points.reserve(kPhysicsPolygonPoints);
    hasPointList = true;
    shape = FixtureShape::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    chain.Clear();
    chainLoop = loop;
    points.clear();
    // Only a first allocation, not a limit: AddPoint takes any number of chain points.
    points.reserve(32);
    hasPointList = true;
    shape = FixtureShape::Chain;
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    if (shape == FixtureShape::None) {
        Error_Raise("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (shape == FixtureShape::Polygon) {
        if (!hasPointList) {
            // A box leaves no point list: the polygon starts again from this point.
            SetPolygonShape();
        }
        // A full list refuses the point without raising an error.
        if (points.size() >= static_cast<size_t>(kPhysicsPolygonPoints)) return false;
        points.emplace_back(x, y);
        const size_t n = points.size();
        if (n < 3) return true;
        // Every new point tests the whole outline again: for each edge a to b, wrapping at the
        // end, all other points must lie on the same side. (0,0), (1,0), (1,1) gives a cross of 1
        // on its first edge and passes; the same points in reverse give -1 and are refused. With y
        // pointing down, the accepted order is clockwise.
        for (size_t i = 0; i < n; ++i) {
            const b2Vec2 a = points[i], b = points[(i + 1) % n];
            for (size_t j = 0; j < n; ++j) {
                if (j == i || j == (i + 1) % n) continue;
                const float cross = (points[j].y - a.y) * (b.x - a.x) - (points[j].x - a.x) * (b.y - a.y);
                // The small negative margin lets points on a straight edge through despite
                // rounding.
                if (cross <= -0.00001f) {
                    Error_Raise("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
                    return false;
                }
            }
        }
        return true;
    }
    if (shape == FixtureShape::Chain) {
        // Count, spacing and finite values are left to ChainFits, which sees the whole list at
        // bind time.
        points.emplace_back(x, y);
        return true;
    }
    return false;
}

// Moves the built geometry and leaves the point list alone. CreateBody shifts the shape, lets the
// library clone it into a fixture, then shifts it back so the record can be bound again.
void CPhysicsFixture::TranslateShape(float dx, float dy) {
    const b2Vec2 d(dx, dy);
    switch (shape) {
    case FixtureShape::Circle: circle.m_p += d; break;
    case FixtureShape::Edge:
        edge.m_vertex1 += d;
        edge.m_vertex2 += d;
        break;
    case FixtureShape::Polygon:
        for (int32 i = 0; i < polygon.m_count; ++i) polygon.m_vertices[i] += d;
        break;
    case FixtureShape::Chain:
        for (int32 i = 0; i < chain.m_count; ++i) chain.m_vertices[i] += d;
        // The neighbour points beyond both ends must move with the chain, or contacts at its ends
        // would be smoothed against the wrong directions.
        chain.m_prevVertex += d;
        chain.m_nextVertex += d;
        break;
    case FixtureShape::None: break;
    }
}

// ---- binding ------------------------------------------------------------------------------------

namespace {

bool ShapeFinite(const CPhysicsFixture* f);

// The shape built from the record's points; false (after the report) when
// there is none the library can take.
const b2Shape* BuildShape(CPhysicsFixture* f, const CInstance* instance, bool* stop) {
    *stop = false;
    // A box skips this step because its polygon is already complete. Here stop means the refusal
    // has been reported; a null result without it means no shape was set, which CreateBody reports
    // itself.
    if (f->shape == FixtureShape::Polygon && f->hasPointList) {
        if (f->points.size() <= 2) {
            Error_Raise("Too few vertices in polygon shape fixture for %s", ObjectName(instance));
            *stop = true;
            return nullptr;
        }
        if (!PolygonFits(f->points)) {
            // Points in range that the hull leaves without area.
            const bool counted = f->points.size() <= size_t(b2_maxPolygonVertices) &&
                                 std::all_of(f->points.begin(), f->points.end(),
                                             [](const b2Vec2& p) { return Finite(p.x) && Finite(p.y); });
            // With 3 to 32 finite points, the only check left to fail is the hull. Points (0,0),
            // (1,0), (2,0) with density 0.5 get the zero-area report; with density 0 they go to
            // the assertion hook.
            if (counted && f->density != 0) RefuseZeroArea(instance);
            else g_PhysicsAssertHook(false, L"polygon vertex count, convexity or values out of range");
            *stop = true;
            return nullptr;
        }
        // The library makes its own hull and may reorder the corners. The point list keeps the
        // script's order, so each bind starts from the same input.
        f->polygon.Set(f->points.data(), static_cast<int32>(f->points.size()));
        f->polygon.m_radius = b2_polygonRadius;
    } else if (f->shape == FixtureShape::Chain) {
        if (!ChainFits(f->points, f->chainLoop)) {
            g_PhysicsAssertHook(false, L"chain vertex count or spacing out of range");
            *stop = true;
            return nullptr;
        }
        // The library asserts that a chain is empty before it is created, so a second bind of the
        // same record needs this.
        f->chain.Clear();
        const auto n = static_cast<int32>(f->points.size());
        if (f->chainLoop) {
            f->chain.CreateLoop(f->points.data(), n);
        } else {
            // An open chain needs a neighbour point beyond each end; these continue the end
            // segments straight. Points (0,0) and (1,0) give prev (-1,0) and next (2,0). ChainFits
            // has already made sure there are two points to read.
            const b2Vec2 prev = f->points[0] + (f->points[0] - f->points[1]);
            const b2Vec2 next = f->points[n - 1] + (f->points[n - 1] - f->points[n - 2]);
            f->chain.CreateChain(f->points.data(), n, prev, next);
        }
        f->chain.m_radius = b2_polygonRadius;
    }
    // Placed after the building step so that it also covers circles, edges and boxes, which have
    // no list checked above.
    if (!ShapeFinite(f)) {
        g_PhysicsAssertHook(false, L"shape size or position is not a finite number");
        *stop = true;
        return nullptr;
    }
    switch (f->shape) {
    case FixtureShape::Circle: return &f->circle;
    case FixtureShape::Edge: return &f->edge;
    case FixtureShape::Polygon: return f->polygon.m_count >= 3 ? &f->polygon : nullptr;
    case FixtureShape::Chain: return &f->chain;
    case FixtureShape::None: return nullptr;
    }
    return nullptr;
}

// Sizes and points the library can take (NaN or infinite values would
// poison the broad phase).
bool ShapeFinite(const CPhysicsFixture* f) {
    auto ok = [](b2Vec2 v) { return Finite(v.x) && Finite(v.y); };
    switch (f->shape) {
    case FixtureShape::Circle: return Finite(f->circle.m_radius) && f->circle.m_radius >= 0 && ok(f->circle.m_p);
    case FixtureShape::Edge: return ok(f->edge.m_vertex1) && ok(f->edge.m_vertex2);
    case FixtureShape::Polygon:
        for (int32 i = 0; i < f->polygon.m_count; ++i) {
            if (!ok(f->polygon.m_vertices[i])) return false;
        }
        return true;
    // Chain points have already passed ChainFits, and a record without a shape has nothing to
    // test.
    default: return true;
    }
}

// A polygon's area as the library's mass computation sums it: triangles
// fanned from the first vertex.
float PolygonArea(const b2PolygonShape& polygon) {
    // The sum is signed, positive for counter-clockwise corners. A box with half sizes 1 and 0.5
    // gives two triangles of 1 each, so 2; with one half size negative the sum is negative and
    // CreateBody refuses the box if it has density.
    float area = 0;
    const b2Vec2 s = polygon.m_vertices[0];
    for (int32 i = 1; i + 1 < polygon.m_count; ++i)
        area += 0.5f * b2Cross(polygon.m_vertices[i] - s, polygon.m_vertices[i + 1] - s);
    return area;
}

b2Vec2 Rotate(b2Vec2 v, float a) {
    // A zero offset stays exactly zero whatever the angle; with a NaN angle the products below
    // would turn it into NaN.
    if (v.x == 0 && v.y == 0) return v;
    const float c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

b2Fixture* MakeFixture(b2Body* body, const CPhysicsFixture* f, const b2Shape* shape, uint32_t category, uint32_t mask) {
    b2FixtureDef def;
    def.shape = shape;
    def.friction = f->friction;
    def.restitution = f->restitution;
    def.density = f->density;
    def.isSensor = f->sensor;
    def.filter.groupIndex = f->group;
    // Category in the high 32 bits, mask in the low 32: category 2 with mask 5 is stored as
    // 0x200000005. This needs a 64-bit uintptr_t.
    def.userData.pointer = (static_cast<uintptr_t>(category) << 32) | mask;
    return body->CreateFixture(&def);
}

}  // namespace

// Checks the shape and material first, then either adds a fixture to the body the instance already
// has or makes a new body with its record. Script offsets move the shape; with objectBody set, a
// new body is moved instead.
int32_t CPhysicsWorld::CreateBody(CPhysicsFixture* f, CInstance* instance, float offsetX, float offsetY,
                                  bool objectBody) {
    bool stop = false;
    const b2Shape* shape = BuildShape(f, instance, &stop);
    if (stop) return -1;
    if (!shape) {
        Error_Raise("No fixture shape data present for %s\n", ObjectName(instance));
        return -1;
    }
    if (!Finite(f->density) || !Finite(f->friction) || !Finite(f->restitution)) {
        g_PhysicsAssertHook(false, L"fixture material is not a finite number");
        return -1;
    }
    // The library divides a massive polygon's moments by its area.
    if (f->density != 0 && shape == &f->polygon && !(PolygonArea(f->polygon) > b2_epsilon)) {
        RefuseZeroArea(instance);
        return -1;
    }
    const int32_t slot = AssignCollisionCategory(instance->object_index);
    // A negative slot means no category was assigned, and both words are then 0.
    const uint32_t category = slot < 0 ? 0 : categories[slot].categoryBits;
    const uint32_t mask = slot < 0 ? 0 : categories[slot].maskBits;
    // Density decides first: above 0 the body is dynamic even with the kinematic flag set. The
    // flag counts only without positive density, and a body with neither is static.
    const b2BodyType type = f->density > 0 ? b2_dynamicBody : f->kinematic ? b2_kinematicBody : b2_staticBody;
    // The library does not create bodies or fixtures while it is stepping, for example inside a
    // contact callback, so this guard has to stand before both paths below.
    if (world->IsLocked()) {
        g_PhysicsAssertHook(false, L"IsLocked() == false");
        return -1;
    }

    if (CPhysicsObject* o = Physics_Body(instance); o && o->body) {
        // The type is set again only when the body has no fixtures left; otherwise a new fixture
        // joins the body under its present type.
        if (!o->body->GetFixtureList()) o->body->SetType(type);
        const float theta = -instance->image_angle * kPhysicsPi / 180.0f;
        const b2Vec2 off = Rotate(b2Vec2(offsetX * scale, offsetY * scale), theta);
        // Refused before the shape moves: subtracting an infinite shift again would leave NaN in
        // the record.
        if (!Finite(off.x) || !Finite(off.y)) return -1;
        f->TranslateShape(off.x, off.y);
        b2Fixture* fixture = MakeFixture(o->body, f, shape, category, mask);
        // Puts the record's shape back, up to float rounding, so that binding it to many instances
        // does not add up their offsets.
        f->TranslateShape(-off.x, -off.y);
        return o->AddFixture(fixture);
    }

    // Degrees become radians with the sign flipped, because image_angle turns counter-clockwise on
    // screen while y points down: 90 becomes about -1.5708.
    const float a = -instance->image_angle * kPhysicsPi / 180.0f;
    b2Vec2 position;
    if (objectBody) {
        // The offset is in pixels here and is subtracted, which puts the body on the circle's
        // centre. An instance at x 100 with centre 16 has offset -16; at angle 0 and scale 0.1 the
        // body lands at 11.6 metres, which is pixel 116.
        const b2Vec2 off = Rotate(b2Vec2(offsetX, offsetY), a);
        position = b2Vec2((instance->x - off.x) * scale, (instance->y - off.y) * scale);
    } else {
        position = b2Vec2(instance->x * scale, instance->y * scale);
    }
    if (!Finite(position.x) || !Finite(position.y) || !Finite(a) || !Finite(f->linearDamping) ||
        !Finite(f->angularDamping)) {
        g_PhysicsAssertHook(false, L"body position, angle or damping is not a finite number");
        return -1;
    }
    b2BodyDef def;
    def.type = type;
    def.position = position;
    def.angle = a;
    def.linearDamping = f->linearDamping;
    def.angularDamping = f->angularDamping;
    def.awake = f->awake;
    // The way back from a body to its instance, read by Physics_BodyInstance. Physics_DestroyBody
    // clears it when the body outlives the record.
    def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    b2Body* body = world->CreateBody(&def);
    b2Vec2 shift(0, 0);
    if (!objectBody) shift = Rotate(b2Vec2(offsetX * scale, offsetY * scale), a);
    // The body exists by now, so a shift that is not finite becomes no shift instead of a refusal.
    if (!Finite(shift.x) || !Finite(shift.y)) shift = b2Vec2(0, 0);
    f->TranslateShape(shift.x, shift.y);
    b2Fixture* fixture = MakeFixture(body, f, shape, category, mask);
    f->TranslateShape(-shift.x, -shift.y);

    auto* o = new CPhysicsObject;
    o->body = body;
    // Stays zero for a script bind, where the shape was shifted and the body sits at the
    // instance's own position.
    if (objectBody) {
        o->offsetX = offsetX;
        o->offsetY = offsetY;
    }
    // Previous positions are in metres and start at the body's own place, so a new body shows no
    // movement from its creation.
    o->previousX = position.x;
    o->previousY = position.y;
    o->categorySlot = slot;
    // The instance holds the record from here on; Physics_DestroyBody is what frees it.
    instance->physics_body = o;
    const int32_t bindId = o->AddFixture(fixture);
    RefreshCollisionFilters();
    return bindId;
}

int32_t PhysicsFixture_Bind(CInstance* self, int32_t fixtureId, int32_t target, float offsetX, float offsetY) {
    CPhysicsFixture* f = PhysicsFixture_Get(fixtureId);
    if (!f) {
        Error_Raise("The physics fixture does not exist");
        return -1;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("Cannot bind a fixture if no physics world exists for the current room");
        return -1;
    }
    int32_t result = -1;
    Physics_ForEachTarget(target, self, self, [&](CInstance* inst) {
        // A bind may report an error; the record may be gone afterwards.
        if (CPhysicsFixture* again = PhysicsFixture_Get(fixtureId)) {
            // Each target overwrites the result, so the caller gets the bind id of the last one,
            // or -1 if that bind failed or there was no target. Bind ids count per body, so the
            // same number can occur on several instances.
            result = w->CreateBody(again, inst, offsetX, offsetY, false);
        }
    });
    return result;
}

// ---- body records ----------------------------------------------------------------------------

int32_t CPhysicsObject::AddFixture(b2Fixture* fixture) {
    // The id is used up even when the fixture is not recorded, and ids are not reused on a body,
    // so an old id cannot name a later fixture.
    const int32_t bindId = nextBindId++;
    // A null fixture skips the search and is stored as null under its id; RemoveFixture then
    // answers false for it. Any other fixture must be found on this body to be recorded.
    bool onBody = fixture == nullptr;
    for (b2Fixture* f = body->GetFixtureList(); f && !onBody; f = f->GetNext()) onBody = f == fixture;
    if (onBody) fixtures[bindId] = fixture;
    return bindId;
}

b2Fixture* CPhysicsObject::Fixture(int32_t bindId) const {
    auto it = fixtures.find(bindId);
    return it == fixtures.end() ? nullptr : it->second;
}

bool CPhysicsObject::RemoveFixture(int32_t bindId) {
    auto it = fixtures.find(bindId);
    if (it == fixtures.end() || !it->second) return false;
    b2Fixture* f = it->second;
    // The contact records drop the fixture before it is destroyed, so that no later event reads a
    // freed pointer.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) w->ForgetFixture(f);
    // The library does not destroy fixtures during a step; in that case only the bind id goes and
    // the fixture stays on the body.
    if (!body->GetWorld()->IsLocked()) body->DestroyFixture(f);
    fixtures.erase(it);
    return true;
}

void CPhysicsObject::Destroy() {
    CPhysicsWorld* w = Physics_CurrentWorld();
    // A body in another world is left alone and the pointer stays set, which is how
    // Physics_DestroyBody knows that it still has to detach it.
    if (body && w && w->world == body->GetWorld()) {
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) w->ForgetFixture(f);
        // Destroying a body also destroys the library joints on it, so the joint records have to
        // go first or they would point at freed joints.
        Physics_DestroyJointsOf(w, body);
        w->world->DestroyBody(body);
        body = nullptr;
    }
    fixtures.clear();
}

// Takes metres and keeps the angle. The library does not wake a sleeping body when its transform
// is set, hence the explicit wake.
void CPhysicsObject::SetPosition(float x, float y) {
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    // The library ignores velocity on a static body, so any non-zero velocity first makes it
    // kinematic. It stays kinematic when a later call sets zero.
    if (vx * vx + vy * vy > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    body->SetAwake(true);
}

CInstance* Physics_BodyInstance(const b2Body* body) {
    return body ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}

void Physics_DestroyBody(CInstance* instance) {
    auto* o = Physics_Body(instance);
    if (!o) return;
    // Cleared before the teardown, so code that looks at the instance meanwhile finds no body
    // instead of a half-destroyed one.
    instance->physics_body = nullptr;
    o->Destroy();
    // A body left in a world that is not the current room's: it loses its
    // instance so that nothing reaches the freed record.
    if (o->body) o->body->GetUserData().pointer = 0;
    delete o;
}

CPhysicsWorld* Physics_CurrentWorld() {
    // Null both when there is no current room and when the room has no physics world.
    return g_CurrentRoom ? static_cast<CPhysicsWorld*>(g_CurrentRoom->physicsWorldObject) : nullptr;
}

// ---- bodies from object settings ----------------------------------------------------------------

void Physics_CreateInstanceBody(CInstance* instance, CRoom* room) {
    CObject* object = instance->object;
    if (!object || !object->usesPhysics || !Sprite_Get(instance->sprite_index) || !room) return;
    auto* w = static_cast<CPhysicsWorld*>(room->physicsWorldObject);
    if (!w) return;
    if (object->pointCount <= 0 || !object->shapePoints) {
        g_DebugOutputChannel.Printf("Physics data with no vertices found, ignoring\n");
        return;
    }
    const float s = w->scale;
    CPhysicsFixture* f = PhysicsFixture_Create();
    // The fixture only carries the settings into the body: it goes however
    // this ends, also when an error raised below leaves through a try.
    struct FixtureDrop {
        int32_t id;
        ~FixtureDrop() { PhysicsFixture_Delete(id); }
    } drop{f->id};
    float ox = 0, oy = 0;
    const float* p = object->shapePoints;
    const int32_t n = object->pointCount;
    if (object->shape == 0) {
        // A circle is stored as two pairs, the centre in p[0] and p[1] and the radius in p[2], so
        // fewer than two points would read past the data.
        if (n < 2) {
            Error_Raise("Corrupt shape data for %s\n", ObjectName(instance));
            return;
        }
        // The library's circle cannot be stretched into an ellipse, so both scales must agree.
        // Written as a negated less-than so that NaN scales are refused too.
        if (!(std::fabs(instance->image_xscale - instance->image_yscale) < 0.0001f)) {
            Error_Raise("Image scale for physics object using circle collision should not vary across axes: %s\n",
                        ObjectName(instance));
            return;
        }
        // The radius goes to metres at once: radius 16 at image scale 2 and world scale 0.1 gives
        // 3.2. The offsets below stay in pixels because CreateBody scales them.
        f->SetCircleShape(s * p[2] * instance->image_xscale);
        ox = -p[0] * instance->image_xscale;
        oy = -p[1] * instance->image_xscale;
    } else if (object->shape == 1 || object->shape == 2) {
        f->SetPolygonShape();
        // One negative scale mirrors the outline and flips its winding, which AddPoint would
        // refuse, so the points are then read backwards: 3, 2, 1, 0 for four. Two negative scales
        // amount to a half turn and keep the order.
        const bool reverse = instance->image_xscale * instance->image_yscale < 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = reverse ? n - 1 - k : k;
            f->AddPoint(s * p[2 * i] * instance->image_xscale, s * p[2 * i + 1] * instance->image_yscale);
        }
    }
    f->linearDamping = object->linearDamping;
    f->angularDamping = object->angularDamping;
    f->sensor = object->sensor != 0;
    f->group = static_cast<int16_t>(object->collisionGroup);
    f->density = object->density;
    f->restitution = object->restitution;
    f->friction = object->friction;
    f->awake = object->awake != 0;
    if (object->kinematic) f->kinematic = true;
    // Polygons pass zero offsets, so their body sits at the instance's position. A shape number
    // other than 0, 1 or 2 leaves the record without a shape, and CreateBody raises the error for
    // it.
    w->CreateBody(f, instance, ox, oy, true);
}
