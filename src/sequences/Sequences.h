// Sequences as script-visible objects and the global sequence table. The
// table holds the sequences of the game data and those scripts create;
// an asset index is a slot index. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequences/SequenceObject.h"

class SequenceKeyframeStore;

class Sequence : public SequenceBaseObject {
public:
    // A new empty sequence; null when memory runs out.
    static Sequence* Create();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    void DetachWeakRefs() override;

    // Takes the sequence out of the table (when it is there) and unpins it.
    void LeaveTable();

    int32_t index = -1;
    std::string name;
    bool asset = false;
    int32_t loopMode = 0;  // SEQUENCE_LOOP_*
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;  // 0 frames a second, 1 frames a game frame
    float length = 0;
    float xorigin = 0, yorigin = 0;
    float volume = 1;
    SequenceKeyframeStore* messageEvents = nullptr;  // type 15 keyframes
    SequenceKeyframeStore* moments = nullptr;        // type 16 keyframes
    // The track list (script objects), outermost first.
    std::vector<CScriptObject*> tracks;
    // Copied from the game data: the sequence's width and height as floats
    // (a sprite's own sequence: the sprite's size), which UI layers measure
    // sequence elements by.
    uint32_t reserved[2] = {0, 0};
    // Named entries of the data's event-name table, and event id -> function
    // index for the names the game has (bound by Sequence_BindScripts).
    int32_t namedEventCount = 0;
    std::vector<std::pair<int32_t, int32_t>> eventFunctions;

private:
    Sequence();
};

struct SequenceTable {
    int32_t count = 0;
    std::vector<Sequence*> items;
    int32_t Capacity() const { return static_cast<int32_t>(items.size()); }
    Sequence* At(int64_t i) const { return i >= 0 && i < Capacity() ? items[static_cast<size_t>(i)] : nullptr; }
};
extern SequenceTable g_SequenceTable;

// Puts a new sequence in the lowest empty slot (doubling a full table) and
// pins it; null when no slot is free.
Sequence* Sequence_CreateInTable();
bool Sequence_InTable(const Sequence* sequence);
// The first sequence in slot order with exactly this name, or null.
Sequence* Sequence_FindByName(const char* name);
// The object indices the sequence's instance tracks use, nested sequences
// included, each once in the order first met.
std::vector<int32_t> Sequence_CollectObjectIndices(const Sequence* sequence);
// Unpins every sequence and empties the table.
void Sequence_FreeAll();
void Sequence_ResetClasses();
