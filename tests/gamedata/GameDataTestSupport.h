// Shared set-up of the loader's tests: services that stand in for the
// interpreter (code blocks are tokens that remember their code index) or the
// real interpreter, a builtin table with the names the test games call, and
// loading a game built by the builder from its text form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChunkBody.h"
#include "GameDataBuilder.h"
#include "TestGames.h"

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

// Hand-made chunks (tests/support).
using vtest::AppendChunk;
using vtest::ChunkBody;
using vtest::RetagChunk;
using vtest::SetU32;

// A test with the loader's environment set up before it and emptied after
// it, the output and debug output captured.
class LoaderFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetLoaderEnvironment(&output, &debug); }
    void TearDown() override { ResetLoaderEnvironment(nullptr, nullptr); }
    std::string output;
    std::string debug;
};

}  // namespace gdtest
