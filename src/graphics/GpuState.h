// The GPU state builtins ("3D.." group): render and sampler states, blend
// modes, fog, the state stack and maps, scissor, depth, sprite culling,
// flushes, lights and the matrices, registered in the group's order.
#pragma once

// Sprites are tested against the view before drawing (gpu_set_sprite_cull).
extern bool g_SpriteCulling;

void GPU_RegisterBuiltins();
