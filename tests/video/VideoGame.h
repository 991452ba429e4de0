// Games that use the video builtins, for the test host's program and
// Vorrel.exe.
//
// PlayGame: draws video_draw's surface every frame and prints, for each
// drawn frame, "draw <frame> <status> <player status> <position ms>
// <volume>" and the nine pixels that carry the frame number
// ("px <frame> <8 bars> <lower half>", 0xBBGGRR). It pauses at draw 30,
// resumes at 40, seeks back to 200 ms at 50 and ends 20 frames after the
// video's end; the async events print "event <type>". Before the open it
// prints what video_draw gives ("before <status>"), after the open the
// duration, loop flag and format, and after the end what video_draw gives
// then.
//
// ScreenGame, SoundGame: see below.
//
// BadGame: opens a file that is not there, draws, closes, and prints the
// status and what video_draw gives at each step.
#pragma once

#include <limits>
#include <string>
#include <utility>

#include "../library/files/FileGame.h"

namespace videogame {

using filegame::Code;
using V = Code::Var;

inline std::string Increment(const std::string& var) {
    return "push.v self.$" + var + "$\npush.i.e 1\nadd.i.v\npop.v.v self.$" + var + "$\n";
}

inline std::string Game(const std::string& name, const std::string& create, const std::string& draw) {
    Code ended;
    ended.Store("type", "ds_map_find_value", {V{"async_load_map"}, std::string("type")});
    const std::string event =
        "push.v builtin.$async_load$\npop.v.v self.$async_load_map$\n" + ended.Text() +
        "push.v self.$type$\npush.s \"event {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n";
    return "[game]\nname = " + name +
           "\ngame_speed = 60\ndebugger_disabled = true\n\n[object obj_video]\nevent create = c_create\n"
           "event draw 0 = c_draw\nevent other 70 = c_event\n\n"
           "[room rm_main]\nwidth = 160\nheight = 120\ninstance obj_video 0 0\n\n"
           "[code c_create]\n" +
           create + "\n[code c_draw]\n" + draw + "\n[code c_event]\n" + event;
}

// Prints `format` with the variables as its {0}, {1}, ... arguments.
inline std::string Show(const std::string& format, const std::vector<std::string>& vars) {
    std::string t;
    for (auto it = vars.rbegin(); it != vars.rend(); ++it) t += "push.v self.$" + *it + "$\n";
    return t + "push.s \"" + format + "\"\nconv.s.v\ncall.i show_debug_message(" + std::to_string(vars.size() + 1) +
           ")\npopz.v\n";
}

inline std::string PlayGame(const std::string& file, double volume) {
    Code c;
    c.Raw("push.i 0\nconv.i.v\npop.v.v self.$n$\npush.i 30000\nconv.i.v\npop.v.v self.$ended$\n");
    c.Store("r", "video_draw", {});
    c.Store("st", "array_get", {V{"r"}, 0.0});
    c.Raw(Show("before {0}", {"st"}));
    c.Call("video_open", {file});
    c.Call("video_set_volume", {volume});
    c.Call("video_enable_loop", {0.0});
    c.Store("dur", "video_get_duration", {});
    c.Store("loop", "video_is_looping", {});
    c.Store("fmt", "video_get_format", {});
    c.Raw(Show("opened {0} {1} {2}", {"dur", "loop", "fmt"}));

    Code d;
    d.Raw(Increment("n"));
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("s", "array_get", {V{"r"}, 1.0});
    d.Store("status", "video_get_status", {});
    d.Store("pos", "video_get_position", {});
    d.Store("vol", "video_get_volume", {});
    d.Raw(Show("draw {0} {1} {2} {3} {4}", {"n", "st", "status", "pos", "vol"}));
    d.IfEquals("st", 0, [&] {
        d.Call("draw_surface", {V{"s"}, 0.0, 0.0});
        std::vector<std::string> names = {"n"};
        for (int i = 0; i < 8; ++i) {
            const std::string p = "p" + std::to_string(i);
            d.Store(p, "surface_getpixel", {V{"s"}, double(10 + 20 * i), 30.0});
            names.push_back(p);
        }
        d.Store("p8", "surface_getpixel", {V{"s"}, 80.0, 90.0});
        names.push_back("p8");
        d.Raw(Show("px {0} {1} {2} {3} {4} {5} {6} {7} {8} {9}", names));
    });
    d.IfEquals("n", 30, [&] { d.Call("video_pause", {}); });
    d.IfEquals("n", 40, [&] { d.Call("video_resume", {}); });
    d.IfEquals("n", 50, [&] { d.Call("video_seek_to", {200.0}); });
    // The first draw without a player: the end, then 20 more frames.
    d.IfEquals("st", -1,
               [&] { d.IfEquals("ended", 30000, [&] { d.Raw("push.v self.$n$\npop.v.v self.$ended$\n"); }); });
    d.Raw("push.v self.$n$\npush.v self.$ended$\nsub.v.v\npush.i.e 20\nset.i.v eq\nbf keepgoing\n");
    d.Call("video_draw", {});
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("status", "video_get_status", {});
    d.Raw(Show("after {0} {1}", {"st", "status"}));
    d.Call("game_end", {});
    d.Raw("keepgoing:\n");
    // Stops a run that never ends its video.
    d.IfEquals("n", 1200, [&] { d.Call("game_end", {}); });
    return Game("videoplay", c.Text(), d.Text());
}

// ScreenGame: the clip in a loop, drawn over the whole 160 x 120 room
// every frame, for a test that reads the window.
inline std::string ScreenGame(const std::string& file) {
    Code c;
    c.Call("video_open", {file});
    c.Call("video_enable_loop", {1.0});
    Code d;
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("s", "array_get", {V{"r"}, 1.0});
    d.IfEquals("st", 0, [&] { d.Call("draw_surface", {V{"s"}, 0.0, 0.0}); });
    return Game("videoscreen", c.Text(), d.Text());
}

// SoundGame: the clip once at `volume`, opened at the 30th frame (after
// the start-up's long first frames), drawn every frame; the game ends ten
// frames after the video's end.
inline std::string SoundGame(const std::string& file, double volume) {
    Code c;
    c.Raw("push.i 0\nconv.i.v\npop.v.v self.$n$\npush.i 30000\nconv.i.v\npop.v.v self.$left$\n");
    Code d;
    d.Raw(Increment("n"));
    d.IfEquals("n", 30, [&] {
        d.Call("video_open", {file});
        d.Call("video_set_volume", {volume});
    });
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("s", "array_get", {V{"r"}, 1.0});
    d.IfEquals("st", 0, [&] { d.Call("draw_surface", {V{"s"}, 0.0, 0.0}); });
    d.IfPositive("n", [&] {
        d.Raw("push.v self.$n$\npush.i.e 30\nset.i.v gt\nbf notyet\n");
        d.IfEquals("st", -1,
                   [&] { d.IfEquals("left", 30000, [&] { d.Raw("push.i 10\nconv.i.v\npop.v.v self.$left$\n"); }); });
        d.Raw("notyet:\n");
    });
    d.Raw("push.v self.$left$\npush.i.e 1\nsub.i.v\npop.v.v self.$left$\n");
    d.IfEquals("left", 0, [&] { d.Call("game_end", {}); });
    return Game("videosound", c.Text(), d.Text());
}

// HostileGame: the clip with volumes and seeks no player can take: at
// draw 10 the volumes 1e9, NaN and -5, each read back ("vol <what> <v>");
// at 12 seeks to NaN and -5, then the position ("pos <ms>"); at 14 a seek
// past the end; every draw prints "draw <n> <status>"; the game ends at
// draw 40.
inline std::string HostileGame(const std::string& file) {
    Code c;
    c.Raw("push.i 0\nconv.i.v\npop.v.v self.$n$\n");
    c.Call("video_open", {file});
    c.Call("video_enable_loop", {0.0});
    Code d;
    d.Raw(Increment("n"));
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Raw(Show("draw {0} {1}", {"n", "st"}));
    d.IfEquals("n", 10, [&] {
        for (const auto& [what, v] : {std::pair<std::string, double>{"big", 1e9},
                                      {"nan", std::numeric_limits<double>::quiet_NaN()},
                                      {"neg", -5.0}}) {
            d.Call("video_set_volume", {v});
            d.Store("vol", "video_get_volume", {});
            d.Raw(Show("vol " + what + " {0}", {"vol"}));
        }
        d.Call("video_set_volume", {0.5});
    });
    d.IfEquals("n", 12, [&] {
        d.Call("video_seek_to", {std::numeric_limits<double>::quiet_NaN()});
        d.Call("video_seek_to", {-5.0});
        d.Store("pos", "video_get_position", {});
        d.Raw(Show("pos {0}", {"pos"}));
    });
    d.IfEquals("n", 14, [&] { d.Call("video_seek_to", {1e9}); });
    d.IfEquals("n", 40, [&] { d.Call("game_end", {}); });
    return Game("videohostile", c.Text(), d.Text());
}

inline std::string BadGame() {
    Code c;
    c.Raw("push.i 0\nconv.i.v\npop.v.v self.$n$\n");
    c.Call("video_open", {std::string("missing.webm")});
    c.Store("status", "video_get_status", {});
    c.Raw(Show("opened {0}", {"status"}));
    Code d;
    d.Raw(Increment("n"));
    d.Store("r", "video_draw", {});
    d.Store("st", "array_get", {V{"r"}, 0.0});
    d.Store("status", "video_get_status", {});
    d.Store("vol", "video_get_volume", {});
    d.Raw(Show("draw {0} {1} {2} {3}", {"n", "st", "status", "vol"}));
    d.IfEquals("n", 2, [&] {
        d.Call("video_seek_to", {100.0});
        d.Call("video_open", {std::string("missing.webm")});
        d.Call("video_close", {});
    });
    d.IfEquals("n", 5, [&] { d.Call("game_end", {}); });
    return Game("videobad", c.Text(), d.Text());
}

}  // namespace videogame
