#include "runtime/TimelinesModule.h"

#include "runtime/Timelines.h"

namespace {

const ModuleChunkReader kReaders[] = {{"TMLN", TMLN_Load}, {nullptr, nullptr}};

}  // namespace

extern const Module g_TimelineModule = {
    .name = "timelines",
    .installHooks = Timeline_Install,
    .chunkReaders = kReaders,
    .registerBuiltins = Timeline_RegisterBuiltins,
    .loaderReset = Timeline_FreeAll,
    // Moment code blocks go before the image that holds their bytecode.
    .imageFreed = Timeline_FreeAll,
    .unload = Timeline_FreeAll,
};
