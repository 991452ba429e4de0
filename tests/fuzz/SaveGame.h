// The running game that the save target loads saves into (and that its
// seeds are saved from): two rooms with instances, background, tile and
// instance layers, started the way the program starts a game.
#pragma once

#include <cstdio>
#include <string>

#include "GameEnd.h"

#include "RuntimeTestSupport.h"

namespace fuzz {

inline bool StartSaveGame() {
    static rttest::LoadedGame game;
    std::string why;
    if (!rttest::LoadBroken(game,
                            "[object o_a]\n[object o_b]\n"
                            "[room r0]\ncaption = First\nwidth = 320\nheight = 200\nviews_enabled = true\n"
                            "layer Back type=background depth=100 colour=0x80FF0000 htiled=1\n"
                            "layer Upper type=instances depth=-10 id=40\n"
                            "layer Lower type=instances depth=0\n"
                            "instance o_a 10 20 layer=Upper\ninstance o_b 30 40\ninstance o_b 50 60\n"
                            "[room r1]\ninstance o_a 1 1\n",
                            rttest::kNoBrokenVariant, &why))
        return false;
    try {
        return rttest::Start();
    } catch (const vtest::GameEnded&) {
        std::fprintf(stderr, "the save game ended at its start:\n%s%s", rttest::Output().c_str(),
                     rttest::DebugOutput().c_str());
        return false;
    }
}

}  // namespace fuzz
