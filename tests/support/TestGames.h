// Games for tests, written by the builder from its text form, and pieces of
// that text that many tests write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "GameDataBuilder.h"

namespace vtest {

// Builds a whole game data file; `origin` names the text in build errors.
vorrel::builder::GameImage BuildGame(std::string_view text, const std::string& origin = "test.txt");

// A text (a path, say) as the assembler's string syntax writes it:
// backslashes and quotes escaped.
std::string AsmEscaped(const std::string& text);

// A code entry that hands `text` to a one-argument builtin and drops the
// result.
std::string LogCode(const std::string& name, const std::string& text,
                    const std::string& builtin = "show_debug_message");

// A game named "probe_game" whose Create event writes "saved text" into
// probe.txt, loads it into a second buffer and shows it, writes the same
// buffer to `outside` (a path outside the save folder), saves the game to
// x.sav and loads it, then shows each folder variable on the line after a
// marker ("working:", "save:", "cache:", "temp:", "program:"); its first step
// ends the game. `sandboxOff` sets the game's file_sandbox_off option.
std::string FileProbeGame(const std::string& outside, bool sandboxOff);

// Games that once crashed, hung, overflowed a program or gave a wrong
// answer (a with-block over a destroyed instance, a damaged save applied):
// each runs `code` in its Create event (and ends the game when the code
// returns). `expected` is a text the program prints, `exitCode` the code it
// ends with (1 for the error reports). Both programs' tests run the whole
// table; the game has an object without events, o_fault_target (index 1),
// for the cases to create.
struct ScriptFaultCase {
    const char* what;
    std::string code;
    std::string expected;
    int exitCode;
};
std::vector<ScriptFaultCase> ScriptFaultCases();
// The game of one case (name "fault_probe").
std::string ScriptFaultGame(const ScriptFaultCase& c);

// The line after the line `marker` in a program's output ("(no marker)"
// when there is none); a carriage return is dropped.
std::string LineAfter(const std::string& output, const std::string& marker);

}  // namespace vtest
