// The game's option word reaches the interpreter: array copy-on-write,
// strict or lenient number conversion.
#include <gtest/gtest.h>

#include <string>

#include "RuntimeTestSupport.h"

namespace {

using namespace rttest;

// Global initialisation stores an array built from 1; o_create puts that same array in a self
// variable, writes 99 to element 0 through it, then logs element 0 read back through the global.
// The log shows 1 if the write made a private copy and 99 if both variables still share one array.
const char* kProgram = R"(
[code init]
push.d 1
conv.d.v
call.i t_array(1)
pop.v.v global.$shared$

[global_init]
code = init

[code o_create]
push.v global.$shared$
pop.v.v self.$mine$
push.d 99
conv.d.v
push.i 0
pop.v.v self.$mine$ indexed
push.i 0
push.v global.$shared$ indexed
call.i t_log_num(1)
popz.v
push.d 12
conv.d.v
push.s "12abc"
conv.s.v
set.v.v eq
conv.b.v
call.i t_log_num(1)
popz.v

[object o]
event create = o_create

[room r]
instance o 0 0
)";

class GameOptionsReachTheInterpreter : public GameTest {};

TEST_F(GameOptionsReachTheInterpreter, CopyOnWriteAndNumberConversion) {
    struct Case {
        const char* options;
        const char* log;  // global array element after the write, then 12 == "12abc"
    } cases[] = {
        {"", "1 0"},
        {"[options]\ncopy_on_write_arrays = false\n", "99 0"},
        {"[options]\nlenient_number_conversion = true\n", "1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        LoadedGame g;
        // The option text goes between the game header and the shared program, so the cases differ
        // in nothing else.
        Load(g, std::string("[game]\nname = options\n") + c.options + kProgram);
        ASSERT_TRUE(Start());
        EXPECT_EQ(LogText(), c.log);
        Unload();
    }
}

}  // namespace
