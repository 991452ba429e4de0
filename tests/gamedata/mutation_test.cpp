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

// The seed game with the chunks the builder does not write appended:
// sounds, audio groups and data, effect definitions, features, embedded
// images, and texture pages with their items (the builder's own empty ones
// renamed so that the walk skips them).
std::vector<uint8_t> SeedWithAddedChunks() {
    using gdtest::ChunkBody;
    vorrel::builder::GameImage image = vtest::BuildGame(kSeedGame, "seed.txt");
    std::vector<uint8_t> bytes = image.bytes;
    gdtest::RetagChunk(bytes, image.layout, "TPAG", "STAT");
    gdtest::RetagChunk(bytes, image.layout, "TXTR", "STAT");
    // An offset list of `n` entries, each filled by `entry` (which appends it).
    auto list = [&bytes](const char* tag, uint32_t n, auto entry) {
        ChunkBody b(bytes);
        b.U32(n);
        std::vector<uint32_t> slots;
        for (uint32_t i = 0; i < n; ++i) slots.push_back(b.U32(0));
        for (uint32_t i = 0; i < n; ++i) b.Set(slots[i], entry(b, i));
        gdtest::AppendChunk(bytes, tag, b);
    };
    list("SOND", 2, [](ChunkBody& b, uint32_t i) {
        const uint32_t name = b.Text("snd");
        const uint32_t file = b.Text("snd.ogg");
        const uint32_t at = b.Here();
        for (uint32_t v : {name, i == 0 ? 100u : 1u, 0u, file, 0u, 0x3F800000u, 0u, 0u, i, 0x40000000u}) b.U32(v);
        return at;
    });
    list("AGRP", 1, [](ChunkBody& b, uint32_t) {
        const uint32_t name = b.Text("group");
        const uint32_t at = b.U32(name);
        b.U32(name);
        return at;
    });
    list("AUDO", 2, [](ChunkBody& b, uint32_t i) {
        const uint32_t at = b.U32(4);
        b.U32(i);
        return at;
    });
    list("FEAT", 1, [](ChunkBody& b, uint32_t) { return b.Text("feature"); });
    list("TPAG", 2, [](ChunkBody& b, uint32_t i) {
        const uint32_t at = b.Here();
        for (int w = 0; w < 5; ++w) b.U32(0);
        b.U32(i);
        return at;
    });
    list("TXTR", 2, [](ChunkBody& b, uint32_t i) {
        const uint32_t data = b.U32(0x474E5089);
        const uint32_t at = b.Here();
        for (uint32_t v : {1u, i, 4u, 64u, 32u, 0u, i == 0 ? data : 0u}) b.U32(v);
        return at;
    });
    ChunkBody feds(bytes);
    feds.U32(0);
    feds.U32(1);
    const uint32_t slot = feds.U32(0);
    const uint32_t name = feds.Text("fx");
    const uint32_t text = feds.Text("{}");
    feds.Set(slot, feds.U32(name));
    feds.U32(text);
    gdtest::AppendChunk(bytes, "FEDS", feds);
    ChunkBody embi(bytes);
    embi.U32(1);
    embi.U32(1);
    const uint32_t pair = embi.U32(0);
    embi.U32(0);
    embi.Set(pair, embi.Text("fallbacktexture"));
    embi.Set(pair + 4, embi.U32(7));
    gdtest::AppendChunk(bytes, "EMBI", embi);
    return bytes;
}

TEST(LoaderMutations, NoMutationCrashesTheLoader) {
    gdtest::ResetLoaderEnvironment(nullptr, nullptr);
    const std::vector<uint8_t> plain =
        vtest::BuildGame(kSeedGame, "seed.txt").bytes;
    const std::vector<uint8_t> extended = SeedWithAddedChunks();
    {
        // The added chunks are well formed: mutations start from a file that loads.
        gdtest::LoadedGame g;
        gdtest::LoadBytes(g, extended);
        ASSERT_TRUE(g.loaded) << GameData_RefusalText();
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
    }
    for (const std::vector<uint8_t>& seed : {plain, extended}) {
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
    }
    gdtest::ResetLoaderEnvironment(nullptr, nullptr);
    SUCCEED();
}

}  // namespace
