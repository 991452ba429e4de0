// The particles example run by the test host's program as a player runs it:
// its stream, room asset and explosions run for 100 frames without a
// sanitizer report, and the controller's explosions come every 45 frames.
#include <gtest/gtest.h>

#include <string>

#include "TestProcess.h"

#if defined(VORREL_APP) && defined(VORREL_EXAMPLE_PARTICLES)

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ParticlesExample, RunsItsStreamAssetAndExplosionsCleanly) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -windowless -frames 100 -game " + VORREL_EXAMPLE_PARTICLES + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "particles: explosion"), 3) << out;  // frames 1, 46 and 91
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "Malformed"})
        EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}

}  // namespace

#endif
