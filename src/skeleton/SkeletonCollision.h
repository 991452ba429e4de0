// The collision side of skeleton sprites: the box and the shape, mask and
// skeleton tests the instance collision tests call up for instances that
// collide by a skeleton's bounding boxes.
#pragma once

// Fills the collision fields of the skeleton sprite hooks.
void SkeletonCollision_InstallHooks();
