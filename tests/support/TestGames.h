// Games for tests, written by the builder from its text form, and pieces of
// that text that many tests write.
#pragma once

#include <string>
#include <string_view>

#include "GameDataBuilder.h"

namespace vtest {

// Builds a whole game data file; `origin` names the text in build errors.
vorrel::builder::GameImage BuildGame(std::string_view text, const std::string& origin = "test.txt");

// A code entry that hands `text` to a one-argument builtin and drops the
// result.
std::string LogCode(const std::string& name, const std::string& text,
                    const std::string& builtin = "show_debug_message");

}  // namespace vtest
