/*
 * Keeps the one current game data block and lets readers follow offsets in it without leaving it.
 * GameImage_Set publishes the block, GameChunk_Of turns a body pointer into an image offset, and a
 * ChunkReader over that chunk tests ranges before the caller reads. A failed test goes through
 * Fail to GameData_Refuse, which keeps the first reason in file-wide state, prints each one and
 * returns false for the reader to pass up. The block must be set before a chunk is described, and
 * an earlier refusal stands until GameData_ClearRefusal runs.
 */
#include "gamedata/GameDataImage.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "vm/VMOutput.h"

GameDataImage g_GameImage;
uint32_t g_GameImageGeneration = 0;

namespace {
std::string g_refusal;
bool g_refused = false;

GAMEDATA_PRINTF(1, 0) std::string FormatV(const char* fmt, va_list ap) {
    char buffer[1024];
    // Text beyond 1023 characters is cut, but the result is still terminated.
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    return buffer;
}
}  // namespace

// A null start forces size 0, so later range checks fail instead of using a stale length. The
// generation rises on every call, even when the same block is set again.
void GameImage_Set(uint8_t* start, uint64_t size) {
    g_GameImage.start = start;
    g_GameImage.size = start ? size : 0;
    g_GameImage.end = start ? start + size : nullptr;
    ++g_GameImageGeneration;
}

ChunkTagText ChunkTag_Text(uint32_t tag) {
    ChunkTagText t{};
    // The lowest byte comes first, matching file order: 0x384E4547 gives 47 45 4E 38, which is
    // "GEN8".
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        t.text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    t.text[4] = 0;
    return t;
}

bool GameData_Refuse(const char* chunk, uint64_t offset, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string reason = FormatV(fmt, ap);
    va_end(ap);
    char line[1200];
    std::snprintf(line, sizeof line, "Malformed game data: chunk %s, offset %llu: %s", chunk ? chunk : "FORM",
                  static_cast<unsigned long long>(offset), reason.c_str());
    // Later refusals are still printed, but the stored text stays with the first, which is usually
    // nearest the cause.
    if (!g_refused) {
        g_refused = true;
        g_refusal = line;
    }
    VMOutput_Debug((std::string(line) + "\n").c_str());
    return false;
}

bool GameData_Refused() { return g_refused; }
const char* GameData_RefusalText() { return g_refusal.c_str(); }
void GameData_ClearRefusal() {
    g_refused = false;
    g_refusal.clear();
}

bool ChunkReader::Fail(uint64_t offset, const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    const std::string reason = FormatV(fmt, ap);
    va_end(ap);
    // The finished reason goes through "%s" so that a percent sign in it is not read as a format
    // again.
    return GameData_Refuse(Name(), offset, "%s", reason.c_str());
}

bool ChunkReader::InChunk(uint64_t offset, uint64_t length, const char* what) const {
    // Subtracting after offset <= End() is known avoids the wrap that offset + length could have
    // with huge values.
    if (offset >= Body() && offset <= End() && length <= End() - offset) return true;
    return Fail(offset, "%s (%llu bytes) lies outside the chunk body [%llu, %llu)", what,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(Body()),
                static_cast<unsigned long long>(End()));
}

bool ChunkReader::InImage(uint64_t offset, uint64_t length, const char* what) const {
    if (GameImage_Contains(offset, length)) return true;
    return Fail(offset, "%s (%llu bytes) lies outside the file (%llu bytes)", what,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(g_GameImage.size));
}

bool ChunkReader::OffsetList(uint64_t at, uint32_t* count, uint64_t* array, const char* what) const {
    *count = 0;
    *array = at + 4;
    if (!InChunk(at, 4, what)) return false;
    const uint32_t n = GameImage_U32(at);
    // The count is widened before multiplying: 0x40000000 entries would come to 0 bytes in 32 bits
    // and pass. *count stays 0 unless the whole array fits.
    if (!InChunk(at + 4, uint64_t{n} * 4, "offset array")) return false;
    *count = n;
    return true;
}

// The slot itself is read unchecked, so array and i must come from a list that OffsetList
// accepted.
bool ChunkReader::ListEntry(uint64_t array, uint32_t i, uint64_t minSize, uint32_t* entry, const char* what) const {
    const uint64_t at = array + uint64_t{i} * 4;
    *entry = GameImage_U32(at);
    if (*entry == 0) return true;
    if (GameImage_Contains(*entry, minSize)) return true;
    const uint32_t bad = *entry;
    *entry = 0;
    return Fail(at, "%s %u at offset %u (%llu bytes) lies outside the file (%llu bytes)", what, i, bad,
                static_cast<unsigned long long>(minSize), static_cast<unsigned long long>(g_GameImage.size));
}

bool ChunkReader::CheckEntries(uint64_t array, uint32_t count, uint64_t minSize, const char* what,
                               bool required) const {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        if (!ListEntry(array, i, minSize, &entry, what)) return false;
        if (entry == 0 && required) return Fail(array + uint64_t{i} * 4, "%s %u is absent", what, i);
    }
    return true;
}

GameChunk GameChunk_Of(const char (&tag)[5], const uint8_t* body, uint32_t length) {
    GameChunk chunk;
    chunk.tag = ChunkTag(tag);
    // The body must lie in the current image, as the subtraction is meaningless for any other
    // block.
    chunk.body = static_cast<uint64_t>(body - g_GameImage.start);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    return chunk;
}

const char* GameImage_TextAt(uint32_t ref) {
    if (ref == 0 || !g_GameImage.start || ref >= g_GameImage.size) return nullptr;
    // The search stops at the end of the image, so a text with no terminator yields null.
    const void* nul = std::memchr(g_GameImage.start + ref, 0, g_GameImage.size - ref);
    return nul ? reinterpret_cast<const char*>(g_GameImage.start + ref) : nullptr;
}

bool ChunkReader::String(uint32_t ref, uint64_t where, const char** text, const char* what) const {
    *text = nullptr;
    if (ref == 0) return true;
    *text = GameImage_TextAt(ref);
    if (*text) return true;
    return Fail(where, "%s reference %u does not name a text inside the file", what, ref);
}

void GameData_Log(LogChannel channel, const char* fmt, ...) {
    if (channel == LogChannel::Silent) return;
    va_list ap;
    va_start(ap, fmt);
    const std::string text = FormatV(fmt, ap);
    va_end(ap);
    if (channel == LogChannel::Output) {
        VMOutput_Main(text.c_str());
    } else {
        VMOutput_Debug(text.c_str());
    }
}
