// Debug drawing of physics state with the engine's primitives: the library's
// pass over the whole world, and an instance's fixtures and joints.
#include <cmath>

#include "graphics/Draw.h"
#include "physics/Physics.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

// Turns Box2D's debug callbacks into draw calls and offers two script builtins. One sets the
// drawer's flags and has the world run a pass, which comes back through the Draw methods in the
// colours Box2D picks. The other skips that pass and walks the fixtures and joints of the calling
// instance's body in the current draw colour. Both paths turn physics units into room units by the
// inverse of the world's scale. The callbacks share the global draw colour, and each puts it back
// when it ends.
uint32_t PhysicsDebugDraw::Colour(const b2Color& c) {
    const auto channel = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 256.0f)) & 0xFFu; };
    // Red goes in the low byte and blue in the third, the same order DrawTransform relies on for
    // its two constants.
    return Draw_WithAlpha(channel(c.r) | channel(c.g) << 8 | channel(c.b) << 16);
}

namespace {

// The draw colour while one callback draws; the previous colour (with the
// current alpha) afterwards.
class ColourScope {
public:
    explicit ColourScope(uint32_t colour) : m_previous(g_DrawState.colour) { g_DrawState.colour = colour; }
    ~ColourScope() { g_DrawState.colour = Draw_WithAlpha(m_previous); }
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

private:
    uint32_t m_previous;
};

}  // namespace

// Physics units to room units: at a scale of 0.1 the factor is 10, so x = 5 in the world is drawn
// at 50.
float PhysicsDebugDraw::Factor() const { return 1.0f / world->scale; }

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope scope(Colour(colour));
    const float f = Factor();
    for (int32 i = 0; i < count; ++i) {
        // The modulo closes the outline: with 4 vertices the last edge runs from v[3] to v[0].
        const b2Vec2 a = v[i], b = v[(i + 1) % count];
        Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f);
    }
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    const uint32_t c = Colour(colour);
    ColourScope scope(c);
    const float f = Factor();
    // A triangle fan around v[0], which fills the shape because Box2D polygons are convex. Five
    // vertices give three triangles; fewer than three give none.
    for (int32 i = 1; i + 1 < count; ++i) {
        Draw_TriangleColour(v[0].x * f, v[0].y * f, v[i].x * f, v[i].y * f, v[i + 1].x * f, v[i + 1].y * f, c, c, c,
                            false);
    }
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
    const uint32_t c = Colour(colour);
    ColourScope scope(c);
    const float f = Factor();
    Draw_Ellipse((centre.x - radius) * f, (centre.y - radius) * f, (centre.x + radius) * f, (centre.y + radius) * f, c,
                 c, true);
}

// The unnamed axis argument is ignored, so a filled circle does not show its body's rotation.
void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) {
    const uint32_t c = Colour(colour);
    ColourScope scope(c);
    const float f = Factor();
    Draw_Ellipse((centre.x - radius) * f, (centre.y - radius) * f, (centre.x + radius) * f, (centre.y + radius) * f, c,
                 c, false);
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    ColourScope scope(Colour(colour));
    const float f = Factor();
    Draw_Line(p1.x * f, p1.y * f, p2.x * f, p2.y * f);
}

void PhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
    const float f = Factor();
    // The axes are 0.4 physics units long before scaling, so at a scale of 0.1 they show as 4 room
    // units.
    const b2Vec2 p = xf.p, px = p + 0.4f * xf.q.GetXAxis(), py = p + 0.4f * xf.q.GetYAxis();
    {
        // The block ends the red scope first, so the blue scope below saves the caller's colour
        // and not red.
        ColourScope red(Draw_WithAlpha(0x0000FF));
        Draw_Line(p.x * f, p.y * f, px.x * f, px.y * f);
    }
    ColourScope blue(Draw_WithAlpha(0xFF0000));
    Draw_Line(p.x * f, p.y * f, py.x * f, py.y * f);
}

void PhysicsDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& colour) {
    const uint32_t c = Colour(colour);
    ColourScope scope(c);
    // Only the centre is scaled. The size is already in drawing units, so a point of size 5 stays
    // 5 across at any world scale.
    const float f = Factor(), h = size * 0.5f;
    Draw_Ellipse(p.x * f - h, p.y * f - h, p.x * f + h, p.y * f + h, c, c, false);
}

