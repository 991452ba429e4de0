// The skeleton builtins (the calling instance's skeleton, drawing skeleton
// sprites, what a skeleton sprite holds).
#pragma once

void Skeleton_RegisterBuiltins();
