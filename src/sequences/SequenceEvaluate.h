// Playback of sequence instances: parameter tracks and their sampled
// channels, parameter evaluation by kind, the evaluation-node tree that
// mirrors the track tree, the per-type steps (graphic, nested sequence,
// text, instance, particle) and the update of a sequence element.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"
#include "sequences/SequenceObject.h"

class Sequence;
class SequenceInstance;
class SequenceTrack;
struct CLayerElement;

// Parameter kinds (a track's subType; also bit numbers of a node's set flags
// and of a sequence element's changed-flags word).
enum SeqParamKind : int32_t {
    SEQ_PARAM_GAIN = 5,
    SEQ_PARAM_PITCH = 6,
    SEQ_PARAM_FALLOFF = 7,
    SEQ_PARAM_ROTATION = 8,
    SEQ_PARAM_BLEND_ADD = 9,
    SEQ_PARAM_BLEND_MULTIPLY = 10,
    SEQ_PARAM_MASK = 12,
    SEQ_PARAM_SUBJECT = 13,
    SEQ_PARAM_POSITION = 14,
    SEQ_PARAM_SCALE = 15,
    SEQ_PARAM_ORIGIN = 16,
    SEQ_PARAM_IMAGE_SPEED = 17,
    SEQ_PARAM_IMAGE_INDEX = 18,
    SEQ_PARAM_FRAME_SIZE = 20,
    SEQ_PARAM_CHARACTER_SPACING = 21,
    SEQ_PARAM_LINE_SPACING = 22,
    SEQ_PARAM_PARAGRAPH_SPACING = 23,
    SEQ_PARAM_TEXT_THICKNESS = 24,
    SEQ_PARAM_TEXT_CORE_COLOUR = 25,
    SEQ_PARAM_TEXT_GLOW_START = 26,
    SEQ_PARAM_TEXT_GLOW_END = 27,
    SEQ_PARAM_TEXT_GLOW_COLOUR = 28,
    SEQ_PARAM_TEXT_OUTLINE_DIST = 29,
    SEQ_PARAM_TEXT_OUTLINE_COLOUR = 30,
    SEQ_PARAM_TEXT_SHADOW_SOFTNESS = 31,
    SEQ_PARAM_TEXT_SHADOW_OFFSET = 32,
    SEQ_PARAM_TEXT_SHADOW_COLOUR = 33,
    SEQ_PARAM_AUDIO_BUS = 34,
};
// Bit 48 of an element's changed-flags word: a new head position.
constexpr uint64_t SEQ_CHANGED_HEAD = uint64_t{1} << 48;

// ---- parameter tracks ------------------------------------------------------------------------

// Channel c of a real, colour or audio-effect track at `time` (sequence of
// `length` frames), from the track's cached point list; false when the
// channel has no point.
bool SeqParam_SampleChannel(SequenceTrack* track, int32_t channel, float time, float length, float* out);
// One channel (real, audio effect) or the colour packed from four channels
// (colour: `out` is a uint32 word); false when disabled, without keyframes
// or when a sample fails.
bool SeqParam_EvaluateValue(SequenceTrack* track, int32_t channel, float time, float length, void* out);
// The end of a track's linked chain; the track itself when it has no link
// or the chain never ends (a cycle counts as no link).
SequenceTrack* SeqParam_LinkedEnd(SequenceTrack* track);
// True when the track has keyframes to sample (answered from its point cache
// when that is current).
bool SeqParam_HasKeyframes(SequenceTrack* track);
// The same through the end of the track's linked chain.
bool SeqParam_EvaluateLinked(SequenceTrack* track, int32_t channel, float time, float length, void* out);
// Channel c of an audio-effect track (the end of its linked chain) under the
// effect parameter's row: its default before the first point, channel 0
// never interpolated, whole numbers floored; false when nothing is reported.
bool SeqParam_SampleEffectChannel(SequenceTrack* track, int32_t channel, float time, float length, double def,
                                  bool integer, float* out);
// The area under channel 0 of a real track between two times.
bool SeqParam_IntegrateChannel(SequenceTrack* track, float from, float to, float* out);
// The cached points of a channel (for tests): {time, value} pairs; -1 for a
// channel never requested.
int32_t SeqParam_PointCount(SequenceTrack* track, int32_t channel);
bool SeqParam_Point(SequenceTrack* track, int32_t channel, int32_t i, float* time, float* value);

