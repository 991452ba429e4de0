// The input recorder of debug_input_record / debug_input_save /
// debug_input_playback: selected devices recorded frame by frame into a
// buffer whose header also holds the random generator, saved compressed,
// and played back into the committed input state. The end of a playback
// posts a system event ("debug_input_playback_stopped").
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kInputRecordingVersion = 20833;
// What a recording holds (flags of debug_input_record).
constexpr int32_t kRecordMouse0 = 1;
constexpr int32_t kRecordAllMice = 2;
constexpr int32_t kRecordKeyboard = 4;

struct InputRecorder {
    std::string name;  // written into a recording's header; read from a playback
    int32_t reserved = 0;
    int32_t recordBuffer = -1, playBuffer = -1;
    uint32_t recordGeneration = 0, playGeneration = 0;  // the slots' buffers as made
    int32_t frameCount = 0;
    int32_t frameCountPosition = 0;
    int32_t playEnd = 0;
    int32_t flags = 0;
    int32_t framesDone = 0;
    int32_t stringLengthSeen = 0;
    bool playing = false, recording = false;
};
extern InputRecorder g_InputRecorder;

void InputRecord_Start(int32_t flags);
void InputRecord_Frame();
// Ends the recording and writes it compressed to a file in the save area.
void InputRecord_Save(const char* name);
// Loads a recording; true only when the whole header was read (the
// random generator then holds the recording's state).
bool InputPlayback_Load(const char* name);
// Load, then start playing unless a playback or a recording runs.
void InputPlayback_Start(const char* name);
void InputPlayback_Frame();
// Frees the recorder's buffers and forgets everything (game end, tests).
void InputRecorder_Reset();
