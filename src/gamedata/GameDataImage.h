// The game data image: the whole game data file in one block, read in place.
// Every offset, count, string reference and reference chain that a reader
// follows is checked against the image first; a reader that finds one that
// does not fit refuses the file through GameData_Refuse, which names the
// chunk and the offset, and never reads outside the block.
#pragma once

#include <cstdint>
#include <cstring>

#define GAMEDATA_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// The image as the loader keeps it until shutdown.
struct GameDataImage {
    uint8_t* start = nullptr;
    uint64_t size = 0;
    uint8_t* end = nullptr;  // start + size
};
extern GameDataImage g_GameImage;
// Counts the images made current, so that work done once per image (patching
// in place) can tell a new image from a walk over the same one.
extern uint32_t g_GameImageGeneration;

// Makes a block the current image (the loader does not own it).
void GameImage_Set(uint8_t* start, uint64_t size);
// True when [offset, offset + length) lies inside the image.
inline bool GameImage_Contains(uint64_t offset, uint64_t length) {
    return g_GameImage.start && offset <= g_GameImage.size && length <= g_GameImage.size - offset;
}
// True when a text pointer lies inside the image (such texts are never freed).
inline bool GameImage_OwnsText(const char* text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    return text && g_GameImage.start && p >= g_GameImage.start && p < g_GameImage.end;
}

// Little-endian reads at image offsets; the caller has checked the range.
inline uint32_t GameImage_U32(uint64_t offset) {
    uint32_t v;
    std::memcpy(&v, g_GameImage.start + offset, 4);
    return v;
}
inline int32_t GameImage_I32(uint64_t offset) { return static_cast<int32_t>(GameImage_U32(offset)); }
inline uint16_t GameImage_U16(uint64_t offset) {
    uint16_t v;
    std::memcpy(&v, g_GameImage.start + offset, 2);
    return v;
}
inline float GameImage_F32(uint64_t offset) {
    float v;
    std::memcpy(&v, g_GameImage.start + offset, 4);
    return v;
}
inline void GameImage_SetU32(uint64_t offset, uint32_t v) { std::memcpy(g_GameImage.start + offset, &v, 4); }

// Bounds-checked reads of a file image at any address (a room entry's
// records, layer records): every read outside [start, start + length) gives 0
// or null.
struct GameImageView {
    const uint8_t* start;
    uint64_t length;

    bool Has(uint64_t offset, uint64_t size) const { return offset <= length && size <= length - offset; }
    uint32_t U32(uint64_t offset) const {
        uint32_t v = 0;
        if (Has(offset, 4)) std::memcpy(&v, start + offset, 4);
        return v;
    }
    int32_t I32(uint64_t offset) const { return static_cast<int32_t>(U32(offset)); }
    float F32(uint64_t offset) const {
        float v = 0;
        if (Has(offset, 4)) std::memcpy(&v, start + offset, 4);
        return v;
    }
    // A NUL-terminated text inside the image, or null.
    const char* Text(uint32_t offset) const {
        if (offset == 0 || offset >= length) return nullptr;
        const void* end = std::memchr(start + offset, 0, static_cast<size_t>(length - offset));
        return end ? reinterpret_cast<const char*>(start + offset) : nullptr;
    }
    // A list (u32 count, count u32 values); an offset of 0 or a list that
    // does not fit reads as empty.
    uint32_t ListCount(uint32_t offset) const {
        if (offset == 0 || !Has(offset, 4)) return 0;
        const uint32_t count = U32(offset);
        if (!Has(uint64_t(offset) + 4, uint64_t(count) * 4)) return 0;
        return count;
    }
    uint32_t ListValue(uint32_t offset, uint32_t i) const { return U32(uint64_t(offset) + 4 + uint64_t(i) * 4); }
};

// Chunk tags: the four characters in file order read as a little-endian word.
constexpr uint32_t ChunkTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}
// The four characters of a tag as text ("\x01" and other bytes shown as '?').
struct ChunkTagText {
    char text[5];
};
ChunkTagText ChunkTag_Text(uint32_t tag);

struct ChunkHeader {
    uint32_t tag;
    uint32_t length;
};

// One chunk of the image: its tag, where its body starts and its length.
struct GameChunk {
    uint32_t tag = 0;
    uint64_t body = 0;
    uint32_t length = 0;
    ChunkTagText name{};
};

// ---- refusal ---------------------------------------------------------------------

// Refuses the loaded file: formats "Malformed game data: chunk %s, offset %llu: <reason>"
// (the first refusal of a pass is kept), prints it on the debug-output
// channel and marks the pass as failed. Returns false for use in returns.
bool GameData_Refuse(const char* chunk, uint64_t offset, const char* fmt, ...) GAMEDATA_PRINTF(3, 4);
bool GameData_Refused();
// The first refusal's text ("" when none).
const char* GameData_RefusalText();
// Forgets any refusal (start of a load pass).
void GameData_ClearRefusal();

// ---- checked reading inside one chunk -------------------------------------------

// Reads of one chunk's body. Positions are image offsets; In* checks keep a
// read inside the chunk, Image* checks inside the image. Every failed check
// refuses the file and returns false.
class ChunkReader {
public:
    explicit ChunkReader(const GameChunk& chunk) : m_chunk(chunk) {}

    const GameChunk& Chunk() const { return m_chunk; }
    const char* Name() const { return m_chunk.name.text; }
    uint64_t Body() const { return m_chunk.body; }
    uint64_t End() const { return m_chunk.body + m_chunk.length; }

    bool InChunk(uint64_t offset, uint64_t length, const char* what) const;
    bool InImage(uint64_t offset, uint64_t length, const char* what) const;

    // An offset list at `at` inside the chunk: its count, and the image offset
    // of its first entry offset. The whole offset array must lie in the chunk.
    bool OffsetList(uint64_t at, uint32_t* count, uint64_t* array, const char* what) const;
    // Entry `i` of an offset list: 0 for an absent entry, else an offset at
    // which `minSize` bytes lie inside the image.
    bool ListEntry(uint64_t array, uint32_t i, uint64_t minSize, uint32_t* entry, const char* what) const;
    // Every entry of an offset list checked as ListEntry does; `required`
    // refuses an absent one too.
    bool CheckEntries(uint64_t array, uint32_t count, uint64_t minSize, const char* what, bool required) const;

    // A string reference read from `where`: null for 0, else a NUL-terminated
    // text that ends inside the image.
    bool String(uint32_t ref, uint64_t where, const char** text, const char* what) const;
    // The same for the string reference stored at `where`.
    bool StringAt(uint64_t where, const char** text, const char* what) const {
        return String(GameImage_U32(where), where, text, what);
    }

    // Refuses with this chunk's name.
    bool Fail(uint64_t offset, const char* fmt, ...) const GAMEDATA_PRINTF(3, 4);

private:
    const GameChunk& m_chunk;
};

// The chunk whose body a registry reader was given (the body lies in the
// image that is set).
GameChunk GameChunk_Of(const char (&tag)[5], const uint8_t* body, uint32_t length);

// Text of a string reference when it is valid, else null (no refusal).
const char* GameImage_TextAt(uint32_t ref);

// ---- log channels -----------------------------------------------------------------

enum class LogChannel { Output, Debug, Silent };
void GameData_Log(LogChannel channel, const char* fmt, ...) GAMEDATA_PRINTF(2, 3);
