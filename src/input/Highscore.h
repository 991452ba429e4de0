// The high-score table: ten places of a name and a score, best first, kept
// between runs in "hiscore.dat" in the save area. Read when first needed,
// written back at shutdown when it changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kHighscorePlaces = 10;

struct HighscoreEntry {
    std::string name;
    int32_t score = 0;
};

struct HighscoreTable {
    HighscoreEntry places[kHighscorePlaces];
    bool loaded = false;  // read from the file, or cleared by a script
    bool dirty = false;   // changed since the last load or save
};
extern HighscoreTable g_Highscores;

// Every place "<nobody>" with score 0 (start-up, highscore_clear).
void Highscore_Clear();
// Replaces the table from the file when it is valid; a name length outside
// 0..256 or an entry past the end stops the reading.
void Highscore_Load();
// Loads the table at its first use.
void Highscore_EnsureLoaded();
// Writes the table when it changed; a failed write keeps the old file.
void Highscore_Save();
// The first place with a lower score takes the entry; the rest move down.
void Highscore_Add(const char* name, int32_t score);

// The file's bytes for a table, and a table from bytes (false: not valid,
// nothing changed).
std::vector<uint8_t> Highscore_Encode(const HighscoreTable& table);
bool Highscore_Decode(const uint8_t* bytes, uint32_t size, HighscoreTable* table);

// How draw_highscore writes text: at (x, y) in the current font, colour and
// alignment, and the width a text takes. The engine's text drawing
// (Text_Draw, Text_MeasureWidth) by default; tests put recorders here.
struct HighscoreTextSeam {
    void (*draw)(float x, float y, const char* text);
    float (*measureWidth)(const char* text);
};
extern HighscoreTextSeam g_HighscoreText;
