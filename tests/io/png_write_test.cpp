// PNG saving: files in the save area (folders made there, refused names,
// old files kept on failure) and buffers (appended at the cursor, all or
// nothing), read back with libpng's own reader (Pillow reads them in host/png_pillow_test.cpp).
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "IoTestSupport.h"
#include "io/FileArea.h"
#include "io/PngWrite.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"

namespace fs = std::filesystem;

namespace {

struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colourType = -1, bitDepth = -1;
    std::vector<uint32_t> pixels;  // 0xAABBGGRR
};

// Reads the header fields and the RGBA pixels of a PNG held in memory.
Decoded DecodePng(const uint8_t* data, size_t size) {
    Decoded d;
    if (size < 33 || png_sig_cmp(data, 0, 8) != 0) return d;
    // IHDR: colour type and bit depth as written (the reader converts them).
    d.bitDepth = data[24];
    d.colourType = data[25];
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return d;
    image.format = PNG_FORMAT_RGBA;
    d.width = image.width, d.height = image.height;
    d.pixels.resize(size_t(image.width) * image.height);
    d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return d;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Decoded DecodeFile(const fs::path& p) {
    const std::string bytes = ReadFile(p);
    return DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class PngWriteTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        save = fs::path(m_folder.Path()) / "save";
        fs::create_directories(save);
        FileArea_SetSaveDirectory((fs::canonical(save).string() + "/").c_str());
    }
    TempFolder m_folder;
    fs::path save;
};

// A 3 x 2 image with every kind of pixel: opaque, half and fully transparent
// ones whose colour must survive (nothing is premultiplied).
const uint32_t kImage[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80336699u, 0x00123456u, 0x00000000u};

TEST_F(PngWriteTest, FilesReadBackPixelForPixel) {
    const uint32_t red = 0xFF0000FFu;  // bytes FF 00 00 FF
    ASSERT_TRUE(write_png_file("red.png", &red, 1, 1, -1));
    Decoded d = DecodeFile(save / "red.png");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colourType, 6);
    EXPECT_EQ(d.bitDepth, 8);
    ASSERT_EQ(d.pixels.size(), 1u);
    EXPECT_EQ(d.pixels[0], red);

    // Two folders deep: both are made inside the save area.
    ASSERT_TRUE(write_png_file("shots/a/b.png", kImage, 3, 2, -1));
    d = DecodeFile(save / "shots" / "a" / "b.png");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.pixels, std::vector<uint32_t>(kImage, kImage + 6));
}

TEST_F(PngWriteTest, RefusedAndFailedSavesKeepTheOldFile) {
    const uint32_t red = 0xFF0000FFu;
    ASSERT_TRUE(write_png_file("keep.png", &red, 1, 1, -1));
    const std::string before = ReadFile(save / "keep.png");
    struct Case {
        const char* name;
        const uint32_t* pixels;
        int32_t width, height;
    };
    const Case cases[] = {
        {"keep.png", kImage, 0, 2},           // no width: libpng refuses the header
        {"keep.png", kImage, 3, -1},          // negative height
        {"keep.png", nullptr, 3, 2},          // no pixels
        {"keep.png", kImage, 0x7FFFFFFF, 1},  // wider than libpng allows
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(write_png_file(c.name, c.pixels, c.width, c.height, -1)) << c.width << "x" << c.height;
        EXPECT_EQ(ReadFile(save / "keep.png"), before);
    }
    EXPECT_NE(Output().find("[write_png_file] Error during writing header\n"), std::string::npos);
    // Names that leave the save area are refused before anything is made.
    for (const char* name : {"../escape.png", "sub/../../escape.png", ""}) {
        EXPECT_FALSE(write_png_file(name, kImage, 3, 2, -1)) << name;
    }
    EXPECT_FALSE(fs::exists(save.parent_path() / "escape.png"));
    EXPECT_FALSE(fs::exists(save / "sub"));
    EXPECT_NE(Output().find("not allowing file operation"), std::string::npos);
}

TEST_F(PngWriteTest, BuffersTakeTheImageAtTheCursorOrNothing) {
    const int32_t grow = Buffer_Create(4, BUFFER_GROW, 1);
    CBuffer* b = Buffer_Get(grow);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->WriteBytes(BUFFER_U8, "head", 4), BUFFER_OK);
    ASSERT_TRUE(write_png_file(nullptr, kImage, 3, 2, grow));
    EXPECT_EQ(std::memcmp(b->m_data, "head", 4), 0);
    ASSERT_GT(b->m_usedSize, 12u);
    EXPECT_EQ(b->m_cursor, b->m_usedSize);
    const Decoded d = DecodePng(b->m_data + 4, b->m_usedSize - 4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, std::vector<uint32_t>(kImage, kImage + 6));

    // A fixed buffer too small for the image takes none of it.
    const int32_t fixed = Buffer_Create(16, BUFFER_FIXED, 1);
    CBuffer* f = Buffer_Get(fixed);
    EXPECT_FALSE(write_png_file(nullptr, kImage, 3, 2, fixed));
    EXPECT_EQ(f->m_cursor, 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(f->m_data[i], 0) << i;

    // An index that names no buffer is a script error with that index.
    raised.clear();
    EXPECT_FALSE(write_png_file(nullptr, kImage, 3, 2, 77));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_NE(raised[0].find("Illegal Buffer Index 77"), std::string::npos);
}

}  // namespace
