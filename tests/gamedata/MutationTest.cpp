// A few hundred deterministic mutations of a valid game run through the
// whole load sequence: each may be refused, none may crash, read outside the
// file or hang (the sanitizers of the test build watch every read).

#include <gtest/gtest.h>

#include <random>

#include "GameDataTestSupport.h"
#include "fuzz/FuzzLoad.h"

namespace {

constexpr const char* kSeedGame = R"([game]
name = seed
display_name = Seed
[code c_create]
push.i.e 5
pop.v.i self.$hp$
push.v self.$hp$
call.i show_debug_message(1)
popz.v
[code c_step]
push.s "tick"
conv.s.v
call.i show_debug_message(1)
popz.v
[code c_init]
push.i.e 3
pop.v.i global.$lives$
[script scr_a]
code = c_step
[global_init]
code = c_init
[object base]
event create = c_create
event collision child = c_step
event alarm 2 = none
[object child]
parent = base
event step = c_step
physics = true
point = 1 2
[room rm]
instance child 1 2
)";

TEST(LoaderMutations, NoMutationCrashesTheLoader) {
    gdtest::ResetLoaderEnvironment(nullptr, nullptr);
    const std::vector<uint8_t> seed =
        vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(kSeedGame, "seed.txt")).bytes;
    gdfuzz::LoadArbitrary(seed.data(), seed.size());

    std::mt19937 rng(20261217);
    const uint32_t boundaries[] = {0u, 1u, 4u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u};
    for (int iteration = 0; iteration < 400; ++iteration) {
        std::vector<uint8_t> bytes = seed;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 5) {
                case 0:
                    bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    bytes[at] = static_cast<uint8_t>(rng());
                    break;
                case 2: {
                    // A word set to a boundary value or to another offset of the file.
                    const size_t w = at & ~size_t{3};
                    uint32_t v = (rng() % 2) ? boundaries[rng() % std::size(boundaries)]
                                             : static_cast<uint32_t>(rng() % (bytes.size() + 64));
                    for (int k = 0; k < 4 && w + size_t(k) < bytes.size(); ++k)
                        bytes[w + size_t(k)] = static_cast<uint8_t>(v >> (8 * k));
                    break;
                }
                case 3:
                    bytes.resize(at);
                    break;
                default: {
                    // Keep the form size consistent so that the walk gets past it.
                    const uint32_t form = static_cast<uint32_t>(bytes.size() >= 8 ? bytes.size() - 8 : 0);
                    for (int k = 0; k < 4 && 4 + size_t(k) < bytes.size(); ++k)
                        bytes[4 + size_t(k)] = static_cast<uint8_t>(form >> (8 * k));
                    break;
                }
            }
        }
        gdfuzz::LoadArbitrary(bytes.data(), bytes.size());
    }
    gdtest::ResetLoaderEnvironment(nullptr, nullptr);
    SUCCEED();
}

}  // namespace
