#include <cstdlib>

#include "text/Font.h"

// The test host has no system font folder of its own: tests and users name
// one with VORREL_FONT_DIR.
std::string Font_DefaultSystemFolder() {
    const char* dir = std::getenv("VORREL_FONT_DIR");
    if (!dir || !*dir) return {};
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    return folder;
}