// Maps bit by bit because the script's mask and Box2D's flags number some items differently. A
// mask of 5 gives shapes and centres of mass; bits without a line here, such as 16 and 32, are
// dropped.
uint32_t PhysicsDebugDraw::FlagsFromScript(uint32_t flags) {
    uint32_t out = 0;
    if (flags & 1) out |= b2Draw::e_shapeBit;
    if (flags & 2) out |= b2Draw::e_jointBit;
    if (flags & 4) out |= b2Draw::e_centerOfMassBit;
    if (flags & 8) out |= b2Draw::e_aabbBit;
    if (flags & 64) out |= b2Draw::e_pairBit;
    return out;
}

// Needs a non-null body, which F_DrawDebug checks. Shapes are stored in body space, so each point
// goes through GetWorldPoint before scaling. Edge and chain shapes are passed over.
void CPhysicsObject::DrawFixtures(float f) const {
    for (const b2Fixture* fx = body->GetFixtureList(); fx; fx = fx->GetNext()) {
        const b2Shape* s = fx->GetShape();
        if (s->GetType() == b2Shape::e_circle) {
            const auto* c = static_cast<const b2CircleShape*>(s);
            const b2Vec2 p = body->GetWorldPoint(c->m_p);
            const float r = c->m_radius;
            Draw_Ellipse((p.x - r) * f, (p.y - r) * f, (p.x + r) * f, (p.y + r) * f, g_DrawState.colour,
                         g_DrawState.colour, true);
        } else if (s->GetType() == b2Shape::e_polygon) {
            const auto* poly = static_cast<const b2PolygonShape*>(s);
            for (int32 i = 0; i < poly->m_count; ++i) {
                const b2Vec2 a = body->GetWorldPoint(poly->m_vertices[i]);
                const b2Vec2 b = body->GetWorldPoint(poly->m_vertices[(i + 1) % poly->m_count]);
                Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f);
            }
        }
    }
}

void CPhysicsObject::DrawJoints(float f) const {
    for (const b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
        switch (j->GetType()) {
        case e_revoluteJoint:
            // The offset of 2 is added after scaling, so the cross keeps its size whatever the
            // world scale.
            Draw_Line(a.x * f - 2, a.y * f - 2, a.x * f + 2, a.y * f + 2);
            Draw_Line(a.x * f - 2, a.y * f + 2, a.x * f + 2, a.y * f - 2);
            break;
        case e_prismaticJoint: Draw_Line(a.x * f, a.y * f, body->GetPosition().x * f, body->GetPosition().y * f); break;
        // Rope joints are drawn here too, since they are built as Box2D distance joints.
        case e_distanceJoint: Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f); break;
        case e_pulleyJoint: {
            const auto* p = static_cast<const b2PulleyJoint*>(j);
            const b2Vec2 ga = p->GetGroundAnchorA(), gb = p->GetGroundAnchorB();
            // Draws this body's side of the pulley only; the other side appears when the other
            // body's instance is drawn.
            if (j->GetBodyA() == body) Draw_Line(a.x * f, a.y * f, ga.x * f, ga.y * f);
            else Draw_Line(b.x * f, b.y * f, gb.x * f, gb.y * f);
            Draw_Line(ga.x * f, ga.y * f, gb.x * f, gb.y * f);
            break;
        }
        default: break;
        }
    }
}

namespace {

using Args = RValue*;

void F_WorldDrawDebug(RValue&, CInstance*, CInstance*, int, Args args) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w || !w->world) {
        Error_Raise("The current room does not have a physics world representation");
        return;
    }
    w->debugDraw.SetFlags(PhysicsDebugDraw::FlagsFromScript(ZBGetUint32(args, 0)));
    w->world->DebugDraw();
    // Clears the flags again so that the script's choice lasts for this one pass.
    w->debugDraw.SetFlags(0);
}

void F_DrawDebug(RValue&, CInstance* self, CInstance*, int, Args) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("The current room does not have a physics world representation");
        return;
    }
    const CPhysicsObject* o = self ? Physics_Body(self) : nullptr;
    // An instance without a body draws nothing and raises no error, unlike a room without a world.
    if (!o || !o->body) return;
    o->DrawFixtures(1.0f / w->scale);
    o->DrawJoints(1.0f / w->scale);
}

}  // namespace

void Physics_RegisterDebugDrawBuiltins() {
    Function_Add("physics_draw_debug", F_DrawDebug, 0);
    Function_Add("physics_world_draw_debug", F_WorldDrawDebug, 1);
}
