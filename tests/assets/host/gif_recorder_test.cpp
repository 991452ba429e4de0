// GIF recordings made from surfaces on the null device and handed back in
// buffers: the stream's blocks byte by byte, and the frames decoded by the
// system Python's imaging library (gif_check.py), whose quantised palettes
// and rasters are compared with the script's own transcription of the
// quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestProcess.h"
#include "assets/GifRecorder.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "host/GraphicBuiltinsFixture.h"
#include "io/buffer/BufferTable.h"
#include "vm/RefTypes.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A surface of w x h filled with pixel words 0xAABBGGRR from `colour(x, y)`.
template <typename F>
int32_t MakeSurface(int32_t w, int32_t h, F colour, int32_t format = TEXTURE_FORMAT_RGBA8) {
    const int32_t s = Surface_Create(w, h, -1, format);
    // The pixel words are four bytes each, so a surface of another format is returned unfilled. A
    // failed creation also returns here, with its negative id for the caller to check.
    if (s < 0 || format != TEXTURE_FORMAT_RGBA8) return s;
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = colour(x, y);
    // The upload goes straight into the surface's own texture, so the pixels are exactly those of
    // `colour`, with no drawing or blending in between.
    Texture_UploadPixels(pixels.data(), TexturePage_GetTexture(Surface_GetTextureId(s)), w, h);
    return s;
}

RValue SurfaceRef(int32_t s) { return RValue_MakeRef(REFTAG_SURFACE, s); }

// `more` holds the optional arguments after the delay: the x and y offset into the surface, then
// the quantising mode, where 0 selects the fixed palette. Left empty, the frame is quantised. A
// result that is not a real becomes -12345, which matches neither the 0 of success nor the -1 of a
// refusal.
double AddSurface(double gif, int32_t surface, double delay, std::vector<double> more = {}) {
    std::vector<RValue> args = {RValue_MakeReal(gif), SurfaceRef(surface), RValue_MakeReal(delay)};
    for (double m : more) args.push_back(RValue_MakeReal(m));
    RValue r = Call("gif_add_surface", args);
    return RValue_GetKind(&r) == VALUE_REAL ? r.real : -12345;
}

// The stream of a recording (gif_save_buffer), its buffer deleted.
Bytes Finish(double gif) {
    const double index = Real("gif_save_buffer", {gif});
    Bytes out;
    // A refused save yields -1, for which no buffer is found, and the result stays empty.
    // Otherwise the bytes up to the write cursor are copied out before the slot is freed, because
    // the data goes with the buffer.
    if (CBuffer* b = Buffer_Get(int32_t(index))) {
        out.assign(b->m_data, b->m_data + b->m_cursor);
        Buffer_FreeSlot(int32_t(index));
    }
    return out;
}

bool Contains(const Bytes& stream, const Bytes& piece) {
    return std::search(stream.begin(), stream.end(), piece.begin(), piece.end()) != stream.end();
}

// Lines of gif_check.py's output, split into words.
struct CheckOutput {
    std::vector<std::vector<std::string>> lines;
    // Returns the first line whose opening word is `key`, so for "frame" in the info output that
    // is frame 0. The pointer refers into `lines` and holds only while this object lives
    // unchanged.
    const std::vector<std::string>* Line(const std::string& key) const {
        for (const auto& l : lines)
            if (!l.empty() && l[0] == key) return &l;
        return nullptr;
    }
    // `from` counts words with the key as word 0. The palette line reads "palette 256 r g b ...",
    // so 2 skips the entry count as well. A missing key gives an empty vector, which is why
    // callers check sizes before indexing.
    std::vector<int> Numbers(const std::string& key, size_t from = 1) const {
        std::vector<int> v;
        if (const auto* l = Line(key))
            for (size_t i = from; i < l->size(); ++i) v.push_back(std::atoi((*l)[i].c_str()));
        return v;
    }
};

CheckOutput RunCheck(const std::string& arguments) {
    int status = -1;
    // Error output is merged into the captured text, so a failing script shows its own message in
    // the assertion below.
    const std::string out = vtest::RunCommand(
        std::string(VORREL_SYSTEM_PYTHON) + " " + VORREL_GIF_CHECK + " " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    CheckOutput c;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> l;
        for (std::string w; words >> w;) l.push_back(w);
        c.lines.push_back(l);
    }
    return c;
}

