// Particle systems written by the game data builder and read back by the
// engine's readers: emitter and system assets and a room element that makes
// its system when its layer starts.
#include <cstring>
#include <random>

#include "ParticlesTest.h"

#include "GameDataBuilder.h"
#include "gamedata/GameDataImage.h"
#include "particles/ParticleAssets.h"

namespace {

using namespace vorrel::builder;

// The tests look assets up by position, so the order here matters: em_ring is emitter 0, em_stream
// is emitter 1 and ps_two is system 0. Changing a number here means changing the matching
// expectation below.
const char* const kGame = R"(
[game]
name = particles

[emitter em_ring]
mode = burst
number = 5
region = 100 50 40 20
region_shape = 1
shape = 6
life = 10 20
colours = 0x80FF0000 0xFF00FF00 0x000000FF
additive = true

[emitter em_stream]
number = 2
interval = 2 2 frames
speed = 1 2 0 0.5

[particle_system ps_two]
origin = 3 4
draw_order = new_to_old
emitters = em_ring em_stream

[room rm]
layer Decor type=assets depth=10
particles ps_two 5 6 rotation=45
)";

// The body and length of a chunk of a built file.
bool FindChunk(std::vector<uint8_t>& file, const char* tag, uint8_t** body, uint32_t* length) {
    // The walk skips the first eight bytes of the file, then steps over chunks made of a four-byte
    // tag, a four-byte body length and the body.
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t len = 0;
        std::memcpy(&len, &file[at + 4], 4);
        if (std::memcmp(&file[at], tag, 4) == 0) {
            *body = &file[at + 8];
            *length = len;
            // The body pointer aims into the vector's own storage, so writing through it edits the
            // file, and it holds only while the vector is neither resized nor destroyed.
            return true;
        }
        at += 8 + len;
    }
    return false;
}

class BuilderGameTest : public ParticlesTest {
protected:
    // The image bytes live in a vector local to the test body, which is gone by now, so the
    // registered pointer is cleared before anything later can read through it.
    void TearDown() override {
        ParticlesTest::TearDown();
        GameImage_Set(nullptr, 0);
    }
};

TEST_F(BuilderGameTest, AssetsRoundTripThroughTheReaders) {
    std::vector<uint8_t> file = BuildGameImage(ParseProject(kGame, "game.txt")).bytes;
    GameImage_Set(file.data(), file.size());
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(FindChunk(file, "PSEM", &body, &length));
    // Emitters are loaded before the systems, which refer to them by index.
    ASSERT_TRUE(PSEM_Load(body, length, file.data()));
    ASSERT_TRUE(FindChunk(file, "PSYS", &body, &length));
    ASSERT_TRUE(PSYS_Load(body, length, file.data()));

    ASSERT_EQ(ParticleEmitterAsset_TableSize(), 2);
    const CParticleEmitter* ring = ParticleEmitterAsset_Get(0);
    EXPECT_EQ(ring->name, "em_ring");
    EXPECT_EQ(ring->mode, 1);
    // The region is written as centre and size: 100 - 40 / 2 = 80 for the left edge and 50 + 20 /
    // 2 = 60 for the bottom.
    EXPECT_FLOAT_EQ(ring->xmin, 80);
    EXPECT_FLOAT_EQ(ring->ymax, 60);
    EXPECT_EQ(ring->shape, 1);
    const CParticleType* t = ParticleType_Get(ring->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->shape, 6);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->life_min, 10);
    // The top byte of 0x80FF0000 is the alpha, 0x80 = 128, scaled from 0..255 to 0..1.
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255);
    EXPECT_EQ(ParticleEmitterAsset_Get(1)->interval_min, 2);
    EXPECT_FLOAT_EQ(ParticleType_Get(1)->speed_wiggle, 0.5f);

    const CParticleSystemAsset* a = ParticleSystemAsset_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "ps_two");
    EXPECT_EQ(a->xorigin, 3);
    EXPECT_EQ(a->newToOld, 1);
    EXPECT_EQ(a->emitters, (std::vector<int32_t>{0, 1}));
    // No update runs between this call and the count below, so the five burst particles must be
    // made by Instantiate itself.
    const int32_t s = a->Instantiate(-1, false, nullptr, -1);
    ASSERT_NE(ParticleSystem_Get(s), nullptr);
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[1]->count, 5);  // the burst emitter, listed first, comes last
}

