// Builtins met with the values the builtin sweep (scripts/sweep.py) found
// them failing on, each in a built game run by the test host: a callback
// that throws out of a builtin that walks a struct or renders JSON, texts of
// a megabyte searched for themselves, a voice count of 2^31 - 1. Each call
// is made inside a try; the game then ends normally, with no leak reported
// at exit (the sanitizer build's leak check fails the run otherwise) and no
// allocation beyond the bound the run is given.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

struct Case {
    const char* what;
    const char* calls;  // assembler lines run inside one try each (separated by "--\n")
};

// global.big: a megabyte of "x"; global.throws: a method that throws;
// global.s: {a: 1, b: [{c: 2}, {c: 2}]}.
const char kSetup[] =
    "push.d 1048576\nconv.d.v\npush.s \"x\"\nconv.s.v\ncall.i string_repeat(2)\npop.v.v global.$big$\n"
    "push.i @scr_throw\nconv.i.v\npush.v builtin.$undefined$\ncall.i method(2)\npop.v.v global.$throws$\n"
    "push.d 2\nconv.d.v\npush.s \"c\"\nconv.s.v\ncall.i @@NewObject@@(2)\npush.d 2\nconv.d.v\n"
    "call.i array_create(2)\npush.s \"b\"\nconv.s.v\npush.d 1\nconv.d.v\npush.s \"a\"\nconv.s.v\n"
    "call.i @@NewObject@@(4)\npop.v.v global.$s$\n";

const Case kCases[] = {
    {"struct_foreach whose callback throws frees the member name and value it passed",
     "push.v global.$throws$\npush.v global.$s$\ncall.i struct_foreach(2)\npopz.v\n"},
    {"json_stringify whose filter throws frees the half-made tree and its arguments",
     "push.v global.$throws$\npush.d 0\nconv.d.v\npush.v global.$s$\ncall.i json_stringify(3)\npopz.v\n"},
    {"string_count and string_last_pos of a megabyte in itself take linear time",
     "push.v global.$big$\npush.v global.$big$\ncall.i string_count(2)\npopz.v\n--\n"
     "push.v global.$big$\npush.v global.$big$\ncall.i string_last_pos(2)\npopz.v\n"},
    {"dbg_view and dbg_section with an argument they refuse free the record they began",
     "push.v global.$s$\npush.d 1\nconv.d.v\npush.s \"v\"\nconv.s.v\ncall.i dbg_view(3)\npopz.v\n--\n"
     "push.v global.$s$\npush.s \"s\"\nconv.s.v\ncall.i dbg_section(2)\npopz.v\n"},
    {"json_decode of a value that is neither text nor number frees the tree it began",
     "push.v global.$s$\ncall.i json_decode(1)\npopz.v\n"},
    {"event_user(2^31 - 1) runs nothing", "push.d 2147483647\nconv.d.v\ncall.i event_user(1)\npopz.v\n"},
    {"virtual_key_show(-2^31), draw_highscore from y -2^31 and font_add_sprite from 2^31 - 1 do not overflow",
     "push.d -2147483648\nconv.d.v\ncall.i virtual_key_show(1)\npopz.v\n--\n"
     "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d -2147483648\nconv.d.v\npush.d 0\nconv.d.v\n"
     "call.i draw_highscore(4)\npopz.v\n--\n"
     "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 2147483647\nconv.d.v\npush.d 0\nconv.d.v\n"
     "call.i font_add_sprite(4)\npopz.v\n"},
    {"audio_channel_num(2^31 - 1) makes a bounded voice pool",
     "push.d 2147483647\nconv.d.v\ncall.i audio_channel_num(1)\npopz.v\n"},
    {"array_create, array_create_ext, array_resize and vertex_create_buffer_ext of 2^31 - 1 allocate nothing",
     "push.d 2147483647\nconv.d.v\ncall.i array_create(1)\npopz.v\n--\n"
     "push.v global.$throws$\npush.d 2147483647\nconv.d.v\ncall.i array_create_ext(2)\npopz.v\n--\n"
     "push.d 2147483647\nconv.d.v\npush.d 1\nconv.d.v\ncall.i array_create(1)\ncall.i array_resize(2)\npopz.v\n--\n"
     "push.d 2147483647\nconv.d.v\ncall.i vertex_create_buffer_ext(1)\npopz.v\n"},
};