class GifRecorderTest : public GraphicBuiltinsTest {
protected:
    void SetUp() override {
        GraphicBuiltinsTest::SetUp();
        // Registration must outlive a single fixture object: the static flag keeps it to once per
        // process when several cases run in the same one.
        static bool registered = false;
        if (!registered) Gif_RegisterBuiltins();
        registered = true;
        // One folder per test: ctest runs the cases side by side.
        dir = fs::path(::testing::TempDir()) /
              (std::string("vorrel_gif_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Recordings go first, since an open one occupies a slot in the buffer table that is freed
        // next. The base class is torn down last, mirroring SetUp.
        GifRecorder_FreeAll();
        Buffer_FreeTable();
        Surface_EmptyStack();
        Surface_FreeAll();
        fs::remove_all(dir);
        GraphicBuiltinsTest::TearDown();
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string p = (dir / name).string();
        vtest::WriteFile(p, bytes);
        return p;
    }
    fs::path dir;
};

// A pattern with many colours.
uint32_t Pattern(int32_t x, int32_t y) {
    // Each channel wraps at 256, and the result depends on x and y alone, so tests can recompute
    // any source pixel. For x = 10, y = 3: r = 53, g = 21, b = 30, giving 0xFF1E1535.
    const uint32_t r = uint32_t(x * 5 + y) & 255, g = uint32_t(y * 7) & 255, b = uint32_t(x * y) & 255;
    return 0xFF000000u | b << 16 | g << 8 | r;
}

TEST_F(GifRecorderTest, TheFixedPaletteAndTheBackgroundIndex) {
    // The index packs three bits of red, three of green and two of blue: 200 >> 5 = 6, 100 >> 5 =
    // 3, 50 >> 6 = 0, so 6 << 5 | 3 << 2 | 0 = 204. The colour of an index is the middle of its
    // cell: 6 * 32 + 15 = 207, 3 * 32 + 15 = 111 and 0 * 64 + 31 = 31.
    EXPECT_EQ(Gif_FixedIndex(200, 100, 50), 204);
    EXPECT_EQ(Gif_FixedColour(204), 207u | 111u << 8 | 31u << 16);
    EXPECT_EQ(Gif_FixedColour(255), 239u | 239u << 8 | 223u << 16);
    EXPECT_EQ(Gif_FixedColour(0), 15u | 15u << 8 | 31u << 16);
    struct Case {
        double colour;
        int background;
    };
    // Blue in the third byte, red in the low one.
    for (const Case c : {Case{double(0xFF0000), 3}, Case{double(0x0000FF), 224}, Case{-1, 0}}) {
        // A negative colour stands for the argument left out, which must give background index 0.
        // Pure blue fills the two low bits (3), pure red the three high ones (7 << 5 = 224).
        const double gif = c.colour < 0 ? Real("gif_open", {64, 64}) : Real("gif_open", {64, 64, c.colour});
        ASSERT_GE(gif, 0);
        const Bytes s = Finish(gif);
        // Nothing added: the older version, the screen, the fixed palette, the trailer.
        ASSERT_EQ(s.size(), 6u + 7u + 768u + 1u) << c.colour;
        EXPECT_EQ(std::string(s.begin(), s.begin() + 6), "GIF87a");
        // Width and height are little-endian 16-bit values. 0xF7 announces a global palette (bit
        // 7), eight bits per channel (7 in bits 4 to 6) and 2 << 7 = 256 entries (7 in the low
        // bits). The palette therefore starts at byte 13.
        EXPECT_EQ(Bytes(s.begin() + 6, s.begin() + 13), (Bytes{64, 0, 64, 0, 0xF7, uint8_t(c.background), 0}));
        for (int i = 0; i < 256; ++i) {
            const uint32_t f = Gif_FixedColour(i);
            EXPECT_EQ(s[13 + i * 3], f & 255);
            EXPECT_EQ(s[14 + i * 3], (f >> 8) & 255);
            EXPECT_EQ(s[15 + i * 3], (f >> 16) & 255);
        }
        EXPECT_EQ(s.back(), 0x3B);
    }
}

TEST_F(GifRecorderTest, EachFrameCarriesLoopingControlAndLocalPalette) {
    // 32 x 24 is 768 pixels, enough for the second frame, which is quantised and would be refused
    // below 503.
    const int32_t surf = MakeSurface(32, 24, Pattern);
    const double gif = Real("gif_open", {32, 24, double(0xFF0000)});
    ASSERT_EQ(AddSurface(gif, surf, double(0x12345), {0, 0, 0}), 0);
    ASSERT_EQ(AddSurface(gif, surf, 7), 0);
    const Bytes s = Finish(gif);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 6), "GIF89a");
    // The application block's last part is a sub-block of 3 bytes: the id 1 and a 16-bit loop
    // count, where 0 means endless, then the terminator.
    const Bytes netscape = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    // Fixed mode: the background index is the transparent one; the delay
    // keeps its low 16 bits.
    EXPECT_TRUE(Contains(s, netscape));
    // Flags 0x09 are disposal 2 shifted left by two, plus the transparency bit. The delay 0x2345
    // follows low byte first, then index 3, the blue background. After the image descriptor's
    // position and size, 0x87 announces a local palette of 256 entries.
    Bytes fixed = {0x21, 0xF9, 4, 0x09, 0x45, 0x23, 3, 0, 0x2C, 0, 0, 0, 0, 32, 0, 24, 0, 0x87};
    EXPECT_TRUE(Contains(s, fixed));
    // The delay of 7 belongs to the second frame alone, so a match proves that the loop block is
    // repeated directly before that frame's control block. The piece stops short of the
    // transparent index, which is not pinned down for a quantised frame.
    Bytes quantised = netscape;
    for (uint8_t b : {0x21, 0xF9, 4, 0x09, 7, 0}) quantised.push_back(b);
    EXPECT_TRUE(Contains(s, quantised));

