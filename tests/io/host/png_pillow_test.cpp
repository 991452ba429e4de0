// PNG files of the writer read by an independent reader: Debian's Python
// imaging library (test host only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../IoTestSupport.h"
#include "io/FileArea.h"
#include "io/PngWrite.h"

namespace fs = std::filesystem;

namespace {

// Writes a 3 x 2 image through write_png_file into a temporary save directory, then has Python's
// PIL open the file in a child process and print its mode, size and pixel bytes, which are
// compared as one line of text.
class PngPillowTest : public IoTest {
protected:
    TempFolder m_folder;
};

TEST_F(PngPillowTest, PillowReadsTheFile) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow here";
    const fs::path save = fs::canonical(m_folder.Path());
    FileArea_SetSaveDirectory((save.string() + "/").c_str());
    const uint32_t image[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80336699u, 0x00123456u, 0x00000000u};
    ASSERT_TRUE(write_png_file("pillow.png", image, 3, 2, -1));
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "print(im.mode, im.size[0], im.size[1], *[b for p in im.getdata() for b in p])\" '" +
        (save / "pillow.png").string() + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got);
    // Pixels are 0xAABBGGRR, so 0x80336699 prints as 153 102 51 128 (red, green, blue, alpha).
    // 0x00123456 must keep its colour at alpha 0, as 86 52 18 0.
    EXPECT_STREQ(line, "RGBA 3 2 255 0 0 255 0 255 0 255 0 0 255 255 153 102 51 128 86 52 18 0 0 0 0 0\n");
}

}  // namespace
