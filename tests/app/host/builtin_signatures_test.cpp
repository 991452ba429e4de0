// The signatures kept beside the builtin order (vm/BuiltinSignatures.cpp)
// give the builder and vorrel-asm the argument counts they check calls
// against: every listed builtin has one, its counts take the count its
// record registers, and its argument names give the same counts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/GameHost.h"
#include "vm/BuiltinOrder.h"
#include "vm/BuiltinSignatures.h"
#include "vm/Function.h"

namespace {

// The counts an argument list gives: its names without brackets, and all of
// them ("x, y, [z]": 2 and 3); a list ending in "..." has no most.
struct ListCounts {
    int32_t required = 0;
    int32_t most = 0;
};
ListCounts CountsOf(std::string_view list) {
    ListCounts c;
    if (list.empty()) return c;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(", ", at);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view name = list.substr(at, end - at);
        if (name == "...") c.most = -1;
        else {
            if (name.front() != '[') ++c.required;
            if (c.most >= 0) ++c.most;
        }
        at = end + 2;
    }
    return c;
}

TEST(BuiltinSignatures, EveryBuiltinOfTheOrderHasOneWithItsRegisteredCounts) {
    Host_RegisterBuiltins();
    std::set<std::string> listed;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups())
        for (const char* name : group.names) listed.insert(name);
    std::set<std::string> seen;
    for (const BuiltinSignature& s : BuiltinSignature_All()) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(seen.insert(s.name).second) << "listed twice";
        EXPECT_TRUE(listed.count(s.name)) << "not in the builtin order";
        EXPECT_EQ(BuiltinSignature_Find(s.name), &s);
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(s.name, &index));
        const BuiltinFunctionEntry* e = Function_GetEntry(index);
        ASSERT_NE(e, nullptr);
        EXPECT_GE(s.minArguments, 0);
        EXPECT_TRUE(s.maxArguments < 0 || s.maxArguments >= s.minArguments);
        // A registered count is one a call may pass; the few builtins that
        // read fewer (or more) than they register take a range around it.
        if (e->argumentCount >= 0) {
            EXPECT_TRUE(BuiltinSignature_Takes(s, e->argumentCount)) << e->argumentCount;
        }
        // Names given with counts (not only "any") tell the same counts.
        if (s.arguments && (s.maxArguments >= 0 || s.minArguments > 0)) {
            const ListCounts c = CountsOf(s.arguments);
            EXPECT_EQ(c.required, s.minArguments) << s.arguments;
            EXPECT_EQ(c.most, s.maxArguments) << s.arguments;
        }
    }
    for (const std::string& name : listed) EXPECT_TRUE(seen.count(name)) << name << " has no signature";
}

TEST(BuiltinSignatures, CallCounts) {
    struct Case {
        const char* name;
        int32_t count;
        bool takes;
    };
    const Case cases[] = {
        {"draw_text", 3, true},
        {"draw_text", 2, false},
        {"draw_text", 4, false},
        {"instance_destroy", 0, true},
        {"instance_destroy", 2, true},
        {"instance_destroy", 3, false},
        {"audio_play_sound", 2, false},
        {"audio_play_sound", 8, true},
        {"show_debug_message", 1, true},
        // Builtins that read more arguments than they register take the
        // calls that pass them.
        {"draw_roundrect_ext", 7, true},
        {"draw_roundrect_colour_ext", 9, true},
        {"@@array_get_2D@@", 3, true},
        {"array_set_2D", 4, true},
        {"array_set_2D_post", 4, true},
        {"move_and_collide", 3, true},
        {"move_and_collide", 8, true},
        {"move_and_collide", 9, false},
        {"network_send_broadcast", 4, true},
        // Array and struct literals pass their elements, constructors their arguments.
        {"@@NewLKLArray@@", 3, true},
        {"@@NewLKLObject@@", 2, true},
    };
    for (const Case& c : cases) {
        const BuiltinSignature* s = BuiltinSignature_Find(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(BuiltinSignature_Takes(*s, c.count), c.takes) << c.name << " with " << c.count;
    }
    EXPECT_EQ(BuiltinSignature_Find("no_such_builtin"), nullptr);
}

}  // namespace