    const CheckOutput info = RunCheck("info " + Write("blocks.gif", s));
    EXPECT_EQ(info.Numbers("size"), (std::vector<int>{32, 24}));
    EXPECT_EQ(info.Numbers("frames"), std::vector<int>{2});
    // The script reports the duration in milliseconds, hence the factor of 10: 9029 hundredths
    // become 90290.
    const std::vector<int> first = info.Numbers("frame");
    // Frame 0: 0x2345 hundredths, restore to background, transparent 3, loop for ever.
    EXPECT_EQ(first, (std::vector<int>{0, 0x2345 * 10, 2, 3, 0}));
}

TEST_F(GifRecorderTest, FixedModeMapsEveryPixelAndFillsOutsideWithTheBackground) {
    const int32_t surf = MakeSurface(40, 30, Pattern);
    // A window 8 pixels past the right edge and 4 below the top.
    const double gif = Real("gif_open", {40, 30, double(0x0000FF)});
    // Frame pixel (0, 0) shows surface pixel (8, 4), whose colour 44, 28, 32 maps to index 32.
    // Columns from 32 and rows from 26 lie outside the surface and must hold 224, the index of the
    // red background.
    ASSERT_EQ(AddSurface(gif, surf, 4, {8, 4, 0}), 0);
    const CheckOutput frame = RunCheck("frame " + Write("fixed.gif", Finish(gif)) + " 0");
    const std::vector<int> palette = frame.Numbers("palette", 2), raster = frame.Numbers("raster");
    ASSERT_EQ(frame.Numbers("palette").at(0), 256);
    ASSERT_EQ(raster.size(), 40u * 30u);
    for (int i = 0; i < 256; ++i) {
        const uint32_t f = Gif_FixedColour(i);
        EXPECT_EQ(palette[i * 3], int(f & 255));
        EXPECT_EQ(palette[i * 3 + 2], int((f >> 16) & 255));
    }
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const int32_t sx = x + 8, sy = y + 4;
            int expected = 224;
            if (sx < 40 && sy < 30) {
                const uint32_t p = Pattern(sx, sy);
                expected = Gif_FixedIndex(p & 255, (p >> 8) & 255, (p >> 16) & 255);
            }
            ASSERT_EQ(raster[size_t(y) * 40 + x], expected) << x << "," << y;
        }
}

