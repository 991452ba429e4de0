// Errors raised while room_assign and room_duplicate copy a room (and while
// a room starts from such a copy), each in a built game run by the test
// host's program, inside a try and outside one. A copy that an error stops
// leaves no instance of its own outside a room (the game counts the
// instances of the object after the error), the room it replaces goes with
// its record, the running room stays the running room, and the game ends
// with no leak reported at exit (the sanitizer build's leak check fails the
// run otherwise).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// Object and room numbers of the game below, in declaration order.
enum Object { O_CTL, O_N, O_P, O_Q, O_C, O_CTL2 };
enum Room { R0, R_BAD, R_DST, R_PHYS, R_SRC, R_CLEAN, R_CORRUPT, R_EMPTY };

std::string Num(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }
std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }

// A call with its arguments (each code leaving one value), pushed last
// first; `keep` leaves the result on the stack.
std::string Call(const std::string& name, std::initializer_list<std::string> args, bool keep = false) {
    std::string code;
    for (auto it = args.end(); it != args.begin();) code += *--it;
    code += "call.i " + name + "(" + std::to_string(args.size()) + ")\n";
    return keep ? code : code + "popz.v\n";
}
std::string Value(const std::string& name, std::initializer_list<std::string> args) { return Call(name, args, true); }

std::string Show(const std::string& format, const std::string& value = "") {
    return value.empty() ? Call("show_debug_message", {Text(format)})
                         : Call("show_debug_message", {Text(format), value});
}
std::string Count(Object o) { return Show("probe: count {0}", Value("instance_number", {Num(o)})); }

// `body` in a try whose catch shows the error's message (labels of their
// own for each try).
std::string Try(const std::string& body) {
    static int tries = 0;
    const std::string n = std::to_string(++tries);
    return "push.i &fin" + n + "\nconv.i.v\npush.i &catch" + n + "\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n" + body +
           "call.i @@try_unhook@@(0)\nb fin" + n + "\ncatch" + n + ":\npop.v.v global.$e$\n" +
           Show("probe: caught {0}", Value("variable_struct_get", {"push.v global.$e$\n", Text("message")})) +
           "call.i @@finish_catch@@(0)\nfin" + n + ":\npopz.v\ncall.i @@finish_finally@@(0)\npopz.v\n";
}

// Gives the instance r_src makes in a copy (id 100050) a struct holding a
// static struct (global.u), which no copy of the instance can clone.
std::string StaticStructOnTheCopy() {
    return Call("room_assign", {Num(R_DST), Num(R_SRC)}) +
           Value("@@NewObject@@", {Text("s"), Value("static_get", {Value("@@NewObject@@", {})})}) +
           "pop.v.v global.$u$\n" + Call("variable_instance_set", {Num(100050), Text("v"), "push.v global.$u$\n"});
}
// A clone of global.u after the copy: refused again, not answered with what
// the stopped copy began.
std::string CloneAgain() { return Try(Call("variable_clone", {"push.v global.$u$\n"}) + Show("probe: cloned again")); }

// Around a copy: a fixture made before it, and a look after it at the
// fixture of the body the copy began as the error was raised (the copy's
// `nth` body), which the error would have left.
std::string FixtureBefore() { return Value("physics_fixture_create", {}) + "pop.v.v global.$f$\n"; }
std::string FixtureAfter(int nth) {
    return Try(Call("physics_fixture_set_density",
                    {"push.v global.$f$\npush.i " + std::to_string(nth) + "\nadd.i.v\n", Num(1)}) +
               Show("probe: a fixture is left"));
}

