#pragma once
// Registers the primitive drawing builtins (draw_set_colour, draw_rectangle,
// draw_circle, draw_line ...).
void Graphics_RegisterDrawBuiltins();
// The graphics module's builtins: the drawing group, then the camera, view,
// surface and application-surface builtins.
void Graphic_RegisterBuiltins();
