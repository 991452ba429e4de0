// The running game that the save target loads saves into (and that its
// seeds are saved from): every module record of the program plugged in (so
// the save's layer records and virtual keys have their readers), two rooms
// with instances, background, tilemap, asset (a sprite and a legacy tile),
// effect and instance layers, virtual keys added by the first instance,
// started the way the program starts a game.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "app/Modules.h"
#include "core/CoreModule.h"
#include "gamedata/GameDataModule.h"
#include "io/IoModule.h"
#include "runtime/RuntimeModule.h"
#include "vm/VMModule.h"

namespace fuzz {

inline bool StartSaveGame() {
    static rttest::LoadedGame game;
    // The runtime tests' own levels come first; the program's others follow.
    const Module* const own[] = {&g_CoreModule, &g_VMModule, &g_GameDataModule, &g_IoModule, &g_RuntimeModule};
    rttest::g_moreModules.clear();
    for (const Module* m : App_Modules())
        if (std::find(std::begin(own), std::end(own), m) == std::end(own)) rttest::g_moreModules.push_back(m);
    std::string why;
    if (!rttest::LoadBroken(game,
                            "[sprite spr_tiles]\nsize = 16 16\nshape = box\n"
                            "[tileset ts_ground]\nimage = spr_tiles\ntile_size = 8 8\ncolumns = 2\ncount = 4\n"
                            "[object o_a]\nevent create = o_a_create\n[object o_b]\n"
                            "[room r0]\ncaption = First\nwidth = 320\nheight = 200\nviews_enabled = true\n"
                            "layer Back type=background depth=100 colour=0x80FF0000 htiled=1\n"
                            "layer Ground type=tilemap depth=50 tileset=ts_ground width=3 height=2\n"
                            "tiles 1 2 3 0 1 2\n"
                            "layer Things type=assets depth=10\n"
                            "sprite spr_tiles 32 32 name=statue\nlegacy_tile spr_tiles 4 4 0 0 8 8\n"
                            "layer Glow type=effect depth=5\n"
                            "layer Upper type=instances depth=-10 id=40\n"
                            "layer Lower type=instances depth=0\n"
                            "instance o_a 10 20 layer=Upper\ninstance o_b 30 40\ninstance o_b 50 60\n"
                            "[room r1]\ninstance o_a 1 1\n"
                            "[code o_a_create]\n"
                            // virtual_key_add(x, y, w, h, key) twice: keys 65 and 66.
                            "push.d 65\nconv.d.v\npush.d 16\nconv.d.v\npush.d 16\nconv.d.v\npush.d 0\nconv.d.v\n"
                            "push.d 0\nconv.d.v\ncall.i virtual_key_add(5)\npopz.v\n"
                            "push.d 66\nconv.d.v\npush.d 8\nconv.d.v\npush.d 32\nconv.d.v\npush.d 20\nconv.d.v\n"
                            "push.d 40\nconv.d.v\ncall.i virtual_key_add(5)\npopz.v\n",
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
