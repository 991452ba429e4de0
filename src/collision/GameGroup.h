// The Game group of builtin functions: motion, planning, collision queries,
// instance lifecycle, rooms and the game, and the shape tests, registered
// in one fixed order (their function indices follow it).
#pragma once

void Game_RegisterBuiltins();
