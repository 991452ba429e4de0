#pragma once
// The "Graphic.." builtin group in its registration order (colours, clears,
// read-back, shapes, primitives, surfaces). Graphics_RegisterDrawBuiltins
// is the same registrar under the name the tests use.
void Graphic_RegisterBuiltins();
void Graphics_RegisterDrawBuiltins();
// The graphics module's builtins: the group, then the GUI size and
// application-surface builtins and the camera and view builtins.
void Graphics_RegisterModuleBuiltins();
