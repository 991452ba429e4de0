// Which instances of a target meet a shape: tree searches for the targets
// worth tracking, direct walks for the rest, and the placement questions of
// the calling instance.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CObject;

constexpr int32_t QUERY_TARGET_ALL = -3;
constexpr int32_t QUERY_FIRST_INSTANCE_ID = 100000;

// Instances met, in the order met; null collects nothing (first hit only).
using QueryCollector = std::vector<CInstance*>;

// -1 nothing to search, 1 search the trees, 2 walk directly.
int32_t CollisionTree_PrepareTarget(int32_t target, CObject** object);
bool Query_Matches(const CInstance* instance, int32_t target);

CInstance* Query_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool prec, bool notme,
                                QueryCollector* collector);
CInstance* Query_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                                    int32_t target, bool prec, bool notme, QueryCollector* collector);
CInstance* Query_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool prec,
                                  bool notme, QueryCollector* collector);
CInstance* Query_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target,
                               bool prec, bool notme, QueryCollector* collector);
CInstance* Query_InstancePosition(float x, float y, int32_t space, int32_t target, QueryCollector* collector);
int32_t Query_CountTarget(int32_t target);

// The calling instance placed at (x, y): the first instance of the target it
// meets (all of them with a collector).
CInstance* Collision_InstancePlace(CInstance* self, float x, float y, int32_t target, QueryCollector* collector);
bool Collision_PlaceEmpty(CInstance* self, float x, float y);
bool Collision_PlaceFree(CInstance* self, float x, float y);
// Snaps self's place to the grid (a snap of 0 or less leaves that axis).
void Collision_MoveSnap(CInstance* self, float hsnap, float vsnap);
// Bounces self off the instances (all) or the solid ones around it.
void Collision_MoveBounce(CInstance* self, bool advanced, bool all);
