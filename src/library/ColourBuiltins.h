// Colour builtins over hue, saturation and value, and colour blending.
#pragma once

// Registers make_colour_hsv, colour_get_hue, colour_get_saturation,
// colour_get_value and merge_colour with their color_ spellings, each while
// its name is free (the drawing group may own them).
void Library_RegisterColourBuiltins();
