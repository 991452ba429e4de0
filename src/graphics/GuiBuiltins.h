#pragma once
#include <cstdint>
// The GUI size and application-surface builtins (display_set_gui_size,
// application_surface_enable ...).
void Gui_RegisterBuiltins();
// The GUI size display_get_gui_width / _height report.
int32_t Gui_Width();
int32_t Gui_Height();
