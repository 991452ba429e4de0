// The motion builtins: random and snapped places, contact and outside
// steps, bounces, move_and_collide, wrapping, motion vectors, distances and
// starting and ending paths; the place questions of the calling instance.
#pragma once

#include <cstdint>

class CInstance;

// move_random ... path_end, place_free, place_empty, place_meeting.
void Motion_RegisterBuiltins();

// The distance between two instances' boxes (1000000 for an absent,
// destroyed or deactivated first instance, or the same instance twice).
float Collision_BoxDistance(CInstance* a, CInstance* b);
