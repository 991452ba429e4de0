// The collision game fixture with the motion, path and planner builtins
// and the PATH chunk reader installed.
#pragma once

#include "CollisionGame.h"
#include "collision/planning/MotionBuiltins.h"
#include "collision/planning/Path.h"
#include "collision/planning/PathBuiltins.h"
#include "collision/planning/StepPlanners.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "vm/Error.h"

namespace coltest {

// Extends the collision fixture with motion, step planner and path builtins, registered once per
// process after Install. Paths, potential settings and the PATH reader are set afresh on each
// call, so one test's values don't reach the next game.
inline void InstallMotion() {
    static bool registered = false;
    Install();
    if (!registered) {
        registered = true;
        Motion_RegisterBuiltins();
        StepPlanner_RegisterBuiltins();
        Path_RegisterBuiltins();
        Path_RegisterDrawBuiltins();
    }
    Path_FreeAll();
    g_MPPotentialSettings = MPPotentialSettings{};
    GameData_SetChunkReader(ChunkTag("PATH"), PATH_Load);
}

class MotionGameTest : public CollisionGameTest {
protected:
    void SetUp() override {
        CollisionGameTest::SetUp();
        // Must follow the base SetUp, which stores plain Install in the same hook.
        rttest::g_installSubsystems = InstallMotion;
    }
    void TearDown() override {
        // The base unloads the game before its paths are freed.
        CollisionGameTest::TearDown();
        GameData_SetChunkReader(ChunkTag("PATH"), nullptr);
        Path_FreeAll();
        g_ErrorState.suppressed = false;
    }
    // Runs f with errors suppressed; true when it raised one.
    template <typename F>
    static bool Raises(F&& f) {
        // Calls must not nest: an inner Raises would switch suppression off and clear the error
        // flag for the outer one.
        g_ErrorState.suppressed = true;
        g_ErrorState.errorWhileSuppressed = false;
        f();
        const bool raised = g_ErrorState.errorWhileSuppressed;
        g_ErrorState.suppressed = false;
        g_ErrorState.errorWhileSuppressed = false;
        return raised;
    }
    static RValue Num(double v) { return RValue_MakeReal(v); }
    // Reads the number without checking the kind, so pass only real results.
    static double Real(const RValue& r) { return r.real; }
};

}  // namespace coltest
