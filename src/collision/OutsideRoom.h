// The once-per-frame pass of the Other events that compare instances with
// the room and the views: Outside Room, Intersect Boundary, Outside View j
// and Boundary View j.
#pragma once

void Collision_CheckOutsideRoom();
