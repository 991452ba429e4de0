#include "TestGames.h"

namespace vtest {

vorrel::builder::GameImage BuildGame(std::string_view text, const std::string& origin) {
    return vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, origin));
}

std::string LogCode(const std::string& name, const std::string& text, const std::string& builtin) {
    return "[code " + name + "]\npush.s \"" + text + "\"\nconv.s.v\ncall.i " + builtin + "(1)\npopz.v\n\n";
}

}  // namespace vtest
