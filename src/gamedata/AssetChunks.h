// Chunks that the main walk reads itself and hands entry by entry to another
// subsystem: sounds, audio groups and audio data (the audio engine) and the
// filter and effect definitions (layer effects).
#pragma once

#include "gamedata/GameDataImage.h"

// Each reader checks the whole chunk before it hands anything on. Without
// the receiving service the chunk is skipped with one log line naming it.
bool SOND_Load(const GameChunk& chunk);
bool AGRP_Load(const GameChunk& chunk);
bool AUDO_Load(const GameChunk& chunk);
bool FEDS_Load(const GameChunk& chunk);
