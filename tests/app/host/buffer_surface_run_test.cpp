// The test host's program on a game that copies a surface's pixels and
// depths into byte buffers and back (the null device keeps what is cleared
// and uploaded).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../graphics/BufferSurfaceGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

namespace fs = std::filesystem;

TEST(BufferSurfaceRun, SurfacePixelsAndDepthsCrossByteBuffers) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_buffer_surface";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string game = (root / "data.win").string();
    vtest::WriteFile(game, vtest::BuildGame(buffersurfacegame::GameText()).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + root.string() + " && " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("surface does not exist"), std::string::npos) << out;
    EXPECT_NE(out.find(buffersurfacegame::kExpected), std::string::npos) << out;
    fs::remove_all(root);
}

}  // namespace