// Seeded byte and word changes in the particle chunks of a built game: the
// readers either read the chunk or refuse it, and what they read can be
// instantiated, updated and dropped (the sanitizers watch every read).
TEST_F(BuilderGameTest, MutatedChunksAreReadOrRefusedNeverOverrun) {
    const std::vector<uint8_t> original = BuildGameImage(ParseProject(kGame, "game.txt")).bytes;
    // The fixed seed gives the same changes on each run, so a failing round can be repeated.
    std::mt19937 random(43);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> file = original;
        const char* tag = round % 2 ? "PSYS" : "PSEM";
        uint8_t* body = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(FindChunk(file, tag, &body, &length));
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Changes land only inside the body, so chunk tags and lengths stay as built and
            // FindChunk still finds both chunks afterwards.
            const uint32_t at = random() % length;
            if (random() % 2 && at + 4 <= length) {
                // Values likely to upset counts and offsets: zero, all bits set, the largest
                // signed value, the offset just past the file, and one where a four-byte read
                // would cross the end.
                const uint32_t words[] = {0,
                                          0xFFFFFFFFu,
                                          0x7FFFFFFFu,
                                          static_cast<uint32_t>(file.size()),
                                          static_cast<uint32_t>(file.size() - 2),
                                          static_cast<uint32_t>(random())};
                const uint32_t w = words[random() % 6];
                // Rounding down keeps the word aligned relative to the body and still inside it:
                // at = 7 writes bytes 4 to 7.
                std::memcpy(body + (at & ~3u), &w, 4);
            } else {
                body[at] = static_cast<uint8_t>(random());
            }
        }
        // State from the previous round goes first; a leftover refusal text could otherwise
        // satisfy the check below.
        Particles_FreeAll();
        GameData_ClearRefusal();
        GameImage_Set(file.data(), file.size());
        uint8_t* psem = nullptr;
        uint8_t* psys = nullptr;
        uint32_t psemLength = 0, psysLength = 0;
        FindChunk(file, "PSEM", &psem, &psemLength);
        FindChunk(file, "PSYS", &psys, &psysLength);
        // When the emitter chunk is refused, the system chunk is not loaded at all.
        const bool read = PSEM_Load(psem, psemLength, file.data()) && PSYS_Load(psys, psysLength, file.data());
        if (!read) {
            ++refused;
            EXPECT_NE(std::string(GameData_RefusalText()).find("Malformed game data"), std::string::npos);
            continue;
        }
        for (int32_t a = 0; a < ParticleSystemAsset_TableSize(); ++a) {
            if (const CParticleSystemAsset* asset = ParticleSystemAsset_Get(a)) {
                const int32_t system = asset->Instantiate(-1, false, nullptr, -1);
                for (int step = 0; step < 3; ++step) ParticleSystem_Update(system);
            }
        }
    }
    // Without at least one refusal the changes would have been too mild to exercise the refusing
    // path.
    EXPECT_GT(refused, 0);
    GameData_ClearRefusal();
}

TEST(ParticleDescriptions, MistakesAreReported) {
    const char* const cases[] = {
        "[emitter e]\nmode = sideways\n",
        "[emitter e]\nregion = 1 2 3\n",
        "[emitter e]\ndelay = 1 2 weeks\n",
        "[particle_system p]\nemitters = nobody\n[room r]\n",
        "[room r]\nparticles p 0 0\n",
        "[particle_system p]\n[room r]\nlayer L type=assets\nparticles p 0 0 id=5\n",
    };
    for (const char* text : cases) {
        // Parsing and building sit in one expression, so a BuildError from either stage counts.
        EXPECT_THROW(BuildGameImage(ParseProject(std::string("[game]\nname = g\n") + text, "game.txt")), BuildError)
            << text;
    }
}

}  // namespace
