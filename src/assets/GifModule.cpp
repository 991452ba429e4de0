#include "assets/GifModule.h"

#include "assets/GifRecorder.h"

extern const Module g_GifModule = {
    .name = "gif",
    // gif_open, gif_add_surface, gif_save, gif_save_buffer
    .registerBuiltins = Gif_RegisterBuiltins,
    // Recordings never saved are closed with the run's other resources.
    .unload = GifRecorder_FreeAll,
};
