// Reading sequences from the game data: the SEQN chunk (the game's sequence
// assets) and the sequences embedded in sprite records, both made of the
// same sequence record; and the binding of sequence events and moments to
// the game's functions once the code is loaded. The readers check every
// offset, count and text against the image and refuse the load (naming the
// chunk) on anything that does not fit. Main thread only.
#pragma once

#include <cstdint>

class ChunkReader;
class CScriptObject;
class Sequence;

// Deepest nesting of tracks a record may have.
constexpr int32_t SEQ_MAX_TRACK_DEPTH = 64;

// Fills a constructed sequence from the record at an image offset; false
// (the load refused through `r`) when the record does not fit. Curves the
// record registered are taken out of the table again on a refusal.
bool Sequence_Load(Sequence* sequence, const ChunkReader& r, uint64_t record);

// The SEQN chunk reader: every slot built aside, entered and pinned only when
// the whole chunk was read.
bool Sequence_LoadAll(uint8_t* body, uint32_t length, uint8_t* imageStart);

// The sequence of a sprite record: a word, then a sequence record at
// `offset`. The sequence comes back pinned, outside the table, with its
// origin truncated for the sprite.
bool Sequence_LoadForSprite(uint64_t offset, CScriptObject** sequence, int32_t* xorigin, int32_t* yorigin);

// Binds each table sequence's event functions as its event_* members and
// each moment's function as the moment data's "event" member; the moment
// names are dropped afterwards.
bool Sequence_BindScripts();
