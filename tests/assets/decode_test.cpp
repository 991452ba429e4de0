// Image decoders: PNG, GIF and JPEG files made at build time, compared with
// the pixels they were made from (lossless formats) or with a second
// decoder's output (JPEG); the compact format from hand-written streams;
// cut and corrupted files refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/ImageDecode.h"
#include "core/MemoryManager.h"
#include "platform/Jobs.h"
#include "platform/Thread.h"
#include "vm/Error.h"

namespace {

#ifdef VORREL_TEST_IMAGES
// Compares decoded images with reference pixels, feeds the decoders damaged data and checks how
// asynchronous decodes report back. Tests that need image files are built only when
// VORREL_TEST_IMAGES names their folder; the others make their input in memory. Ownership differs
// by decoder: PNG pixels stay with one shared reader until PNG_FreeReader, while the other
// decoders hand over a buffer that the receiver releases with MEM_FREE. Limits and scales set by a
// test are process-wide and have to be put back. A file that cannot be opened reads as an empty
// vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Expected pixels, four bytes each in the order red, green, blue, alpha. A size of 0 x 0 means
// that the reference could not be loaded.
struct Reference {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

std::string ImagePath(const std::string& name) { return std::string(VORREL_TEST_IMAGES) + "/" + name; }

// The file holds width and height as two 4-byte integers, then the pixels. A missing or short file
// gives a 0 x 0 reference, which the tests' size assertions then catch.
Reference LoadReference(const std::string& name) {
    Reference r;
    std::vector<uint8_t> b = ReadFile(ImagePath(name + ".rgba"));
    if (b.size() < 8) return r;
    std::memcpy(&r.w, b.data(), 4);
    std::memcpy(&r.h, b.data() + 4, 4);
    r.rgba.assign(b.begin() + 8, b.end());
    return r;
}

// Largest difference of any channel between decoded pixels and the reference.
int MaxDifference(const uint32_t* pixels, const Reference& ref) {
    // The loop runs over the reference's bytes, so the decoded image must be at least as large;
    // callers assert equal sizes first. An empty reference would give 0, the same as a perfect
    // match.
    int worst = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(pixels);
    for (size_t i = 0; i < ref.rgba.size(); ++i) worst = std::max(worst, std::abs(int(p[i]) - int(ref.rgba[i])));
    return worst;
}

class DecodeFiles : public ::testing::Test {
protected:
    // The headless flag is set after the reset so that the reset cannot undo it.
    void SetUp() override {
        Thread_SetMainMarker();
        Error_ResetState();
        g_ErrorState.headless = true;
    }
};

TEST_F(DecodeFiles, PngKindsDecodeToTheirPixels) {
    for (const char* name : {"rgba8", "rgba8_interlaced", "rgb8", "rgb8_trns", "rgba16", "grey8", "grey2",
                             "greyalpha8", "palette4", "palette4_trns"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFile(ImagePath(std::string(name) + ".png"));
        const Reference ref = LoadReference(name);
        ASSERT_FALSE(file.empty());
        int32_t w = 0, h = 0;
        ASSERT_TRUE(PNG_GetSize(file.data(), int32_t(file.size()), &w, &h));
        EXPECT_EQ(w, ref.w);
        EXPECT_EQ(h, ref.h);
        uint32_t* pixels = PNG_Decode(file.data(), int32_t(file.size()), &w, &h, false);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, ref.w);
        ASSERT_EQ(h, ref.h);
        EXPECT_EQ(MaxDifference(pixels, ref), 0);
        // Without this the next file's decode would return this image again, since the shared
        // reader keeps what it holds.
        PNG_FreeReader();
    }
}

TEST_F(DecodeFiles, TheSharedPngReaderKeepsItsImageUntilFreed) {
    const std::vector<uint8_t> a = ReadFile(ImagePath("rgb8.png")), b = ReadFile(ImagePath("grey2.png"));
    int32_t w, h;
    uint32_t* first = PNG_Decode(a.data(), int32_t(a.size()), &w, &h, false);
    uint32_t* second = PNG_Decode(b.data(), int32_t(b.size()), &w, &h, false);
    EXPECT_EQ(first, second) << "the second decode returns the first image";
    PNG_FreeReader();
    PNG_FreeReader();  // an empty slot: nothing happens
}

TEST_F(DecodeFiles, PngScaleHalvesUntilASideReachesOne) {
    const std::vector<uint8_t> file = ReadFile(ImagePath("rgba8.png"));  // 13 x 9
    ImageDecode_SetTextureScale(4);
    int32_t w, h;
    // A scale of 4 means two halvings, each rounding down: 13 x 9 becomes 6 x 4, then 3 x 2.
    ASSERT_NE(PNG_Decode(file.data(), int32_t(file.size()), &w, &h, true), nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    PNG_FreeReader();
    ASSERT_NE(PNG_Decode(file.data(), int32_t(file.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, 13) << "no halving without allowScale";
    PNG_FreeReader();
    // The scale outlives the test, so it goes back to 1 for the tests that follow.
    ImageDecode_SetTextureScale(1);
}

TEST_F(DecodeFiles, GifImageIsPlacedAtItsOffsetWithTransparencyAndBleeding) {
    const std::vector<uint8_t> file = ReadFile(ImagePath("offset.gif"));
    const Reference ref = LoadReference("offset");
    int32_t w = 0, h = 0;
    uint32_t* pixels = ReadGIF(file.data(), int32_t(file.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, ref.w);
    ASSERT_EQ(h, ref.h);
    EXPECT_EQ(MaxDifference(pixels, ref), 0);
    MEM_FREE(pixels);
    // Bleeding: transparent pixels take the average colour of their opaque
    // neighbours and stay transparent.
    uint32_t* bled = ReadGIF(file.data(), int32_t(file.size()), &w, &h, true);
    ASSERT_NE(bled, nullptr);
    // Only alpha is compared, because bleeding changes the colours of transparent pixels on
    // purpose.
    for (int32_t i = 0; i < w * h; ++i) EXPECT_EQ(bled[i] >> 24, uint32_t(ref.rgba[size_t(i) * 4 + 3])) << i;
    MEM_FREE(bled);
}

TEST_F(DecodeFiles, JpegMatchesASecondDecoder) {
    for (const char* name : {"baseline", "progressive", "grey"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFile(ImagePath(std::string(name) + ".jpg"));
        const Reference ref = LoadReference(name);
        int32_t w = 0, h = 0;
        uint32_t* pixels = JPEG_Decode(file.data(), int32_t(file.size()), &w, &h);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, ref.w);
        ASSERT_EQ(h, ref.h);
        // JPEG decoders may round differently in the inverse transform and colour conversion, so a
        // difference of one per channel is accepted.
        EXPECT_LE(MaxDifference(pixels, ref), 1);
        MEM_FREE(pixels);
    }
}

// Every prefix and a sample of single-byte corruptions of every file: a
// decode gives an image or nothing, never a read outside the data.
TEST_F(DecodeFiles, CutAndCorruptedFilesNeverReadOutsideTheirData) {
    struct File {
        const char* name;
        int kind;  // 0 PNG, 1 GIF, 2 JPEG
    } files[] = {{"rgba8_interlaced.png", 0}, {"palette4_trns.png", 0}, {"offset.gif", 1}, {"progressive.jpg", 2}};
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> whole = ReadFile(ImagePath(f.name));
        // Runs one damaged input through the decoder that f.kind selects and releases the result.
        // The pixels themselves are not judged, as a damaged file may still give an image.
        auto decode = [&](const std::vector<uint8_t>& bytes) {
            // Exact-size copies so that the sanitizer sees any read past the end.
            std::vector<uint8_t> copy(bytes);
            // The zero-length prefix is passed as a null pointer with size 0, so that input is
            // covered too.
            uint8_t* data = copy.empty() ? nullptr : copy.data();
            int32_t w = -1, h = -1;
            uint32_t* p = nullptr;
            if (f.kind == 0) {
                p = PNG_Decode(data, int32_t(copy.size()), &w, &h, false);
                if (p) {
                    EXPECT_GT(w, 0);
                }
                // The pixels belong to the reader, so they are released here and not with
                // MEM_FREE. It is done after a refusal as well, so that each input starts with an
                // empty reader.
                PNG_FreeReader();
                return;
            }
            p = f.kind == 1 ? ReadGIF(data, int32_t(copy.size()), &w, &h, true) : JPEG_Decode(data, int32_t(copy.size()), &w, &h);
            MEM_FREE(p);
        };
        // Lengths 0 to 64 are all tried, as headers are there, and after that each seventh: 71, 78
        // and so on.
        for (size_t n = 0; n < whole.size(); n += (n < 64 ? 1 : 7)) decode(std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        for (size_t i = 0; i < whole.size(); i += 3) {
            std::vector<uint8_t> bad = whole;
            // XOR with 0xA5 flips four bits, so the byte is sure to change whatever it was.
            bad[i] ^= 0xA5;
            decode(bad);
        }
    }
    // Refused files may have left errors behind; later tests should not see them.
    Error_ResetState();
}

TEST_F(DecodeFiles, ACutJpegEndsWithWhatItHas) {
    const std::vector<uint8_t> whole = ReadFile(ImagePath("baseline.jpg"));
    // Keeps the end() - 30 below inside the vector.
    ASSERT_GT(whole.size(), 40u);
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 30);  // inside the scan data
    int32_t w = 0, h = 0;
    uint32_t* p = JPEG_Decode(cut.data(), int32_t(cut.size()), &w, &h);
    ASSERT_NE(p, nullptr) << "a cut file decodes as far as it goes";
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 24);
    MEM_FREE(p);
}
#endif

TEST(DecodeLimits, ImagesLargerThanTheLargestTextureAreRefused) {
    Thread_SetMainMarker();
    Error_ResetState();
    g_ErrorState.headless = true;
    // A compact image of 60000 x 60000 (what a 16-bit header allows).
    uint8_t qoi[16] = {'f', 'i', 'o', 'q', 0x60, 0xEA, 0x60, 0xEA, 0, 0, 0, 0, 0x41, 0, 0, 0};
    int32_t w = 7, h = 7;
    // Width and height are stored low byte first: 0x60, 0xEA reads as 0xEA60, which is 60000.
    EXPECT_EQ(QOI_Decode(qoi, 16, &w, &h), nullptr);
    EXPECT_EQ(w, 7) << "sizes untouched on failure";
    ImageDecode_SetMaxDimension(2);
    // The header now says 3 x 1. A width of 3 is over the limit of 2, and the same bytes decode
    // once the limit is raised, so the limit alone caused the refusal.
    qoi[4] = 3, qoi[5] = 0, qoi[6] = 1, qoi[7] = 0;
    EXPECT_EQ(QOI_Decode(qoi, 16, &w, &h), nullptr);
    ImageDecode_SetMaxDimension(16384);
    uint32_t* p = QOI_Decode(qoi, 16, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 3);
    MEM_FREE(p);
}

// ---- the compact format -------------------------------------------------------------------

std::vector<uint8_t> Compact(int w, int h, std::vector<uint8_t> stream) {
    // The header is 12 bytes: four of magic, width and height as 16-bit values with the low byte
    // first, and four that stay zero here but hold a length in the packed variant. The operations
    // follow directly.
    std::vector<uint8_t> b = {'f', 'i', 'o', 'q', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
    for (uint8_t v : stream) b.push_back(v);
    return b;
}

// Red is the lowest byte. Channels must be within 0 to 255, since a larger value would spill into
// the next one.
uint32_t Px(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(CompactFormat, OperationsDecodeAsTabled) {
    // Decoding starts from opaque black, and deltas are signed and wrap within a byte. Small delta
    // 0xB6 is 10 11 01 10: after the tag come R -1, G +1 and B -2, giving 255, 1, 254. Medium
    // delta 0xDF 0x7F carries R -1, G +7 and B -1. Short runs store their length less one, so 0x41
    // is two pixels; the long run stores it less 33, so 7 means 40. An index that was never stored
    // gives zero in all channels, alpha included.
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint8_t> stream;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"short run", 2, 1, {0x41}, {Px(0, 0, 0, 255), Px(0, 0, 0, 255)}},
        {"colour then index", 2, 1, {0xFF, 0x10, 0x20, 0x30, 0x40, 0x00}, {Px(16, 32, 48, 64), Px(16, 32, 48, 64)}},
        {"index never stored", 1, 1, {0x05}, {Px(0, 0, 0, 0)}},
        {"small delta", 1, 1, {0xB6}, {Px(255, 1, 254, 255)}},
        {"medium delta", 1, 1, {0xDF, 0x7F}, {Px(255, 7, 255, 255)}},
        // R +1 (00001), G -1 (11111), B +2 (00010), A -3 (11101)
        {"large delta", 1, 1, {0xE0, 0xFC, 0x5D}, {Px(1, 255, 2, 252)}},
        {"long run", 40, 1, {0x60, 0x07}, std::vector<uint32_t>(40, Px(0, 0, 0, 255))},
        // A run past the last pixel stops there; a stream that ends early leaves zeros.
        {"run past the end", 3, 1, {0x5F}, std::vector<uint32_t>(3, Px(0, 0, 0, 255))},
        {"stream ends early", 3, 1, {0x40}, {Px(0, 0, 0, 255), 0, 0}},
        {"cut colour operation", 2, 1, {0xFF, 0x10}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Compact(c.w, c.h, c.stream);
        int32_t w = 0, h = 0;
        uint32_t* p = QOI_Decode(file.data(), int32_t(file.size()), &w, &h);
        // Even the cut streams must give an image: once the header is accepted, missing operations
        // leave zero pixels and are no failure.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(std::vector<uint32_t>(p, p + size_t(c.w) * size_t(c.h)), c.pixels);
        MEM_FREE(p);
    }
}

TEST(CompactFormat, BadHeadersAreRefusedAndLeaveTheSizesAlone) {
    const std::vector<uint8_t> zeroWidth = Compact(0, 4, {0x40});
    std::vector<uint8_t> wrongMagic = Compact(1, 1, {0x40});
    wrongMagic[0] = 'x';
    std::vector<uint8_t> packedBad = Compact(1, 1, {1, 2, 3, 4});
    // This magic marks the packed variant, in which bytes 8 to 11 state a length and a bzip2
    // stream follows.
    std::memcpy(packedBad.data(), "2zoq", 4);
    packedBad[8] = 20;  // a stated length, then bytes that are no bzip2 stream
    std::vector<uint8_t> packedHuge = packedBad;
    // The stated length becomes 0x7FFFFFFF, the largest int32_t, which must be refused and not
    // merely fail to unpack.
    packedHuge[8] = 0xFF, packedHuge[9] = 0xFF, packedHuge[10] = 0xFF, packedHuge[11] = 0x7F;
    // The casts give the list one element type: zeroWidth is const and the other vectors are not,
    // so their addresses differ in type.
    for (const std::vector<uint8_t>* bytes : {&zeroWidth, static_cast<const std::vector<uint8_t>*>(&wrongMagic), static_cast<const std::vector<uint8_t>*>(&packedBad), static_cast<const std::vector<uint8_t>*>(&packedHuge)}) {
        // The value 99 is a marker: any write to the sizes before the refusal would show.
        int32_t w = 99, h = 99;
        EXPECT_EQ(QOI_Decode(bytes->data(), int32_t(bytes->size()), &w, &h), nullptr);
        EXPECT_EQ(w, 99);
        EXPECT_EQ(h, 99);
    }
    int32_t w, h;
    // One byte less than the 12-byte header.
    EXPECT_EQ(QOI_Decode(zeroWidth.data(), 11, &w, &h), nullptr) << "shorter than a header";
}

TEST(DecodeJobs, CallBackWithThePixelsOrWithNothing) {
    struct Seen {
        int calls = 0;
        int32_t w = 0, h = 0;
        bool pixels = false;
    } seen;
    // The callback receives ownership of the pixels and has to free them. It copies what it saw
    // into the Seen passed as user, so the pointer given with the request must stay valid until
    // the callback has run.
    auto callback = [](uint32_t* p, int32_t w, int32_t h, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        s->w = w;
        s->h = h;
        s->pixels = p != nullptr;
        MEM_FREE(p);
    };
    const std::vector<uint8_t> good = Compact(2, 1, {0x41});
    // The callback has already run when this call returns, which is why the plain fields of Seen
    // can be checked at once without waiting.
    EXPECT_TRUE(QOI_DecodeAsync(good.data(), int32_t(good.size()), callback, &seen, 0));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.pixels);
    EXPECT_EQ(seen.w, 2);
    const std::vector<uint8_t> bad = {1, 2, 3};
    // The return value tells only that the request was accepted. Three bytes that are no PNG still
    // give true, and the failure arrives through the callback as null pixels with a width of -1.
    EXPECT_TRUE(PNG_DecodeAsync(bad.data(), 3, callback, &seen, 0));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_FALSE(seen.pixels);
    EXPECT_EQ(seen.w, -1);
    // Null data, a zero length or a null callback is refused at once with false, and the callback
    // is not run, so the count stays at 2.
    EXPECT_FALSE(JPEG_DecodeAsync(nullptr, 5, callback, &seen, 0));
    EXPECT_FALSE(GIF_DecodeAsync(good.data(), 0, callback, &seen, 0));
    EXPECT_FALSE(QOI_DecodeAsync(good.data(), int32_t(good.size()), nullptr, nullptr, 0));
    EXPECT_EQ(seen.calls, 2);
}

TEST(DecodeJobs, RunOnTheJobWorkersOnceTheyExist) {
    JobManager_Init(2);
    // The fields are atomic because a worker writes them while the test thread polls. The main id
    // is taken when seen is constructed, on the test's own thread.
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<bool> onWorker{false};
        std::thread::id main = std::this_thread::get_id();
    } seen;
    auto callback = [](uint32_t* p, int32_t, int32_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->onWorker = std::this_thread::get_id() != s->main;
        MEM_FREE(p);
        // The count has to go up last: the polling loop stops as soon as it is nonzero, and
        // onWorker must be set by then.
        ++s->calls;
    };
    const std::vector<uint8_t> good = Compact(2, 1, {0x41});
    ASSERT_TRUE(QOI_DecodeAsync(good.data(), int32_t(good.size()), callback, &seen, -1));
    // Waits in steps of at least a millisecond, up to 5000 of them, so a lost callback fails the
    // test and does not hang it.
    for (int i = 0; i < 5000 && seen.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    JobManager_Shutdown();
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_TRUE(seen.onWorker.load());
}

TEST(ImageHalve, AveragesFourPixels) {
    // Each channel is averaged on its own and rounded down: red 15 / 4 = 3, green 19 / 4 = 4, blue
    // 23 / 4 = 5, alpha 513 / 4 = 128. The transparent pixel's colour weighs as much as the
    // others, and the result overwrites the start of the same array.
    uint32_t p[4] = {Px(0, 0, 0, 0), Px(4, 8, 12, 255), Px(8, 8, 8, 255), Px(3, 3, 3, 3)};
    Image_Halve(p, 2, 2, 1, 1);
    EXPECT_EQ(p[0], Px(3, 4, 5, 128));
}

}  // namespace
