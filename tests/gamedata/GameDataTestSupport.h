// Shared set-up of the loader's tests: services that stand in for the
// interpreter (code blocks are tokens that remember their code index) or the
// real interpreter, a builtin table with the names the test games call, and
// loading a game built by the builder from its text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GameDataBuilder.h"

class CCodeBlock;

namespace gdtest {

// The code index a token block stands for (-1 for a null block).
int32_t TokenCodeIndex(const CCodeBlock* block);

// Code blocks run by the stand-in executor, in order.
extern std::vector<int32_t> g_executed;
// Code indices whose run fails.
extern std::vector<int32_t> g_failingCodes;
// Exit codes the loader asked for.
extern std::vector<int> g_exitCodes;

// Resets the error state, the output capture and the stand-in services.
// The tables of an earlier test are emptied first, with the services that
// made them.
void ResetLoaderEnvironment(std::string* output, std::string* debug);
// The same with the loader's own services: code runs in the interpreter.
// Also registers the builtin variables argument and argument0..15.
void ResetInterpreterEnvironment(std::string* output, std::string* debug);

struct LoadedGame {
    vorrel::builder::GameImage image;
    std::vector<uint8_t> bytes;  // what the loader read (and patched)
    bool header = false;
    bool loaded = false;
};

// Builds a game and runs the header pre-pass and the main walk over a copy
// of its bytes (replaced by `bytes` when given).
void LoadBytes(LoadedGame& game, std::vector<uint8_t> bytes);
LoadedGame LoadProject(const std::string& text);

// ---- chunks added to a built file ---------------------------------------------

// The body of a chunk to be appended to `file`: offsets written into it are
// absolute file offsets, so it knows where it will start.
class ChunkBody {
public:
    explicit ChunkBody(const std::vector<uint8_t>& file) : m_base(static_cast<uint32_t>(file.size()) + 8) {}
    uint32_t Here() const { return m_base + static_cast<uint32_t>(m_bytes.size()); }
    // Appends a word; returns its file offset.
    uint32_t U32(uint32_t v);
    uint32_t F32(float v);
    // Appends a NUL-terminated text (padded to 4 bytes); returns the file
    // offset of its first character.
    uint32_t Text(const char* text);
    // Overwrites the word at a file offset inside this body.
    void Set(uint32_t at, uint32_t v);
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    uint32_t m_base;
    std::vector<uint8_t> m_bytes;
};
// Appends a chunk and sets the form size again.
void AppendChunk(std::vector<uint8_t>& file, const char* tag, const ChunkBody& body);
// Renames the chunk the builder wrote with `tag` (to one the walk skips).
void RetagChunk(std::vector<uint8_t>& file, const vorrel::builder::ImageLayout& layout, const char* tag,
                const char* newTag);
void SetU32(std::vector<uint8_t>& file, uint32_t at, uint32_t v);

}  // namespace gdtest
