// The script properties of tracks and the track-list properties of
// sequences and tracks: what scripts read and write as struct members.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/Properties.h"

struct RValue;
class CInstance;

// The script class of a track type: class and prototype names and the
// property table.
struct SequenceTrackClass {
    const char* className;
    const char* prototypeName;
    const NativeClassRecord* members;
    int32_t count;
    CScriptObject** prototype;
};
const SequenceTrackClass& SequenceTrack_ClassOf(int32_t type);

// The "tracks" property of a sequence.
RValue* SequenceProperties_GetSequenceTracks(CInstance* self, CInstance* other, RValue* result, int argc,
                                             RValue** args);
RValue* SequenceProperties_SetSequenceTracks(CInstance* self, CInstance* other, RValue* result, int argc,
                                             RValue** args);

void SequenceProperties_ResetClasses();
