#include "sequences/SequencesModule.h"

#include "gamedata/GameData.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceLoad.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"ACRV", AnimCurve_LoadAll},
    {"SEQN", Sequence_LoadAll},
    {nullptr, nullptr},
};

// The loader reads sprites' sequences through us and binds the sequences'
// functions at preparation.
void InstallHooks() {
    g_GameDataSequenceHooks.readSpriteSequence = Sequence_LoadForSprite;
    g_GameDataSequenceHooks.prepare = Sequence_BindScripts;
    SequencePlayback_InstallHooks();
}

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

// The curve and sequence builtins and the sequence element rows of the
// layer builtins.
void RegisterBuiltins() {
    Sequence_RegisterBuiltins();
    LayerSequence_RegisterBuiltins();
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
    .installHooks = InstallHooks,
    .chunkReaders = kReaders,
    .rootProvider = SequencePlayback_MarkRoots,
    .registerBuiltins = RegisterBuiltins,
    .loadBegin = Sequences_FreeAll,
    .gameEnd = GameEnd,
    .unload = GameEnd,
};
