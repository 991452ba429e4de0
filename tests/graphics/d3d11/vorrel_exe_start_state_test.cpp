// A game's start in Vorrel.exe under Wine: its @@DrawColour option is the
// colour the first Draw event draws with, and a call_later made in the
// first Create event counts its time from the game's start, not from the
// program's (the window and device come up before the game starts).
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

const char kGame[] = R"(
[game]
name = start_state_probe
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
constant @@DrawColour = 0x0000FF

[script scr_fired]
code = probe_fired

[code probe_fired]
call.i get_timer(0)
push.v global.$t0$
sub.v.v
push.s "fired {0}"
conv.s.v
call.i show_debug_message(2)
popz.v

[code probe_create]
call.i draw_get_colour(0)
push.s "colour {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i get_timer(0)
pop.v.v global.$t0$
push.i.e 0
conv.i.v
push.i @scr_fired
conv.i.v
push.i.e 0
conv.i.v
push.d 0.5
conv.d.v
call.i call_later(4)
popz.v
push.i.e 0
conv.i.v
pop.v.v global.$drawn$

[code probe_draw]
push.v global.$drawn$
push.i.e 0
set.i.v eq
bf done
push.i.e 0
conv.i.v
push.i.e 30
conv.i.v
push.i.e 30
conv.i.v
push.i.e 10
conv.i.v
push.i.e 10
conv.i.v
call.i draw_rectangle(5)
popz.v
push.i.e 20
conv.i.v
push.i.e 20
conv.i.v
call.i draw_getpixel(2)
push.s "drawn {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 1
conv.i.v
pop.v.v global.$drawn$
done:

[object o_probe]
event create = probe_create
event draw = probe_draw

[room r0]
instance o_probe 0 0
)";

// The number after `marker` in the log, -1 when it is missing.
double NumberAfter(const std::string& log, const std::string& marker) {
    const size_t at = log.find(marker);
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + marker.size());
}

TEST(VorrelExeStartState, TheGamesDrawColourAndTimeFromTheGameStart) {
    const auto image = vtest::BuildGame(kGame, "start_state_probe.txt");
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_start_state_probe", 1500);
    ASSERT_TRUE(run.started);
    const std::string& log = run.log;
    // Red (0x0000FF) from the option, not the white of a game without it.
    EXPECT_EQ(NumberAfter(log, "colour "), 255) << log;
    EXPECT_EQ(NumberAfter(log, "drawn "), 255) << log;
    // Half a second after the Create event, give or take the room's start.
    const double fired = NumberAfter(log, "fired ");
    EXPECT_GE(fired, 400000) << log;
    EXPECT_LT(fired, 1400000) << log;
}

}  // namespace
#endif
