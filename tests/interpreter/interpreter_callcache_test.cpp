// Script calls into a body shared by several entries: each call starts at its
// own entry, whether it comes from the inline call path or a nested run, and
// returning resumes the caller where it left off.
#include <gtest/gtest.h>

#include "VMTestSupport.h"
#include "core/RValue.h"

namespace {

const char* kSharedBody = R"(
.code outer args=1
push.v argument.$argument0$
push.i 100
add.i.v
ret.v
.entry inner args=1
push.v argument.$argument0$
push.i 1
add.i.v
ret.v
.entry last args=1
push.v argument.$argument0$
push.i 1000
sub.i.v
ret.v

.code callall
push.d 5
conv.d.v
call.i inner(1)
push.d 5
conv.d.v
call.i outer(1)
add.v.v
push.d 5
conv.d.v
call.i last(1)
add.v.v
ret.v

.code callrepeat
push.d 1
conv.d.v
call.i last(1)
push.d 2
conv.d.v
call.i inner(1)
push.d 3
conv.d.v
call.i inner(1)
add.v.v
add.v.v
ret.v
)";

TEST(InterpreterSharedEntries, EachCallStartsAtItsOwnEntry) {
    TestProgram p(kSharedBody);
    struct Case {
        const char* entry;
        double arg;
        const char* result;
    };
    const Case cases[] = {
        // Run directly.
        {"outer", 5, "105"},
        {"inner", 5, "6"},
        {"last", 5, "-995"},
        // Called from another script: (5+1) + (5+100) + (5-1000).
        {"callall", 0, "-884"},
        // The same entries again, in another order: (1-1000) + (2+1) + (3+1).
        {"callrepeat", 0, "-992"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        RValue r = p.Call(c.entry, {RValue_MakeReal(c.arg)});
        EXPECT_EQ(ValueText(r), c.result);
        RValue_Free(&r);
    }
}

}  // namespace
