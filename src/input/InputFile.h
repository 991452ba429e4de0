// Frame-by-frame input files: with "-record <file>" every frame's committed
// input state is appended to the file; with "-playback <file>" each frame
// takes its input from the next record instead of the live input. Records
// are fixed-size (kInputFileFrameSize bytes, little-endian, no header).
#pragma once

#include <cstdint>

constexpr int32_t kInputFileFrameSize = 5138;

// Opens the file the command line names (a playback request wins over a
// recording request). A file that does not open is logged once; the
// request stays, so a playback run still ignores live input.
void InputFile_Open();
void InputFile_Close();
// The command line asked for playback: live input is not committed.
bool InputFile_PlaybackMode();
// Reads the next whole record into the committed state; false at the end
// of the file, for a partial record or without a file.
bool InputFile_PlayFrame();
// Appends this frame's record (recording mode with the file open).
void InputFile_RecordFrame();

// One record from the committed state, and back.
void InputFile_EncodeFrame(uint8_t (&frame)[kInputFileFrameSize]);
void InputFile_DecodeFrame(const uint8_t (&frame)[kInputFileFrameSize]);