// o_ctl runs `create` in r0 and ends the game in its first step; o_ctl2
// runs `create2` in r_clean, whose creation code and o_ctl2's step show that
// the room runs. o_c's Clean Up reads a global never set, once (global.n
// counts its runs).
std::string Game(const std::string& create, const std::string& create2 = Show("probe: r_clean create")) {
    const std::string end = "push.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\n";
    const std::string cleanUp = Show("probe: clean up") +
                                "push.v global.$n$\npush.i 1\nadd.i.v\npop.v.v global.$n$\n"
                                "push.v global.$n$\npush.i 1\nset.i.v eq\nbf once\n"
                                "push.v global.$never_set$\ncall.i show_debug_message(1)\npopz.v\nonce:\n";
    return "[game]\nname = room_copy_probe\ndebugger_disabled = true\n\n[sprite spr]\nsize = 8 8\n\n"
           "[code c_ctl]\npush.i 0\nconv.i.v\npop.v.v global.$n$\n" +
           create + "\n[code c_ctl2]\n" + create2 + "\n[code c_end]\n" + end + "\n[code c_clean_up]\n" + cleanUp +
           "\n[code c_clean_step]\n" + Show("probe: r_clean step") + end + "\n[code c_clean_room]\n" +
           Show("probe: r_clean creation") +
           "\n[object o_ctl]\nevent create = c_ctl\nevent step 0 = c_end\n\n"
           "[object o_n]\nsprite = spr\n\n"
           "[object o_p]\nsprite = spr\nphysics = true\nphysics_shape = 0\npoint = 4 4\npoint = 4 4\n\n"
           "[object o_q]\nsprite = spr\nphysics = true\nphysics_shape = 0\npoint = 4 4\n\n"
           "[object o_c]\nevent cleanup = c_clean_up\n\n"
           "[object o_ctl2]\nevent create = c_ctl2\nevent step 0 = c_clean_step\n\n"
           "[room r0]\ninstance o_ctl 0 0\n\n"
           "[room r_bad]\ninstance o_n 0 0\ninstance o_n 8 8 rotation=nan\n\n"
           "[room r_dst]\n\n"
           "[room r_phys]\nphysics_world = true\ninstance o_p 0 0\ninstance o_p 8 8 scale_x=1 scale_y=2\n\n"
           "[room r_src]\ninstance o_n 0 0 id=100050\n\n"
           "[room r_clean]\ncreation_code = c_clean_room\ninstance o_c 0 0 id=100060\ninstance o_ctl2 0 0\n\n"
           "[room r_corrupt]\nphysics_world = true\ninstance o_q 0 0\n\n[room r_empty]\n";
}

struct Case {
    const char* what;
    std::string game;
    std::vector<std::string> expected;  // printed, in this order
    std::string absent;                 // never printed ("" for no check)
    int exitCode;
};

