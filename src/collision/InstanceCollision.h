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
CSprite* Collision_MaskSprite(const CInstance* instance);
void Collision_ComputeBoundingBox(CInstance* instance, bool updateTree);
void Collision_GetOrientedBox(const CInstance* instance, OrientedBox* out);
bool Collision_RefreshBox(CInstance* instance);
bool Collision_Point(CInstance* instance, float x, float y, bool precise);
bool Collision_Rectangle(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Ellipse(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Line(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Instances(CInstance* a, CInstance* b, bool refresh);