// ---- evaluation nodes ----------------------------------------------------------------------------

struct SequenceTextEffects {
    bool enabled = false;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1;
    bool glowEnabled = false;
    float glowStart = 0, glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1;
    bool outlineEnabled = false;
    float outlineDist = 1;
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1;
    bool dropShadowEnabled = false;
    float shadowSoftness = 0;
    float shadowOffsetX = 0, shadowOffsetY = 0;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1;
};

struct SequenceEvalValues {
    float matrix[16] = {};
    float lastHead = -1;
    uint8_t scriptSet = 0;  // 1 xorigin, 2 yorigin, 4 image speed, 8 image index
    uint64_t claims = 0;
    uint64_t set = 0;
    float posX = 0, posY = 0;
    float rotation = 0;
    float scaleX = 1, scaleY = 1;
    float colourMultiply[4] = {1, 1, 1, 1};  // r, g, b, a
    float colourAdd[4] = {0, 0, 0, 0};
    float originX = 0, originY = 0;
    float gain = 1, pitch = 1;
    float falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
    float imageIndex = 0, imageSpeed = 1;
    float imagePosFromSpeed = 0;
    SequenceTextEffects effects;
    bool hasEffects = false;  // the text-effects record was written or evaluated
    // The typed slot: what the track type shows.
    int32_t spriteIndex = -1;
    int32_t emitter = -1, sound = -1;
    int32_t instanceId = -4;
    int32_t particleSystem = -1;
    Sequence* nested = nullptr;
    int32_t nestedIndex = -1;
    float frameSizeX = 0, frameSizeY = 0;
    float characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};

class SequenceEvalNode : public SequenceBaseObject {
public:
    static SequenceEvalNode* Create();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    SequenceTrack* track = nullptr;
    SequenceEvalValues values;
    SequenceEvalNode* next = nullptr;
    SequenceEvalNode* parent = nullptr;
    SequenceEvalNode* firstChild = nullptr;

private:
    SequenceEvalNode();
};

// Makes a new node a native struct with its properties.
void SequenceEvalNode_InitProperties(SequenceEvalNode* node, CScriptObject** prototypeCache);
// An array of the nodes of a list, in order.
RValue SequenceEvalNode_ListValue(SequenceEvalNode* first);
void SequenceEvalNode_ResetClasses();

// Fills a node's parameters from the parameter child tracks of `track`.
void SequenceEvalNode_EvaluateParameters(SequenceTrack* track, float head, float length, SequenceEvalValues* values,
                                         uint32_t mask);
// Local transform of a node: -origin, scale, rotate (degrees), +position.
void EvalNode_BuildLocalMatrix(float* m, float px, float py, float sx, float sy, float rotation, float ox, float oy);
void Matrix_Identity(float* m);
// out = a followed by b (row vectors).
void Matrix_Multiply(float* out, const float* a, const float* b);

// ---- playback ----------------------------------------------------------------------------------

// A sibling list of tracks: a sequence's top-level list or a track's
// children.
struct SeqTrackList {
    explicit SeqTrackList(const std::vector<CScriptObject*>& top) : objects(top.data()), count(top.size()) {}
    explicit SeqTrackList(const std::vector<SequenceTrack*>& children)
        : tracks(children.data()), count(children.size()) {}
    // Null for an entry that is not a track.
    SequenceTrack* At(size_t i) const;
    CScriptObject* const* objects = nullptr;
    SequenceTrack* const* tracks = nullptr;
    size_t count = 0;
};

// Evaluates one sibling list of tracks into the node list at `slot`.
void SequenceInstance_EvaluateTracks(CLayerElement* element, Sequence* sequence, SequenceInstance* instance,
                                     SequenceEvalNode** slot, CScriptObject* parentObject, float* world,
                                     SequenceTrack* parentTrack, const SeqTrackList& tracks, float head,
                                     float previousHead, float direction, bool force);
// The per-frame update of one sequence element (drawOnly: the renderer's
// refresh right before drawing).
void Sequence_UpdateElement(int32_t elementId, CLayerElement* element, bool drawOnly);
// The frame's sequences phase: queues emptied, every sequence element of the
// current room updated, message events broadcast, moments run.
void Sequences_FrameUpdate();
// The element id that plays an instance in the current room (cached), or -1.
int32_t SequenceInstance_ElementId(SequenceInstance* instance);

// Particle systems made for particle tracks.
void SequenceParticles_DestroySystem(int32_t system);
