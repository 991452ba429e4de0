/*
 * Builds in-memory WAV blocks and runs the audio library against a memory device, so tests can
 * measure rendered samples without sound hardware. SetUp resets the library's hooks and routes its
 * log to the current fixture. AddSound then registers data that the fixture keeps, and Start swaps
 * in the memory device, which must happen before Render or TickAndRender since both read through
 * it.
 */
#include "LibraryTestSupport.h"

#include "audio/mixer/MixerServices.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
// The log callback carries no user pointer, so the running fixture is reached through this one;
// while it is null, messages are dropped.
LibraryTest* g_test = nullptr;
void CaptureLog(int level, const char* text) {
    if (g_test) g_test->log.emplace_back(level, text);  // NOLINT: the fixture's own record
}
}  // namespace

std::vector<std::uint32_t> MakeWavBlock(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::vector<std::uint8_t> image;
    auto put32 = [&](std::uint32_t v) {
        // Low byte first whatever the host order: 48000 (0xBB80) becomes 80 BB 00 00.
        for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        image.push_back(static_cast<std::uint8_t>(v));
        image.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { image.insert(image.end(), t, t + 4); };
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    tag("RIFF");
    // Counts the bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header,
    // then the samples.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    tag("data");
    put32(dataBytes);
    for (std::int16_t s : samples) put16(static_cast<std::uint16_t>(s));
    // One length word plus the image rounded up to whole words, zero padded. Three samples make 50
    // bytes, so 1 + 13 words with block[0] = 50.
    std::vector<std::uint32_t> block(1 + (image.size() + 3) / 4, 0);
    block[0] = static_cast<std::uint32_t>(image.size());
    std::memcpy(block.data() + 1, image.data(), image.size());
    return block;
}

std::vector<std::uint32_t> MakeDcBlock(std::int16_t value, std::uint32_t frames) {
    return MakeWavBlock(std::vector<std::int16_t>(frames, value));
}

std::vector<std::uint32_t> ReadFileBlock(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file still yields one word holding 0, unlike the empty vector returned for an
    // unreadable one.
    std::vector<std::uint32_t> block(1 + (bytes.size() + 3) / 4, 0);
    block[0] = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(block.data() + 1, bytes.data(), bytes.size());
    return block;
}

double Level(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) sum += std::fabs(samples[i]);
    // The divisor is the requested range, so positions past the end count as silence: five samples
    // of 1.0 over [0, 10) give 0.5.
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

void LibraryTest::SetUp() {
    g_test = this;
    ZBAL_Quit();
    static const ZBAL_LoggerFunctions logger{CaptureLog};
    ZBAL_SetLogger(&logger);
    ZBAL_SetAllocator(nullptr);
    ZBAL_SetFileSystem(nullptr);
    ZBAL_SetMutexFunctions(nullptr);
    ZBAL_SetThreadFunctions(nullptr);
    // Decoders are stepped by ZBAL_SubTick on the test's thread.
    ZBAL_SetDecoderThreaded(false);
    ZBAL_SetGroupLoaderStepHook(nullptr);
    ZBAL_ListenerSetGlobalMask(1);  // the mask outlives a quit
    Mixer_ResetDeviceChangeState();
    Mixer_SetLastMixTimeValue(0);
    zbalGetError();
}

void LibraryTest::TearDown() {
    ZBAL_Quit();
    Mixer_SetLastMixTimeValue(0);
    // Cleared after ZBAL_Quit so that messages logged during shutdown still reach this fixture.
    g_test = nullptr;
}

std::int32_t LibraryTest::AddSound(const char* name, std::vector<std::uint32_t> block, std::int32_t kind, float gain) {
    AudioAssetDesc d;
    d.name = name;
    d.kind = kind;
    d.gain = gain;
    // Taken before the push below, so it equals the block's position in blocks.
    d.indexInGroup = static_cast<std::uint32_t>(blocks.size());
    std::int32_t id = -1;
    EXPECT_EQ(ZBAL_AudioCreate(&d, &id), ZBAL_OK);
    // Moving keeps each block's heap buffer in place, so pointers already handed to the library
    // survive later growth of blocks.
    blocks.push_back(std::move(block));
    const auto& b = blocks.back();
    EXPECT_EQ(ZBAL_GroupSetAssetData(0, static_cast<std::int32_t>(d.indexInGroup), b.data(), b.size() * 4), ZBAL_OK);
    return id;
}

void LibraryTest::Start() {
    // A failed ASSERT leaves only Start, with device still null.
    ASSERT_EQ(ZBAL_Init(), ZBAL_OK);
    MixerContext* c = zbalcGetCurrentContext();
    ASSERT_NE(c, nullptr);
    zbalcCloseDevice(c->device);
    device = new ALCdevice_memory(mixer::kFormatStereoFloat, 48000);
    c->SetDevice(device);
}

std::int32_t LibraryTest::Play(std::int32_t sound, double priority, bool loop, double gain) {
    AudioPlayOptions o;
    o.sound = sound;
    o.priority = priority;
    o.loop = loop;
    o.gain = gain;
    std::uint32_t id = 0;
    EXPECT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
    return static_cast<std::int32_t>(id);
}

std::vector<float> LibraryTest::Render(int frames) {
    const float* out = device->RenderFloat(frames);
    std::vector<float> left(static_cast<std::size_t>(frames));
    // Output is interleaved stereo, so frame 3's left sample is out[6].
    for (int i = 0; i < frames; ++i) left[static_cast<std::size_t>(i)] = out[i * 2];
    return left;
}

std::vector<float> LibraryTest::TickAndRender(int frames) {
    EXPECT_EQ(ZBAL_Tick(), ZBAL_OK);
    return Render(frames);
}

int LibraryTest::CountLog(const std::string& text) const {
    int n = 0;
    for (const auto& e : log)
        if (e.second == text) ++n;
    return n;
}