TEST_F(GifRecorderTest, QuantisedFramesMatchTheQuantiserAndStayWithinItsError) {
    constexpr int32_t w = 160, h = 120;
    const int32_t surf = MakeSurface(w, h, Pattern);
    const double gif = Real("gif_open", {w, h});
    ASSERT_EQ(AddSurface(gif, surf, 3), 0);
    const CheckOutput frame = RunCheck("frame " + Write("quantised.gif", Finish(gif)) + " 0");
    Bytes raw;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The script gets the pixels as red, green, blue, alpha bytes, the order in which the
            // words lie in memory on a little-endian machine.
            const uint32_t p = Pattern(x, y);
            for (int k = 0; k < 4; ++k) raw.push_back(uint8_t(p >> (8 * k)));
        }
    const CheckOutput model = RunCheck("neuquant " + Write("pixels.raw", raw));
    const std::vector<int> palette = frame.Numbers("palette", 2), raster = frame.Numbers("raster");
    ASSERT_EQ(palette.size(), 768u);
    EXPECT_EQ(palette, model.Numbers("palette", 2));
    EXPECT_EQ(raster, model.Numbers("raster"));
    // Every pixel is the palette entry nearest to its source colour.
    ASSERT_EQ(raster.size(), size_t(w) * h);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = Pattern(int32_t(i % w), int32_t(i / w));
        const int c[3] = {int(p & 255), int((p >> 8) & 255), int((p >> 16) & 255)};
        auto distance = [&](int k) {
            return std::abs(palette[k * 3] - c[0]) + std::abs(palette[k * 3 + 1] - c[1]) +
                   std::abs(palette[k * 3 + 2] - c[2]);
        };
        // The distance is a sum of three absolute differences, at most 765, so 1000 lies above
        // every candidate. Distances are compared instead of indices because two palette entries
        // may be equally near.
        int nearest = 1000;
        for (int k = 0; k < 256; ++k) nearest = std::min(nearest, distance(k));
        ASSERT_EQ(distance(raster[i]), nearest) << i;
    }
}

TEST_F(GifRecorderTest, FramesDecodeWithTheirDelaysAndDisposal) {
    const int32_t red = MakeSurface(32, 32, [](int32_t, int32_t) { return 0xFF0000FFu; });
    const int32_t green = MakeSurface(32, 32, [](int32_t, int32_t) { return 0xFF00FF00u; });
    const double gif = Real("gif_open", {32, 32});
    ASSERT_EQ(AddSurface(gif, red, 5, {0, 0, 0}), 0);
    ASSERT_EQ(AddSurface(gif, green, 10), 0);
    ASSERT_EQ(AddSurface(gif, red, 2), 0);
    const std::string path = Write("frames.gif", Finish(gif));
    const CheckOutput info = RunCheck("info " + path);
    EXPECT_EQ(info.Numbers("frames"), std::vector<int>{3});
    int seen = 0;
    // Milliseconds for delays of 5, 10 and 2 hundredths. In a frame line word 2 is the duration
    // and word 3 the disposal.
    const int durations[] = {50, 100, 20};
    for (const auto& l : info.lines) {
        if (l.empty() || l[0] != "frame") continue;
        EXPECT_EQ(std::atoi(l[2].c_str()), durations[seen]) << seen;
        EXPECT_EQ(l[3], "2") << seen;
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    // The green frame decodes green (no channel off by more than the
    // quantiser's reach of a one-colour frame).
    const std::vector<int> rgba = RunCheck("rgba " + path + " 1").Numbers("rgba");
    ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(rgba[i], 0) << i;
        ASSERT_EQ(rgba[i + 1], 255) << i;
        ASSERT_EQ(rgba[i + 2], 0) << i;
    }
}

