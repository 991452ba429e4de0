// Keyframe data: what one channel of a keyframe holds. One class per track
// type, each with its own script class and prototype; the fields that a
// type does not use stay at their defaults. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequences/SequenceObject.h"

class SequenceKeyframeData : public SequenceBaseObject {
public:
    // Data for a keyframe track type (1-7, 13-19 but 8-12); null for any
    // other type.
    static SequenceKeyframeData* Create(int32_t trackType);
    static bool SupportedType(int32_t trackType);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    int32_t trackType = 0;
    int32_t channel = -1;
    // Indices: sprite, sound, nested sequence, object, particle system,
    // font (by type); image index for sprite frames.
    int32_t index = -1;
    int32_t emitterIndex = -1, playbackMode = 0;
    float value = 0;
    uint32_t colour = 0xFFFFFFFFu;
    int32_t curveIndex = -1;
    bool flag = false;  // bool value; text wrap
    std::string text;
    bool hasText = false;
    int32_t wrapMode = 0, alignment = 0, origin = 0;
    // Real, colour and audio-effect data: a curve that is in no table,
    // held here (the flag set, the index -1).
    class AnimationCurve* embeddedCurve = nullptr;
    bool embeddedFlag = false;
    // Message-event data: the messages.
    std::vector<std::string> messages;

private:
    explicit SequenceKeyframeData(int32_t trackType);
};

void KeyframeData_ResetClasses();
