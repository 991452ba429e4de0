// Which instances the spatial trees hold and when their boxes are
// refreshed: the dirty and candidate lists, the room-level resets, and the
// once-per-frame collision-event pass.
#pragma once

#include <cstdint>

#include "collision/SpriteCollide.h"

class CInstance;

// An intrusive circular list with a sentinel head through one of the two
// collision links of the instances.
struct CollisionInstanceList;
extern CollisionInstanceList g_DirtyList;
extern CollisionInstanceList g_CandidateList;
extern bool g_AllTracked;
extern int32_t g_CollisionPassCounter;

struct CollisionPair {
    CInstance* candidate;
    CInstance* other;
};

int32_t Collision_Space(const CInstance* instance);
// The membership rule of the trees (without the destroyed/deactivated clause).
bool Collision_BelongsInTree(const CInstance* instance);
void Collision_MarkTreeDirty(CInstance* instance);
void Collision_MarkCandidate(CInstance* instance);
void Collision_UpdateTreeBox(CInstance* instance, const CollisionBox& previous);
void Collision_RemoveFromTree(CInstance* instance);
bool Collision_IsDirty(const CInstance* instance);
bool Collision_IsCandidate(const CInstance* instance);

void SpatialTree_FlushDirty();
void SpatialTree_Reset(bool forgetTracked);
void SpatialTree_ClearAll();

void Collision_ProcessEvents();
void Collision_PerformPair(const CollisionPair& pair);
// The pairs found by the last pass, in the order they were performed.
int32_t Collision_PairCount();
const CollisionPair* Collision_Pairs();
