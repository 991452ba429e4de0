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
#include "platform/CommandLine.h"

namespace {

// Pushes a new empty struct; a new array of two new structs.
const std::string S = "call.i @@NewObject@@(0)\n";
const std::string A = S + S + "call.i @@NewLKLArray@@(2)\n";

std::string Code(const std::string& name, const std::string& body) { return "[code " + name + "]\n" + body + "\n"; }

std::string Game(bool copyOnWrite) {
    return "[game]\nname = barrier\nformat_version = 17\ngame_speed = 60\n\n[options]\ncopy_on_write_arrays = " +
           std::string(copyOnWrite ? "true" : "false") + "\n\n" +
           Code("keeper_create",
                // self.list = [{}, {}]; global.box = {list: self.list}; an alarm
                A + "pop.v.v self.$list$\n" + S + "pop.v.v global.$box$\npush.v self.$list$\npush.v global.$box$\n"
                    "pop.v.v value.$list$\npush.i.e 3\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i alarm_set(2)\npopz.v\n"
                    "call.i ds_map_create(0)\npop.v.v self.$m$\n") +
           Code("keeper_step",
                // self.list[1] = {}; array_push(self.list, [{}]);
                S + "push.i 1\npop.v.v self.$list$ indexed\n" + S + "call.i @@NewLKLArray@@(1)\npush.v self.$list$\n"
                    "call.i array_push(2)\npopz.v\n"
                    // global.box.inner = {}; global.box.inner.back = global.box
                    + S + "push.v global.$box$\npop.v.v value.$inner$\npush.v global.$box$\npush.v global.$box$\n"
                    "push.v value.$inner$\npop.v.v value.$back$\n"
                    // global.copy = variable_clone(global.box); global.joined = array_concat(self.list, [{}, {}])
                    "push.v global.$box$\ncall.i variable_clone(1)\npop.v.v global.$copy$\n" + A +
                    "push.v self.$list$\ncall.i array_concat(2)\npop.v.v global.$joined$\n"
                    // global.box.list[0] = {}: the array is shared with self.list
                    + S + "push.v global.$box$\npush.v value.$list$\npop.v.v global.$shared$\npush.i 0\n"
                    "pop.v.v global.$shared$ indexed\n"
                    // ds_map_set(self.m, "k", {}); global.values = ds_map_values_to_array(self.m, global.joined)
                    + S + "push.s \"k\"\nconv.s.v\npush.v self.$m$\ncall.i ds_map_set(3)\npopz.v\n"
                          "push.v global.$joined$\npush.v self.$m$\ncall.i ds_map_values_to_array(2)\n"
                          "pop.v.v global.$values$\n") +
           Code("keeper_alarm",
                // a method bound to global.box, kept in it; the alarm again
                "push.i @scr_noop\nconv.i.v\npush.v global.$box$\ncall.i method(2)\npush.v global.$box$\n"
                "pop.v.v value.$bound$\npush.i.e 3\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i alarm_set(2)\npopz.v\n") +
           Code("c_noop", "push.i.e 0\nconv.i.v\nret.v\n") + "[script scr_noop]\ncode = c_noop\n\n"
           "[object o_keeper]\nevent create = keeper_create\nevent step 0 = keeper_step\nevent alarm 0 = keeper_alarm\n\n"
           "[room r0]\ninstance o_keeper 0 0\ninstance o_keeper 32 0\n";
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
