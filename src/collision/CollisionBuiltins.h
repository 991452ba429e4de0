// The collision_* and instance_* query builtins, and the place test of the
// calling instance against a target value that they share with motion.
#pragma once

#include "core/RValue.h"

class CInstance;

void Collision_RegisterBuiltins();
// The calling instance at (x, y) against a target value (object, id, all,
// reference or array): an instance reference to what it meets, else the
// number -1.
RValue Collision_PlaceCollision(CInstance* self, float x, float y, const RValue* target);
