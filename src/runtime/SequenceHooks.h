// The hook table of the sequences: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CRoom;
class CScriptObject;
struct CLayer;
struct CLayerElement;

// ---- sequences ---------------------------------------------------------------------------------
// A sprite's embedded sequence as plain data: its playback speed, its
// broadcast messages (key, text) in store order and the frame timing of its
// sprite-frames track (key, length, image index).
struct SpriteSequenceMessage {
    double frame = 0;
    std::string message;
};
struct SpriteSequenceFrame {
    double frame = 0, duration = 0;
    int32_t imageIndex = 0;
};
struct SpriteSequenceData {
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    bool hasMessageStore = false;  // the sequence has a message-event store
    bool hasTrack = false;         // ... and a first track
    std::vector<SpriteSequenceMessage> messages;
    std::vector<SpriteSequenceFrame> frames;
};
// What a sprite's embedded sequence is made from: the sprite's playback
// speed, frame count, origin and size, and the messages and frame timing
// read from a sprite definition (an empty timing list: one frame a key).
struct SpriteSequenceRequest {
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    int32_t frameCount = 0;
    float xorigin = 0, yorigin = 0, width = 0, height = 0;
    std::vector<SpriteSequenceMessage> messages;
    std::vector<SpriteSequenceFrame> frames;
};

struct SequenceHooks {
    void (*createRoomSequences)(CRoom* room);  // default: nothing
    // Sequence instances' step events (subtype 0 Step, 1 Begin, 2 End). Default: nothing.
    void (*instancesStep)(int32_t subtype);
    void (*update)();  // the frame's sequences phase; default: nothing
    // The image animation of an instance whose sprite a sequence drives (the
    // sequence raises Animation End itself); false when the sprite has no
    // sequence. Default: false.
    bool (*advanceSprite)(CInstance* instance);
    // A sequence element of a room starts (its instance is made) and stops
    // (removed, or its room ends). Default: nothing.
    void (*elementStart)(CRoom* room, CLayer* layer, CLayerElement* element);
    void (*elementStop)(CRoom* room, CLayerElement* element);
    // The data of a sprite's embedded sequence; false when the object is no
    // sequence. Default: false.
    bool (*describeSpriteSequence)(CScriptObject* sequence, SpriteSequenceData* out);
    // A new sequence for a sprite, pinned in the collector's root set; null
    // when none can be made. Default: null.
    CScriptObject* (*makeSpriteSequence)(const SpriteSequenceRequest& request);
    // The number of slots of the sequence table. Default: 0.
    int32_t (*count)();
    // The width and height stored with a sequence (unscaled); false when the
    // slot holds none. Default: false.
    bool (*size)(int32_t sequence, float* width, float* height);
};
extern SequenceHooks g_SequenceHooks;
