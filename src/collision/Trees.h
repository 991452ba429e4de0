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

int32_t Instance_CollisionSpace(const CInstance* instance);
// The membership rule of the trees (without the destroyed/deactivated clause).
bool Instance_BelongsInTree(const CInstance* instance);
void Instance_MarkTreeDirty(CInstance* instance);
void Instance_MarkCollisionCandidate(CInstance* instance);
void Instance_UpdateTreeBox(CInstance* instance, const CollisionBox& previous);
void Instance_RemoveFromTree(CInstance* instance);
bool Instance_IsDirty(const CInstance* instance);
bool Instance_IsCandidate(const CInstance* instance);

void SpatialTree_FlushDirty();
void SpatialTree_Reset(bool forgetTracked);
void SpatialTree_ClearAll();

void Collision_ProcessEvents();
void Collision_PerformPair(const CollisionPair& pair);
// The pairs found by the last pass, in the order they were performed.
int32_t Collision_PairCount();
const CollisionPair* Collision_Pairs();
