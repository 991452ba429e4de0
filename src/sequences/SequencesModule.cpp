#include "sequences/SequencesModule.h"

#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"ACRV", AnimCurve_LoadAll},
    {nullptr, nullptr},
};

// The game's classes go with its run: the next run builds its own.
void GameEnd() {
    Sequences_FreeAll();
    AnimCurve_ResetClasses();
    Sequence_ResetClasses();
    Keyframes_ResetClasses();
    KeyframeData_ResetClasses();
    SequenceTracks_ResetClasses();
    SequencePlayback_ResetClasses();
}

}  // namespace

void Sequences_FreeAll() {
    SequencePlayback_FreeAll();
    Sequence_FreeAll();
    AnimCurve_FreeAll();
}

// Curves and sequences belong to one game run: freed before a load, when the
// game ends and when it is unloaded.
extern const Module g_SequencesModule = {
    .name = "sequences",
    .builtinGroup = "Sequence..",
    .installHooks = SequencePlayback_InstallHooks,
    .chunkReaders = kReaders,
    .rootProvider = SequencePlayback_MarkRoots,
    .registerBuiltins = Sequence_RegisterBuiltins,
    .loadBegin = Sequences_FreeAll,
    .gameEnd = GameEnd,
    .unload = GameEnd,
};
