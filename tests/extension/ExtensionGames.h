// Games that call the test DLLs, in the builder's text form, shared by the
// test host's runs of `vorrel` and the runs of Vorrel.exe under Wine.
#pragma once

#include <string>
#include <vector>

namespace exttest {

// A literal argument of a generated call: a real or a text.
struct Arg {
    bool text;
    std::string value;
};
inline Arg R(const std::string& v) { return {false, v}; }
inline Arg S(const std::string& v) { return {true, v}; }

// Code that calls `function` with the arguments and shows "LABEL: <result>".
std::string ShowCall(const std::string& label, const std::string& function, const std::vector<Arg>& args);

// A game named "ext_game" whose packages name the DLLs "ext_calls.dll" and
// "ext_callback.dll" (copied into the game's folder by the tests), with
// `create` as its one object's Create event (ending the game after it when
// `endInCreate`, else after `frames` frames), an async System event that
// shows the posted map and an Image Loaded event that shows its map and the
// sprite (the game ends after `images` of them).
std::string ExtensionGame(const std::string& create, bool endInCreate, const std::string& extraSections = "",
                          int frames = 20, int images = 1000);

// Create code that changes the game with these launch parameters
// (game_change with the game's own working directory), and the game it
// changes to: the same packages, its Create event showing "next game: 3"
// (add_numbers(1, 2)) and ending the game.
std::string GameChangeCode(const std::string& parameters);
std::string NextGame();

// The calls of the call-kind game and the lines each must print.
struct ExpectedCall {
    std::string code;
    std::string line;
    std::string otherLine = "";  // also right (struct members in either order)
};
std::vector<ExpectedCall> CallKindCases();

}  // namespace exttest
