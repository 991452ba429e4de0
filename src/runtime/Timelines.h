// Timelines: moments (a time in steps and the code to run) that an
// instance's timeline position passes. The TMLN chunk, the timeline table
// and its names, the per-frame stepping, the running of one moment and the
// timeline_* builtins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
struct CCodeBlock;

// A moment's code word: 0 no code; a pointer to the moment's event record;
// or a script word with bit 0 set: (function id * 2) + 1.
using MomentCode = uint64_t;

class CTimeline {
public:
    virtual ~CTimeline();
    // Releases every code word and empties the moments.
    void Clear();
    // Releases one code word (an event record with its code block).
    static void ReleaseCode(MomentCode code);

    // Parallel arrays: moment i is (times[i], code[i]); times strictly ascending.
    std::vector<MomentCode> code;
    std::vector<int32_t> times;
};

// The timeline table: a slot may be empty; names are parallel to it.
struct TimelineTable {
    std::vector<CTimeline*> slots;
    std::vector<const char*> names;
    std::vector<bool> ownedNames;

    int32_t Count() const { return static_cast<int32_t>(slots.size()); }
    CTimeline* At(int32_t i) const { return i >= 0 && i < Count() ? slots[size_t(i)] : nullptr; }
};
extern TimelineTable g_Timelines;

// Reader of the TMLN chunk (offsets absolute in the image); refuses a chunk
// whose counts, offsets or moment lists leave the file.
bool TMLN_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
// Deletes every timeline and name (reset step, game end).
void Timeline_FreeAll();
// The frame's timeline phase: advances every running timeline of the room
// and runs the moments passed.
void Timeline_StepAll();
// Runs moment momentIndex of a timeline for an instance, looked up afresh.
void Timeline_ExecuteMoment(CInstance* instance, CInstance* other, int32_t timelineIndex, int32_t momentIndex);

void Timeline_RegisterBuiltins();

// The code block a moment runs (its event's code, or the script's for a
// script word); null for a moment without code or an unknown script.
const CCodeBlock* Timeline_MomentCodeBlock(MomentCode code);

// The timeline names the interpreter's error reports read.
void Timeline_Install();
