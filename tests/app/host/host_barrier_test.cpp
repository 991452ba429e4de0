// Built games run in-process through the whole program (load, frames with
// their collector steps, game end) while the write-barrier audit watches:
// every struct or array the game's code, the builtins and the runtime store
// into another struct or array went through the barrier, frame after frame,
// with the collector freeing what the game drops in between.
#include <gtest/gtest.h>

#include <string>

#include "GCAudit.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "app/StartUp.h"
#include "core/GarbageCollector.h"
#include "platform/CommandLine.h"

namespace {

// Two keepers store structs and arrays every frame in many ways; "NEW" in
// the text pushes a new empty struct.
const char* kGame = R"(
[code keeper_create]
; self.list = [{}, {}]
NEW
NEW
call.i @@NewLKLArray@@(2)
pop.v.v self.$list$
; global.box = {}; global.box.list = self.list
NEW
pop.v.v global.$box$
push.v self.$list$
push.v global.$box$
pop.v.v value.$list$
; self.m = ds_map_create(); alarm[0] = 3
call.i ds_map_create(0)
pop.v.v self.$m$
push.i.e 3
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v

[code keeper_step]
; self.list[1] = {}
NEW
push.i 1
pop.v.v self.$list$ indexed
; array_push(self.list, [{}])
NEW
call.i @@NewLKLArray@@(1)
push.v self.$list$
call.i array_push(2)
popz.v
; global.box.inner = {}; global.box.inner.back = global.box
NEW
push.v global.$box$
pop.v.v value.$inner$
push.v global.$box$
push.v global.$box$
push.v value.$inner$
pop.v.v value.$back$
; global.copy = variable_clone(global.box)
push.v global.$box$
call.i variable_clone(1)
pop.v.v global.$copy$
; global.joined = array_concat(self.list, [{}, {}])
NEW
NEW
call.i @@NewLKLArray@@(2)
push.v self.$list$
call.i array_concat(2)
pop.v.v global.$joined$
; global.shared = global.box.list; global.shared[0] = {} (shared with self.list)
NEW
push.v global.$box$
push.v value.$list$
pop.v.v global.$shared$
push.i 0
pop.v.v global.$shared$ indexed
; ds_map_set(self.m, "k", {}); global.values = ds_map_values_to_array(self.m, global.joined)
NEW
push.s "k"
conv.s.v
push.v self.$m$
call.i ds_map_set(3)
popz.v
push.v global.$joined$
push.v self.$m$
call.i ds_map_values_to_array(2)
pop.v.v global.$values$

[code keeper_alarm]
; global.box.bound = method(global.box, scr_noop); alarm[0] = 3
push.i @scr_noop
conv.i.v
push.v global.$box$
call.i method(2)
push.v global.$box$
pop.v.v value.$bound$
push.i.e 3
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v

[code c_noop]
push.i.e 0
conv.i.v
ret.v

[script scr_noop]
code = c_noop

[object o_keeper]
event create = keeper_create
event step 0 = keeper_step
event alarm 0 = keeper_alarm

[room r0]
instance o_keeper 0 0
instance o_keeper 32 0
)";

std::string Game(bool copyOnWrite) {
    std::string text =
        "[game]\nname = barrier\nformat_version = 17\ngame_speed = 60\n\n[options]\n"
        "copy_on_write_arrays = " +
        std::string(copyOnWrite ? "true" : "false") + "\n" + kGame;
    for (size_t at = text.find("NEW"); at != std::string::npos; at = text.find("NEW", at))
        text.replace(at, 3, "call.i @@NewObject@@(0)");
    return text;
}

TEST(HostBarrier, ABuiltGameStoresEveryReferenceThroughTheWriteBarrier) {
    for (const bool copyOnWrite : {false, true}) {
        SCOPED_TRACE(copyOnWrite ? "arrays copied on write" : "arrays shared");
        const std::string path = ::testing::TempDir() + "/vorrel_barrier_game.win";
        vtest::WriteFile(path, vtest::BuildGame(Game(copyOnWrite)).bytes);
        CommandLine_Reset();
        const int64_t checkedBefore = GCAudit_Counts().checkedReferences;
        GCAuditSession audit;
        ProgramConfig config;
        // The collector runs whenever the live objects have doubled, so
        // that table slots are given back and taken again during the run.
        config.afterStart = [] { GC_SetMinimumThreshold(0); };
        const ProgramResult r = App_RunProgram("vorrel -windowless -frames 40 -game " + path, config);
        EXPECT_TRUE(r.loaded) << r.error;
        EXPECT_EQ(r.frames, 40);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(audit.Check("after the run"), "");
        EXPECT_GT(GCAudit_Counts().checkedReferences, checkedBefore) << "no new reference reached the audit";
        CommandLine_Reset();
    }
}

}  // namespace