std::vector<Case> Cases() {
    const std::string nan = "Attempting to set image angle to NaN";
    const std::string scale = "Image scale for physics object using circle collision should not vary across axes: o_p";
    const std::string corrupt = "Corrupt shape data for o_q";
    const std::string noFixture = "The physics fixture does not exist";
    const std::string stat = "variable_clone(): Unable to clone a static structure";
    return {
        // The first instance of r_bad joined the half-made copy, which the
        // rooms table holds; the second is refused before it is made.
        {"a NaN angle, room_assign in a try",
         Game(Try(Call("room_assign", {Num(R_DST), Num(R_BAD)})) + Count(O_N)),
         {"probe: caught " + nan, "probe: count 1"},
         "",
         0},
        {"a NaN angle, room_assign of a room onto itself in a try",
         Game(Try(Call("room_assign", {Num(R_BAD), Num(R_BAD)})) + Count(O_N)),
         {"probe: caught " + nan, "probe: count 1"},
         "",
         0},
        {"a NaN angle, room_assign into a room of room_add in a try",
         Game(Try(Call("room_assign", {Value("room_add", {}), Num(R_BAD)})) + Count(O_N)),
         {"probe: caught " + nan, "probe: count 1"},
         "",
         0},
        {"a NaN angle, room_assign outside a try",
         Game(Call("room_assign", {Num(R_DST), Num(R_BAD)}) + Count(O_N)),
         {nan},
         "probe: count",
         1},
        {"a NaN angle, the room that room_goto starts", Game(Call("room_goto", {Num(R_BAD)})), {nan}, "", 1},
        {"a physics circle of two scales, room_assign in a try",
         Game(FixtureBefore() + Try(Call("room_assign", {Num(R_DST), Num(R_PHYS)})) + Count(O_P) + FixtureAfter(2)),
         {"probe: caught " + scale, "probe: count 1", "probe: caught " + noFixture},
         "probe: a fixture is left",
         0},
        {"a physics circle of two scales, room_assign outside a try",
         Game(Call("room_assign", {Num(R_DST), Num(R_PHYS)}) + Count(O_P)),
         {scale},
         "probe: count",
         1},
        {"a physics circle of one point, room_assign in a try",
         Game(FixtureBefore() + Try(Call("room_assign", {Num(R_DST), Num(R_CORRUPT)})) + Count(O_Q) + FixtureAfter(1)),
         {"probe: caught " + corrupt, "probe: count 0", "probe: caught " + noFixture},
         "probe: a fixture is left",
         0},
        // r_dst holds the instance with the static struct: the copy of it
        // is refused, the instance itself stays.
        {"a static struct, room_duplicate in a try",
         Game(StaticStructOnTheCopy() + Try(Call("room_duplicate", {Num(R_DST)})) + Count(O_N) + CloneAgain()),
         {"probe: caught " + stat, "probe: count 1", "probe: caught " + stat},
         "probe: cloned again",
         0},
        {"a static struct, room_duplicate outside a try",
         Game(StaticStructOnTheCopy() + Call("room_duplicate", {Num(R_DST)}) + Count(O_N)),
         {stat},
         "probe: count",
         1},
        // The copy makes r_src's instance from the table (it joins the
        // copy), then cannot copy r_dst's own instance.
        {"a static struct, room_assign in a try",
         Game(StaticStructOnTheCopy() + Try(Call("room_assign", {Num(R_BAD), Num(R_DST)})) + Count(O_N)),
         {"probe: caught " + stat, "probe: count 2"},
         "",
         0},
        {"a static struct, the room that room_goto starts",
         Game(StaticStructOnTheCopy() + Call("room_goto", {Num(R_DST)})),
         {stat},
         "",
         1},
        // r_clean's o_c in the copy in r_dst takes r_clean's Create (the
        // older instance of its id) as r_clean starts; o_ctl2 then replaces
        // that copy, whose Clean Up raises the error. r_clean goes on
        // running: its creation code, then o_ctl2's step ends the game.
        {"a Clean Up event of the room room_assign replaces, in a try",
         Game(Call("room_assign", {Num(R_DST), Num(R_CLEAN)}) + Call("room_goto", {Num(R_CLEAN)}),
              Try(Call("room_assign", {Num(R_DST), Num(R_EMPTY)})) + Count(O_C)),
         {"probe: clean up", "probe: caught Variable <unknown_object>.never_set", "probe: count 1",
          "probe: r_clean creation", "probe: r_clean step"},
         "",
         0},
        {"a room_assign that names no room, in a try",
         Game(Try(Call("room_assign", {Num(99), Num(R_BAD)})) + Count(O_N)),
         {"probe: caught room_assign argument 1 invalid reference to (room)", "probe: count 0"},
         "",
         0},
    };
}

TEST(RoomCopyRun, AnErrorDuringARoomCopyLeavesNothingBehind) {
    for (const Case& c : Cases()) {
        const std::string path = ::testing::TempDir() + "/vorrel_room_copy_" + std::to_string(getpid()) + ".win";
        ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(c.game).bytes)) << c.what;
        int status = -1;
        const std::string out = vtest::RunCommand(
            "timeout 120 " + std::string(VORREL_APP) + " -windowless -frames 10 -game " + path + " 2>&1", &status);
        std::remove(path.c_str());
        EXPECT_EQ(status, c.exitCode) << c.what << "\n" << out;
        size_t at = 0;
        for (const std::string& line : c.expected) {
            const size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << line << "\n" << out;
            if (found != std::string::npos) at = found + line.size();
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.what << "\n" << out;
        }
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << c.what << "\n" << out;
    }
}

}  // namespace
