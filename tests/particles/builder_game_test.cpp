// Particle systems written by the game data builder and read back by the
// engine's readers: emitter and system assets and a room element that makes
// its system when its layer starts.
#include <cstring>

#include "ParticlesTest.h"

#include "GameDataBuilder.h"
#include "gamedata/GameDataImage.h"
#include "particles/ParticleAssets.h"

namespace {

using namespace vorrel::builder;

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
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t len = 0;
        std::memcpy(&len, &file[at + 4], 4);
        if (std::memcmp(&file[at], tag, 4) == 0) {
            *body = &file[at + 8];
            *length = len;
            return true;
        }
        at += 8 + len;
    }
    return false;
}

class BuilderGameTest : public ParticlesTest {
protected:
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
    ASSERT_TRUE(PSEM_Load(body, length, file.data()));
    ASSERT_TRUE(FindChunk(file, "PSYS", &body, &length));
    ASSERT_TRUE(PSYS_Load(body, length, file.data()));

    ASSERT_EQ(ParticleEmitterAsset_TableSize(), 2);
    const CParticleEmitter* ring = ParticleEmitterAsset_Get(0);
    EXPECT_EQ(ring->name, "em_ring");
    EXPECT_EQ(ring->mode, 1);
    EXPECT_FLOAT_EQ(ring->xmin, 80);
    EXPECT_FLOAT_EQ(ring->ymax, 60);
    EXPECT_EQ(ring->shape, 1);
    const CParticleType* t = ParticleType_Get(ring->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->shape, 6);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->life_min, 10);
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255);
    EXPECT_EQ(ParticleEmitterAsset_Get(1)->interval_min, 2);
    EXPECT_FLOAT_EQ(ParticleType_Get(1)->speed_wiggle, 0.5f);

    const CParticleSystemAsset* a = ParticleSystemAsset_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "ps_two");
    EXPECT_EQ(a->xorigin, 3);
    EXPECT_EQ(a->newToOld, 1);
    EXPECT_EQ(a->emitters, (std::vector<int32_t>{0, 1}));
    const int32_t s = a->Instantiate(-1, false, nullptr, -1);
    ASSERT_NE(ParticleSystem_Get(s), nullptr);
    EXPECT_EQ(ParticleSystem_Get(s)->emitters[1]->count, 5);  // the burst emitter, listed first, comes last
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
        EXPECT_THROW(BuildGameImage(ParseProject(std::string("[game]\nname = g\n") + text, "game.txt")), BuildError)
            << text;
    }
}

}  // namespace
