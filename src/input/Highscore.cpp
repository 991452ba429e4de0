/*
 * Keeps the ranked table in memory and turns it into a little-endian byte image and back. Adding a
 * score loads the file first, then marks the table dirty; saving encodes it only when that mark is
 * set. Loading decodes over the places already there, so with a missing or rejected file they stay
 * as they were.
 */
#include "input/Highscore.h"

#include <cstring>

#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "text/TextDraw.h"

HighscoreTable g_Highscores;

namespace {

constexpr uint32_t kMagic = 0x43534948;  // "HISC"
constexpr int32_t kLongestName = 256;
constexpr uint8_t kPad = 0xF0;
const char* const kNobody = "<nobody>";
const char* const kFileName = "hiscore.dat";

void Put(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Get(const uint8_t* bytes, uint32_t size, uint32_t* at, int32_t* v) {
    // The size test comes first because size - 4 is unsigned and would wrap for a shorter buffer.
    if (size < 4 || *at > size - 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[*at + i]) << (8 * i);
    *at += 4;
    *v = static_cast<int32_t>(u);
    return true;
}

}  // namespace

void Highscore_Clear() {
    for (HighscoreEntry& e : g_Highscores.places) e = HighscoreEntry{kNobody, 0};
}

std::vector<uint8_t> Highscore_Encode(const HighscoreTable& table) {
    std::vector<uint8_t> out;
    Put(out, kMagic);
    // Holds the place of the total size, which is known only at the end.
    Put(out, 0);
    for (const HighscoreEntry& e : table.places) {
        const uint32_t n = static_cast<uint32_t>(e.name.size());
        Put(out, n);
        if (n == 0) {
            Put(out, 0);  // an entry without a name keeps no score
            continue;
        }
        out.insert(out.end(), e.name.begin(), e.name.end());
        // Pads the name to a multiple of four: 5 bytes get 3 more, 8 get none. The stored length
        // leaves the padding out.
        out.insert(out.end(), ((n + 3) & ~3u) - n, kPad);
        Put(out, static_cast<uint32_t>(e.score));
    }
    const uint32_t total = static_cast<uint32_t>(out.size());
    // The total counts the 8 header bytes too: ten "<nobody>" entries take 16 bytes each, so 168.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

bool Highscore_Decode(const uint8_t* bytes, uint32_t size, HighscoreTable* table) {
    uint32_t at = 0;
    int32_t magic = 0, total = 0;
    if (!bytes || !Get(bytes, size, &at, &magic) || static_cast<uint32_t>(magic) != kMagic) return false;
    // A file cut short stops here, since its stored total exceeds the bytes at hand.
    if (!Get(bytes, size, &at, &total) || static_cast<int64_t>(total) > static_cast<int64_t>(size)) return false;
    for (HighscoreEntry& e : table->places) {
        int32_t n = 0;
        if (!Get(bytes, size, &at, &n)) break;
        e.name.clear();
        // A length outside 0..256, or a name past the end, ends the reading.
        if (n < 0 || n > kLongestName) break;
        const uint32_t padded = (static_cast<uint32_t>(n) + 3u) & ~3u;
        // Every read so far has kept at within size, so the subtraction cannot wrap.
        if (padded > size - at) break;
        e.name.assign(reinterpret_cast<const char*>(bytes + at), static_cast<size_t>(n));
        at += padded;
        int32_t score = 0;
        if (!Get(bytes, size, &at, &score)) break;
        e.score = score;
    }
    // Also reached when the loop broke off early: entries already read stay, and later places keep
    // their old contents.
    return true;
}

void Highscore_Load() {
    std::string path;
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    if (File_MapToSaveArea(&path, kFileName) >= 0 && !path.empty()) bytes = File_ReadAll(path.c_str(), &size);
    Highscore_Decode(bytes, size, &g_Highscores);
    if (bytes) MEM_FREE(bytes);
    // Set even when nothing could be read, so a missing file is not looked for at each use.
    g_Highscores.loaded = true;
    g_Highscores.dirty = false;
}

void Highscore_EnsureLoaded() {
    if (!g_Highscores.loaded) Highscore_Load();
}

void Highscore_Save() {
    if (!g_Highscores.dirty) return;
    const std::vector<uint8_t> bytes = Highscore_Encode(g_Highscores);
    // Written whole or not at all: the old file stays when the write fails.
    File_WriteAll(kFileName, bytes.data(), bytes.size());
    g_Highscores.dirty = false;
}

void Highscore_Add(const char* name, int32_t score) {
    Highscore_EnsureLoaded();
    HighscoreEntry* places = g_Highscores.places;
    // Equal scores are passed over, so the earlier entry ranks higher: adding 30 to 50, 30, 10
    // gives index 2.
    int32_t i = 0;
    while (i < kHighscorePlaces && places[i].score >= score) ++i;
    if (i == kHighscorePlaces) return;
    // Runs from the bottom up so that each place is copied before it is overwritten; the last
    // entry drops out.
    for (int32_t j = kHighscorePlaces - 1; j > i; --j) places[j] = places[j - 1];
    places[i] = HighscoreEntry{name ? name : "", score};
    g_Highscores.dirty = true;
}

// Default separation and width: one line as the text has it.
HighscoreTextSeam g_HighscoreText = {
    .draw = [](float x, float y, const char* text) { Text_Draw(x, y, text, -1, -1); },
    .measureWidth = [](const char* text) { return float(Text_MeasureWidth(text, -1, 0.0f)); },
};
