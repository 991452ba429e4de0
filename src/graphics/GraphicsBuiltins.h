#pragma once

#include <cstdint>

// The "Graphic.." builtin group in its registration order (colours, clears,
// read-back, shapes, primitives, surfaces). Graphics_RegisterDrawBuiltins
// is the same registrar under the name the tests use.
void Graphic_RegisterBuiltins();
void Graphics_RegisterDrawBuiltins();
// The graphics module's builtins: the group, then the GUI size and
// application-surface builtins and the camera and view builtins.
void Graphics_RegisterModuleBuiltins();

struct RValue;
// One read-back pixel of a texture format as a script value: a real for
// the 8-bit formats (RGBA8 as its 32-bit word, RGBA4 widened to one byte
// per channel), [red, green, blue, alpha] for the float formats (single-
// channel ones [red, 0, 0, 0]). 1 when converted, 0 for a null pixel and
// -1 for a format without pixels (both leave real 0).
int32_t Pixel_ToValue(RValue* result, const void* pixel, int32_t format);
