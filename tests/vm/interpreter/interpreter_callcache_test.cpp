// Script calls into a body shared by several entries: each call starts at its
// own entry, whether it comes from the inline call path or a nested run, and
// returning resumes the caller where it left off.
#include <gtest/gtest.h>

#include <string>

#include "VMTestSupport.h"
#include "core/RValue.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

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

namespace {

// Script 0 answers with the program's mark; "caller" calls script 0 twice from
// one call site (a loop), so the second call runs with whatever the first one
// left cached there.
const char* kMarkedCaller = R"(
.code caller locals=2
push.i 0
conv.i.v
pop.v.v local.$i$
push.i 0
conv.i.v
pop.v.v local.$sum$
loop:
push.v local.$sum$
call.i mark(0)
add.v.v
pop.v.v local.$sum$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 2
set.i.v lt
bt loop
push.v local.$sum$
ret.v
)";

std::string Marked(int mark) {
    return ".code mark\npush.i " + std::to_string(mark) + "\nconv.i.v\nret.v\n" + kMarkedCaller;
}

}  // namespace

TEST(InterpreterCallSiteCache, ReplacedTableOrCodeBlockIsCalledFromTheSameSite) {
    TestProgram first(Marked(1));
    CScriptEntry** firstTable = g_ScriptTable;
    const int32_t firstCount = g_ScriptCount;
    TestProgram second(Marked(20));
    CScriptEntry** secondTable = g_ScriptTable;
    const int32_t secondCount = g_ScriptCount;
    ASSERT_NE(firstTable, secondTable);
    // Both callees linked up front, so the first call from the site already
    // keeps its callee.
    for (TestProgram* p : {&first, &second}) {
        RValue r = p->Call("mark");
        RValue_Free(&r);
    }
    auto callerSum = [&]() {
        RValue r = first.Call("caller");
        std::string text = ValueText(r);
        RValue_Free(&r);
        return text;
    };

    // Each run makes two calls from the site in the first program's caller.
    g_ScriptTable = firstTable;
    g_ScriptCount = firstCount;
    VM_ScriptsChanged();
    EXPECT_EQ(callerSum(), "2");
    EXPECT_EQ(callerSum(), "2");

    // The table is replaced: the same site now calls the other program's script.
    g_ScriptTable = secondTable;
    g_ScriptCount = secondCount;
    VM_ScriptsChanged();
    EXPECT_EQ(callerSum(), "40");

    // One entry's code block is replaced.
    CCodeBlock* kept = secondTable[0]->codeBlock;
    secondTable[0]->codeBlock = firstTable[0]->codeBlock;
    VM_ScriptsChanged();
    EXPECT_EQ(callerSum(), "2");
    secondTable[0]->codeBlock = kept;
    VM_ScriptsChanged();
    EXPECT_EQ(callerSum(), "40");

    // The block's body is replaced by the other program's bytes.
    CBytecodeBody* ownBody = kept->m_body;
    CBytecodeBody* other = new CBytecodeBody();
    other->bytecode = firstTable[0]->codeBlock->m_body->bytecode;
    other->length = firstTable[0]->codeBlock->m_body->length;
    kept->m_body = other;
    VM_ScriptsChanged();
    EXPECT_EQ(callerSum(), "2");
    kept->m_body = ownBody;
    delete other;
    EXPECT_EQ(callerSum(), "40");
}
