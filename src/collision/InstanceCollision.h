// Instance boxes and the instance shape tests: the bounding box from the
// collision sprite, oriented boxes of rotated masks, and point, rectangle,
// ellipse, line and instance-instance tests, rough or per pixel.
#pragma once

#include <cstdint>

class CInstance;
class CSprite;

struct OrientedBox {
    float p[4][2] = {};  // corners in ring order

    bool OverlapsBox(const OrientedBox& other) const;
    bool ContainsPoint(float x, float y) const;
    // Scales the x coordinates of the box (and the centre) by |ry / rx|.
    bool OverlapsEllipse(float cx, float cy, float rx, float ry);
    bool OverlapsLine(float x1, float y1, float x2, float y2) const;
};

// The sprite the instance collides with (mask, else sprite); null for none.
CSprite* Instance_MaskSprite(const CInstance* instance);
void Instance_ComputeBoundingBox(CInstance* instance, bool updateTree);
void Instance_GetOrientedBox(const CInstance* instance, OrientedBox* out);
bool Instance_RefreshCollisionBox(CInstance* instance);
bool Instance_CollisionPoint(CInstance* instance, float x, float y, bool precise);
bool Instance_CollisionRectangle(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Instance_CollisionEllipse(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Instance_CollisionLine(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Instance_CollisionInstance(CInstance* a, CInstance* b, bool refresh);
