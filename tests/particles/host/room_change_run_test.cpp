// Particle systems across a room change in a game run by the test host's
// program: a persistent system keeps the name of its room layer though a
// room-bound system made before it goes at the same room end.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

#if defined(VORREL_APP) && defined(VORREL_EXAMPLE_PARTICLES)

namespace {

constexpr const char* kRoomChangeGame = R"([game]
name = psroomchange

[code first_create]
push.i.e 0
conv.i.v
push.s "Effects"
conv.s.v
call.i part_system_create_layer(2)
pop.v.v global.$bound$
push.i.e 1
conv.i.v
push.s "Effects"
conv.s.v
call.i part_system_create_layer(2)
pop.v.v global.$kept$
call.i room_goto_next(0)
popz.v

[code second_create]
push.v global.$kept$
call.i part_system_get_layer(1)
call.i layer_get_name(1)
push.v global.$bound$
call.i part_system_exists(1)
push.s "bound system exists {0}, kept system on {1}"
conv.s.v
call.i show_debug_message(3)
popz.v
call.i game_end(0)
popz.v

[object obj_first]
event create = first_create

[object obj_second]
event create = second_create

[room rm_first]
layer Effects type=instances depth=0
instance obj_first 0 0

[room rm_second]
layer Main type=instances depth=0
instance obj_second 0 0
)";

TEST(ParticlesRoomChange, APersistentSystemKeepsItsNamedLayerWhenAnEarlierSystemGoes) {
    const std::string path = ::testing::TempDir() + "/vorrel_ps_room_change.win";
    vtest::WriteFile(path, vtest::BuildGame(kRoomChangeGame).bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand(std::string(VORREL_APP) + " -windowless -frames 10 -game " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("bound system exists 0, kept system on Effects\n"), std::string::npos) << out;
}

}  // namespace

#endif
