// Colour builtins: colours from red, green and blue or from hue,
// saturation and value, their channels, and colour blending.
#pragma once

#include "vm/Function.h"

// The implementing function of make_colour_rgb, make_colour_hsv,
// colour_get_red / green / blue / hue / saturation / value and
// merge_colour, under either spelling ("color" or "colour"); null for any
// other name. The drawing group registers them in its own order.
BuiltinFunction Library_ColourBuiltin(const char* name);
