// The game's language table (LANG chunk): one text per entry and language.
// No other part of the runtime reads it; it is kept so that the chunk is
// accepted and its texts are addressable. The texts point into the loaded
// game file image.
#pragma once

#include <cstdint>

struct GameChunk;

struct LanguageRecord {
    const char* name = nullptr;
    const char* code = nullptr;          // the second name
    const char* const* texts = nullptr;  // one per entry, null for none
};

// Reads the chunk; false (the file refused as malformed) when a count or a
// string reference does not fit the chunk or the image.
bool LANG_Load(const GameChunk& chunk);
// Empties the table (every load starts with this).
void LANG_Reset();

int32_t Language_Count();
int32_t Language_EntryCount();
// Null for an index out of range.
const char* Language_EntryName(int32_t entry);
const LanguageRecord* Language_Get(int32_t language);