TEST_F(GifRecorderTest, BadRecordingsSurfacesAndSmallFramesAddNothing) {
    const int32_t surf = MakeSurface(32, 32, Pattern);
    const int32_t r8 = MakeSurface(32, 32, Pattern, TEXTURE_FORMAT_R8);
    ASSERT_GE(r8, 0);
    EXPECT_EQ(Real("gif_open", {64}), -1);
    EXPECT_NE(std::string(Error_LastText()).find("gif_open: must specify dimensions for gif"), std::string::npos);
    const double gif = Real("gif_open", {32, 32});
    // Index 0 shows that the failed open above used up no slot.
    ASSERT_EQ(gif, 0);
    EXPECT_EQ(AddSurface(5, surf, 1), -1);
    EXPECT_EQ(AddSurface(-1, surf, 1), -1);
    EXPECT_EQ(AddSurface(gif, 12345, 1), -1);
    EXPECT_EQ(AddSurface(gif, r8, 1), -1);
    EXPECT_NE(Output().find("gif_add_surface - can't add surface with format surface_r8unorm, must be "
                            "surface_rgba8unorm\n"),
              std::string::npos)
        << Output();
    const int32_t freed = MakeSurface(32, 32, Pattern);
    Surface_FreeTextures(freed);
    Surface_RemoveRecord(freed);
    EXPECT_EQ(AddSurface(gif, freed, 1), -1);
    // A quantised frame below 503 pixels.
    const double tiny = Real("gif_open", {20, 20});
    // Clearing the earlier error makes sure that the text found below comes from this call. 20 x
    // 20 is 400 pixels, under the floor, and the refusal leaves the recording usable for the
    // fixed-palette frame that follows.
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(AddSurface(tiny, surf, 1), -1);
    EXPECT_NE(std::string(Error_LastText()).find("Gif too small"), std::string::npos);
    EXPECT_EQ(AddSurface(tiny, surf, 1, {0, 0, 0}), 0) << "the fixed palette has no such floor";
    // Screens a stream cannot describe.
    EXPECT_EQ(Real("gif_open", {0, 10}), -1);
    // The screen size is stored in 16 bits, so 65535 is the largest side.
    EXPECT_EQ(Real("gif_open", {70000, 10}), -1);
    // Saving empties the slot: a second save of it does nothing.
    const Bytes s = Finish(gif);
    // 6 + 7 + 768 + 1 bytes, the length of a recording without frames: none of the refused
    // surfaces left anything in the stream.
    EXPECT_EQ(s.size(), 782u);
    EXPECT_EQ(Real("gif_save_buffer", {gif}), -1);
    EXPECT_EQ(Call("gif_save", {RValue_MakeReal(gif), RValue_MakeReal(0)}).real, -1);
    EXPECT_FALSE(GifRecorder_IsOpen(int32_t(gif)));
    EXPECT_TRUE(GifRecorder_IsOpen(int32_t(tiny)));
}

TEST_F(GifRecorderTest, SlotsAreReusedAndTheTableDoubles) {
    EXPECT_EQ(Real("gif_open", {8, 8}), 0);
    EXPECT_EQ(GifRecorder_SlotCount(), 1);
    EXPECT_EQ(Real("gif_open", {8, 8}), 1);
    EXPECT_EQ(Real("gif_open", {8, 8}), 2);
    // The table grows 1, 2, 4, so three open recordings leave one slot spare. The next open still
    // takes the freed slot 1, not the unused slot 3.
    EXPECT_EQ(GifRecorder_SlotCount(), 4);
    Finish(1);
    EXPECT_EQ(Real("gif_open", {8, 8}), 1);
}

TEST_F(GifRecorderTest, ARecordingWhoseBufferWasDeletedWritesIntoNoOtherBuffer) {
    // Creating and freeing a buffer reveals which index the recording's own buffer will get.
    const int32_t before = Buffer_Create(1, BUFFER_FIXED, 1);
    Buffer_FreeSlot(before);
    // The recording takes the lowest free buffer slot.
    const double gif = Real("gif_open", {16, 16});
    ASSERT_NE(Buffer_Get(before), nullptr);
    Buffer_FreeSlot(before);
    // The new buffer lands on the index the recording still remembers. The save must notice that
    // this is not its buffer: it reports the index, leaves the cursor at 0 and closes the
    // recording all the same.
    const int32_t other = Buffer_Create(4, BUFFER_GROW, 1);
    ASSERT_EQ(other, before);
    EXPECT_EQ(Real("gif_save_buffer", {gif}), -1);
    EXPECT_NE(std::string(Error_LastText()).find("Illegal Buffer Index " + std::to_string(before)), std::string::npos);
    EXPECT_EQ(Buffer_Get(other)->m_cursor, 0u);
    EXPECT_FALSE(GifRecorder_IsOpen(int32_t(gif)));
}

}  // namespace
