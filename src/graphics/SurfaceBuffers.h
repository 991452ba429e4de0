// The byte buffer's surface operations: a surface's pixels (or depths) copied into a buffer and back.
#pragma once

// Installs the surface services of the buffer builtins.
void SurfaceBuffers_InstallHooks();
