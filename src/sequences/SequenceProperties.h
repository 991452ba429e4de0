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

// Keyframe, keyframe-data and keyframe-store properties that the classes'
// tables name.
#define SEQUENCE_PROPERTY(name) RValue* name(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args)
SEQUENCE_PROPERTY(SequenceProperties_GetChannels);
SEQUENCE_PROPERTY(SequenceProperties_SetChannels);
SEQUENCE_PROPERTY(SequenceProperties_GetColour);
SEQUENCE_PROPERTY(SequenceProperties_SetColour);
SEQUENCE_PROPERTY(SequenceProperties_GetCurve);
SEQUENCE_PROPERTY(SequenceProperties_SetCurve);
SEQUENCE_PROPERTY(SequenceProperties_SetValue);
SEQUENCE_PROPERTY(SequenceProperties_GetNestedSequence);
SEQUENCE_PROPERTY(SequenceProperties_GetEvents);
SEQUENCE_PROPERTY(SequenceProperties_SetEvents);
#undef SEQUENCE_PROPERTY
// Gives a store its "keyframes" member (an accessor whose context is the
// store).
void SequenceProperties_AddStoreMember(CScriptObject* store);

void SequenceProperties_ResetClasses();
