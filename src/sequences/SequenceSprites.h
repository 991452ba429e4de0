// Sprites whose frames are a sequence (its first track a sprite-frames
// track): the frame shown at a position and the image animation of
// instances drawn with them.
#pragma once

class CInstance;
class CScriptObject;
class Sequence;
class SequenceTrack;
struct SpriteSequenceData;
struct SpriteSequenceRequest;

// The sequence's sprite-frames track (its first track), or null.
SequenceTrack* Sequence_SpriteFramesTrack(Sequence* sequence);
// The frame the track shows at time t, interpolated between keyframes; -1
// when no keyframe covers t.
float SequenceSpriteFrames_GetFrameAt(SequenceTrack* track, float t);
// The animation step of an instance whose sprite carries a sequence; false
// when it carries none (the plain animation runs then).
bool Sequence_AdvanceSprite(CInstance* instance);
// A sprite's embedded sequence as data (false for an object that is no
// sequence), and a new pinned sequence for a sprite made from a definition.
bool Sequence_DescribeSpriteSequence(CScriptObject* sequence, SpriteSequenceData* out);
CScriptObject* Sequence_MakeSpriteSequence(const SpriteSequenceRequest& request);
