// Tests keep running when a game ends: an uncaught script exception ends
// the game through VMExceptionHooks::endGame, which the fixtures point at
// ThrowGameEnded, so that control leaves the game's code at once as it does
// when the process ends.
#pragma once

#include <utility>

#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"

namespace vtest {

struct GameEnded {
    int code;
};

[[noreturn]] inline void ThrowGameEnded(int code) { throw GameEnded{code}; }

// Points the game end at ThrowGameEnded and forgets a game end that an
// earlier test left behind (the next uncaught exception ends the game again).
inline void CatchGameEnd() {
    g_VMExceptionHooks.endGame = ThrowGameEnded;
    Exception_Reset();
}

// The exit code the action ended the game with, or -1 when it did not end
// it. A test may go on with a game that ended (the exception state is
// cleared so that the next uncaught exception ends it again).
template <typename F>
int EndsGame(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (const GameEnded& e) {
        Exception_Reset();
        return e.code;
    }
    return -1;
}

}  // namespace vtest
