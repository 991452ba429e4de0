// The builtins that create, copy, change and destroy instances, act on what
// lies at a point, and deactivate or reactivate instances; the two cached
// instance lists (active, deactivated) they select from.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// Registers instance_create_depth ... instance_activate_region in their
// order in the Game group.
void Lifecycle_RegisterBuiltins();

// Destroys every instance of the target (an object, an id, -1 self, -2
// other, -3 all) that is neither destroyed nor deactivated: with its Destroy
// and Clean Up events, or with runEvents false its Clean Up event only.
void Collision_DestroyMatching(CInstance* self, CInstance* other, int32_t target, bool runEvents);

// A per-instance action of the collection walks.
using InstanceAction = void (*)(CInstance* instance);

// The current room's active instances of a collision space (3: every
// space), handed to the action; without an action the rebuilt active cache
// is returned (null with an action).
const std::vector<CInstance*>* Room_CollectActive(int32_t space, InstanceAction action);
// The current room's deactivated instances of a space, each handed to the
// action when given; the rebuilt deactivated cache is returned.
const std::vector<CInstance*>* Room_CollectDeactivated(int32_t space, InstanceAction action);
// Both caches go stale (an activation changed, an instance was destroyed or
// the room's lists were rebuilt).
void InstanceCaches_MarkStale(bool active, bool deactivated);
// Forgets both caches (game end, tests).
void InstanceCaches_Reset();
