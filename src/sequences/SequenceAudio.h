// Audio tracks of sequences: one emitter per audio keyframe data and
// evaluation path, the sound of the keyframe under the head started at the
// matching offset and stopped when the head leaves it, buses and effects of
// audio-effect child tracks. Every call goes through the audio bridge's
// guard (a warning when the library is not running, silence when audio is
// off). Main thread only.
#pragma once

#include <cstdint>

class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceTrack;

void SequenceAudio_PauseSound(int32_t sound);
void SequenceAudio_ResumeSound(int32_t sound);
void SequenceAudio_StopSound(int32_t sound);
bool SequenceAudio_EmitterExists(int32_t emitter);
void SequenceAudio_FreeEmitter(int32_t emitter);

// The first update's emitters, for every audio keyframe data of the tree.
void SequenceAudio_CreateEmitters(SequenceInstance* instance, Sequence* sequence);
// The audio step of a node (after its world transform).
void SequenceAudio_TrackStep(SequenceTrack* track, SequenceEvalNode* node, SequenceInstance* instance,
                             Sequence* sequence, float head, float previousHead, float direction, const float* world);
// Audio parameter kinds (34..45) of an audio-effect child track.
void SequenceAudio_EvaluateEffectKind(SequenceTrack* owner, SequenceTrack* param, int32_t kind, float head,
                                      float length);
// Marks the buses and effects of the tracks (a collector root provider).
void SequenceAudio_MarkRoots();
