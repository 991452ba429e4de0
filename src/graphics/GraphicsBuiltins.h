#pragma once
// Registers the primitive drawing builtins (draw_set_colour, draw_rectangle,
// draw_circle, draw_line ...).
void Graphics_RegisterDrawBuiltins();
