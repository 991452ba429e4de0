// The path builtins: reading, sampling, settings, creation, copying,
// joining, deleting, point editing and shape changes; and draw_path.
#pragma once

// path_exists ... path_shift (thirty-two builtins).
void Path_RegisterBuiltins();
// draw_path.
void Path_RegisterDrawBuiltins();
