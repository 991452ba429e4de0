#pragma once
// The video_* builtins: the script face of the one video player. video_draw
// keeps one surface and one byte buffer of the video's size between calls.

void Video_RegisterBuiltins();
// Frees the surface and buffer video_draw keeps (the game is unloaded).
void Video_ResetDrawState();