std::string Guarded(const std::string& calls) {
    std::string out;
    size_t at = 0;
    int n = 0;
    while (at <= calls.size()) {
        size_t end = calls.find("--\n", at);
        const std::string body = calls.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string c = "c" + std::to_string(n), a = "a" + std::to_string(n);
        ++n;
        out += "push.i -1\nconv.i.v\npush.i &" + c + "\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n" + body +
               "call.i @@try_unhook@@(0)\npopz.v\nb " + a + "\n" + c +
               ":\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\n" + a + ":\n";
        if (end == std::string::npos) break;
        at = end + 3;
    }
    return out;
}

// Builds the game and runs it windowless; its output and exit status.
std::string RunBuilt(const std::string& text, int* status) {
    const std::string path = ::testing::TempDir() + "/vorrel_hostile_" + std::to_string(getpid()) + ".win";
    if (!vtest::WriteFile(path, vtest::BuildGame(text).bytes)) return "cannot write " + path;
    // A single allocation beyond 512 MB ends a sanitizer run with a report
    // (the other builds ignore the variable); 20 s bound the searches.
    return vtest::RunCommand("ASAN_OPTIONS=max_allocation_size_mb=512:detect_leaks=1 timeout 20 " +
                                 std::string(VORREL_APP) + " -windowless -game " + path + " 2>&1",
                             status);
}

TEST(HostileValuesRun, BuiltinsEndCleanlyOnTheValuesTheSweepFound) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            std::string("[game]\nname = hostile\n[sprite spr_a]\nsize = 8 8\nshape = box\nframes = 2\n") +
            "[code c_throw]\npush.s \"thrown\"\nconv.s.v\ncall.i @@throw@@(1)\npopz.v\n"
            "push.d 0\nconv.d.v\nret.v\n[script scr_throw]\ncode = c_throw\n"
            "[code c_create]\n" +
            kSetup + Guarded(c.calls) +
            "push.s \"calls done\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
            "call.i game_end(0)\npopz.v\n"
            "[object o]\nevent create = c_create\n[room r0]\ninstance o 0 0\n";
        int status = -1;
        const std::string out = RunBuilt(text, &status);
        EXPECT_NE(out.find("calls done"), std::string::npos) << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
        EXPECT_EQ(status, 0) << out;
    }
}

// Storage a script names by its size is refused past 1 GiB with the
// builtin's own error, before any allocation: a game that makes one request
// ends on that error, not on the memory manager's failure report.
TEST(HostileValuesRun, SizeRequestsPastTheBoundAreRefusedBeforeAnyAllocation) {
    struct Request {
        const char* call;
        const char* error;
    } const requests[] = {
        {"push.d 2147483647\nconv.d.v\ncall.i array_create(1)\n",
         "array_create :: argument 0 asks for 2147483647 elements, more than the 67108864 one call may make"},
        {"push.d 0\nconv.d.v\npush.d 67108865\nconv.d.v\ncall.i array_create(2)\n",
         "array_create :: argument 0 asks for 67108865 elements, more than the 67108864 one call may make"},
        {"push.v global.$m$\npush.d 2147483647\nconv.d.v\ncall.i array_create_ext(2)\n",
         "array_create_ext :: argument 0 asks for 2147483647 elements"},
        {"push.d 2147483647\nconv.d.v\npush.d 1\nconv.d.v\ncall.i array_create(1)\ncall.i array_resize(2)\n",
         "array_resize :: argument 1 asks for 2147483647 elements"},
        {"push.d 2147483647\nconv.d.v\ncall.i vertex_create_buffer_ext(1)\n",
         "vertex_create_buffer_ext: a capacity of 2147483647 bytes is more than the 1073741824 one call may make"},
        {"push.d 9007199254740992\nconv.d.v\ncall.i vertex_create_buffer_ext(1)\n",
         "vertex_create_buffer_ext: a capacity of 9007199254740992 bytes is more than the 1073741824"},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.call);
        const std::string text = std::string(
                                     "[game]\nname = requests\n[code c_index]\npush.v builtin.$argument0$\nret.v\n"
                                     "[script scr_index]\ncode = c_index\n[code c_create]\n"
                                     "push.i @scr_index\nconv.i.v\npush.v builtin.$undefined$\ncall.i method(2)\n"
                                     "pop.v.v global.$m$\n") +
                                 r.call +
                                 "popz.v\ncall.i game_end(0)\npopz.v\n"
                                 "[object o]\nevent create = c_create\n[room r0]\ninstance o 0 0\n";
        int status = -1;
        const std::string out = RunBuilt(text, &status);
        EXPECT_NE(out.find(r.error), std::string::npos) << out;
        EXPECT_EQ(out.find("Memory allocation failed"), std::string::npos) << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }
}

}  // namespace
