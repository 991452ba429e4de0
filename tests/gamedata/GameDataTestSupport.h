// Shared set-up of the loader's tests: the real interpreter, a builtin table
// with the names the test games call (t_ran among them), and loading a game
// built by the builder from its text form.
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

// The code index of a block (-1 for a null block).
int32_t BlockCodeIndex(const CCodeBlock* block);

// The names handed to the test builtin t_ran(name), in order: code of the
// test games calls it to say it ran.
extern std::vector<std::string> g_executed;
// Names whose t_ran raises an error ("stand-in failure"): that code's run fails.
extern std::vector<std::string> g_failingCodes;
// Exit codes the loader asked for.
extern std::vector<int> g_exitCodes;

// Resets the error state, the output capture and the loader's services (the
// header pre-pass registers the test builtins). The tables of an earlier test
// are emptied first. Also registers the builtin variables argument and
// argument0..15.
void ResetLoaderEnvironment(std::string* output, std::string* debug);
// The same without a builtin registrar for the header pre-pass.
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
