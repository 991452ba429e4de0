// A built game run frame by frame with the collision subsystem installed,
// a 16x16 box sprite at index 0 and builtins that record collision events.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "MaskFixtures.h"
#include "RuntimeTestSupport.h"
#include "collision/CollisionBuiltins.h"
#include "collision/CollisionModule.h"
#include "collision/SpriteCollide.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Function.h"

namespace coltest {

using rttest::GameTest;

// Runs a game text and records its collision events in one shared list. Script code calls the C_
// builtins, which append a Hit to g_hits, and tests read the list afterwards. SetUp stores Install
// as the runtime's install hook and empties the list, so it has to come before Run, which loads
// the text, adds the box sprite and starts the game.
struct Hit {
    int32_t self, other;
    float x;
    // The order ignores x, so two hits of one pair at different positions compare as equivalent.
    bool operator<(const Hit& o) const { return std::tie(self, other) < std::tie(o.self, o.other); }
};
inline std::vector<Hit> g_hits;

inline void C_Hit(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    g_hits.push_back({self->id, other ? other->id : -1, self->x});
}
inline void C_HitReverse(RValue& r, CInstance* self, CInstance* other, int n, RValue* a) {
    C_Hit(r, self, other, n, a);
    self->hspeed = -self->hspeed;
}
inline void C_HitDestroyOther(RValue& r, CInstance* self, CInstance* other, int n, RValue* a) {
    // The hit is recorded first because C_Hit reads other's id.
    C_Hit(r, self, other, n, a);
    Instance_Destroy(other);
}

inline void Install() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        Function_Add("c_hit", C_Hit, 0);
        Function_Add("c_hit_reverse", C_HitReverse, 0);
        Function_Add("c_hit_destroy_other", C_HitDestroyOther, 0);
        Collision_RegisterBuiltins();
    }
    // Outside the guard: builtins are registered once per process, but this runs on every call.
    Collision_Install();
}

class CollisionGameTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        rttest::g_installSubsystems = Install;
        g_hits.clear();
    }
    void TearDown() override {
        rttest::Unload();
        rttest::g_installSubsystems = nullptr;
        g_IntegerCollisionBoxes = false;
    }
    // Loads the game, puts a 16x16 box sprite at index 0 and starts it.
    void Run(const std::string& text, bool integer = false) {
        rttest::Load(game, text);
        table.Add(MakeSprite({.width = 16, .height = 16, .maskType = 0}));
        g_IntegerCollisionBoxes = integer;
        // A failed assertion returns from Run only; the calling test body goes on.
        ASSERT_TRUE(rttest::Start());
    }
    static std::vector<CInstance*> Instances() {
        std::vector<CInstance*> out;
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) out.push_back(i);
        return out;
    }
    static void Place(CInstance* i, float x, float y) {
        i->x = x, i->y = y;
        // Writing x and y directly leaves the old box and tree entry behind, so both must be
        // marked stale.
        i->flags |= INSTFLAG_BBOX_DIRTY;
        g_CollisionHooks.markTreeDirty(i);
    }
    SpriteTable table;
};

// Calls a registered builtin the way a script does, with self and no other.
inline RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    // An unregistered name fails the test and returns real 0 instead of calling through a bad
    // index.
    int32_t index = -1;
    RValue result = RValue_MakeReal(0);
    if (!Function_Find(name, &index)) {
        ADD_FAILURE() << name << " is not registered";
        return result;
    }
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    entry->function(result, self, nullptr, int(args.size()), args.data());
    return result;
}

// CallCode("a", "c_hit") gives a section named a that calls c_hit without arguments and pops its
// result, leaving the stack balanced.
inline std::string CallCode(const std::string& name, const std::string& builtin) {
    return "[code " + name + "]\ncall.i " + builtin + "(0)\npopz.v\n\n";
}

}  // namespace coltest
