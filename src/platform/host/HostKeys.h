// Test host: the input source's say over the system key state that the
// window side reads on Windows (the separate left and right shift keys).
#pragma once

#include <cstdint>

// Codes outside 0..255 are ignored.
void HostKeys_SetSystemKeyDown(int32_t key, bool down);
