#pragma once
#include "core/Module.h"
extern const Module g_CollisionModule;
// Fills the collision fields of the hook tables (the record's installHooks).
void Collision_Install();
