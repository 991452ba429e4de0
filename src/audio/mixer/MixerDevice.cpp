// The device record, speaker layouts and panning, opening with the null
// fall-back, and the null and memory devices.

#include "audio/mixer/MixerDevice.h"

#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"
#include "platform/Timing.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace mixer;

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Only one and two byte samples map to integer encodings; any other size is treated as float.
SampleEncoding EncodingOf(int format) {
    switch (zbalFormatBytesPerSample(format)) {
    case 1: return SampleEncoding::kUInt8;
    case 2: return SampleEncoding::kInt16;
    default: return SampleEncoding::kFloat32;
    }
}

// Turns a panning table index from 0 to 511 into an angle in radians, 0 ahead and positive to the
// right. Each quarter of 128 steps covers 90 degrees through an arctangent of a ratio, so the
// steps are not equal angles: 64 gives 45 degrees, 128 gives 90, 256 gives -180 and 384 gives -90.
// Index 512 would divide by zero.
float DirectionAngle(int k) {
    float kf = static_cast<float>(k);
    if (k < 128) return std::atan(kf / (128.0f - kf));
    if (k < 256) return kPi / 2 + std::atan((kf - 128.0f) / (256.0f - kf));
    if (k < 384) return std::atan((kf - 256.0f) / (384.0f - kf)) - kPi;
    return std::atan((kf - 384.0f) / (512.0f - kf)) - kPi / 2;
}

}  // namespace

ALCdevice_struct::ALCdevice_struct() {
    channelOrder[0] = kFrontLeft;
    channelOrder[1] = kFrontRight;
    // Any device but the initial one has to catch up with the mix clock before its first block;
    // see CatchUpSources.
    catchUpPending = !ZBAL_IsInitialDevice();
}

int ALCdevice_struct::BytesPerSample() const {
    switch (encoding) {
    case SampleEncoding::kUInt8: return 1;
    case SampleEncoding::kInt16: return 2;
    case SampleEncoding::kInt24: return 3;
    default: return 4;
    }
}

// Writes the interleaving order for 4, 6, 7 and 8 channels. Other counts return early and keep
// what channelOrder already holds, which is how mono and stereo keep the order set by
// InitSpeakerLayout.
void ALCdevice_struct::SetChannelOrder() {
    static const std::int32_t quad[] = {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
    static const std::int32_t s51[] = {kFrontLeft, kFrontRight, kFrontCenter, kLFE, kBackLeft, kBackRight};
    static const std::int32_t s61[] = {kFrontLeft, kFrontRight, kFrontCenter, kLFE, kBackCenter, kSideLeft, kSideRight};
    static const std::int32_t s71[] = {kFrontLeft, kFrontRight, kFrontCenter, kLFE,
                                       kBackLeft, kBackRight, kSideLeft, kSideRight};
    const std::int32_t* order = nullptr;
    int n = 0;
    switch (zbalFormatChannels(static_cast<int>(format))) {
    case 4: order = quad; n = 4; break;
    case 6: order = s51; n = 6; break;
    case 7: order = s61; n = 7; break;
    case 8: order = s71; n = 8; break;
    default: return;
    }
    std::memcpy(channelOrder, order, sizeof(std::int32_t) * static_cast<std::size_t>(n));
}

// Does its work once per device: it waits for the mix clock, moves the sources past any surplus
// frames and clears the flag. That first call returns the surplus; later calls return frames
// unchanged.
int ALCdevice_struct::CatchUpSources(int frames) {
    if (!catchUpPending) return frames;
    int surplus = ZBAL_WaitForMixFrames(frames, static_cast<int>(sampleRate));
    if (surplus > 0) AdvanceSources(this, surplus);
    catchUpPending = false;
    return surplus;
}

// Reads entries such as "fl=-30, fr=30" and overwrites the matching angles, in radians. Angles and
// speakers are both input and output: they start with the defaults, and speakers that are not
// named keep theirs. An unknown name ends the parsing and makes the result false, but entries
// already read stay applied and the arrays are still sorted.
bool ParseSpeakerLayout(const char* settingName, const char* text, float* angles, std::int32_t* speakers, int count) {
    static const struct { const char* shortName; const char* longName; std::int32_t channel; } names[] = {
        {"fl", "front-left", kFrontLeft}, {"fr", "front-right", kFrontRight}, {"fc", "front-center", kFrontCenter},
        {"bl", "back-left", kBackLeft},   {"br", "back-right", kBackRight},   {"bc", "back-center", kBackCenter},
        {"sl", "side-left", kSideLeft},   {"sr", "side-right", kSideRight},
    };
    char buf[256];
    // strncpy adds no terminator when the text fills the buffer, hence the next line. Text beyond
    // 255 characters is dropped.
    std::strncpy(buf, text ? text : "", sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    bool ok = true;
    char* p = buf;
    while (*p) {
        while (*p == ' ' || *p == ',') ++p;
        if (!*p) break;
        char* name = p;
        while (*p && *p != '=' && *p != ',') ++p;
        char* nameEnd = p;
        while (nameEnd > name && nameEnd[-1] == ' ') --nameEnd;
        // Saved before the terminator is written, because with no blank before the '=' nameEnd
        // equals p and the '=' is overwritten.
        char saved = *p;
        *nameEnd = '\0';
        std::int32_t channel = -1;
        for (const auto& n : names)
            if (std::strcmp(name, n.shortName) == 0 || std::strcmp(name, n.longName) == 0) channel = n.channel;
        if (channel < 0 || saved != '=') {
            ZBAL_Log(kLogWarning, "Unknown speaker for %s: \"%s\"\n", settingName, name);
            ok = false;
            break;
        }
        ++p;
        char* endp = nullptr;
        // strtol skips leading blanks and stops at the first non-digit; whatever follows up to the
        // next comma is ignored.
        long degrees = std::strtol(p, &endp, 10);
        p = endp;
        while (*p && *p != ',') ++p;
        if (degrees < -180 || degrees > 180) {
            ZBAL_Log(kLogWarning, "Invalid angle for speaker \"%s\": %ld\n", name, degrees);
            // A bad angle drops only this entry and does not change the result.
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (speakers[i] == channel) angles[i] = static_cast<float>(degrees) * kPi / 180.0f;
    }
    // Ascending angle, the first of equal angles first.
    for (int i = 0; i < count; ++i) {
        // Angle and speaker swap together so the pairs stay matched. InitSpeakerLayout depends on
        // this order when it looks for the two neighbours around a direction.
        int min = i;
        for (int j = i + 1; j < count; ++j)
            if (angles[j] < angles[min]) min = j;
        if (min != i) {
            std::swap(angles[i], angles[min]);
            std::swap(speakers[i], speakers[min]);
        }
    }
    return ok;
}

// Fills outputChannels, channelOrder and the panning table from the device's format, so the format
// must be set first. An unknown format leaves outputChannels and the table alone.
void InitSpeakerLayout(ALCdevice_struct* device) {
    // The first panned speakers have an angle in degrees, in ascending order. Where channels is
    // larger by one, the extra last speaker is the LFE, which has no direction.
    struct Layout { int channels; int panned; std::int32_t speakers[9]; float degrees[8]; };
    static const Layout mono = {1, 1, {kFrontCenter}, {0}};
    static const Layout stereo = {2, 2, {kFrontLeft, kFrontRight}, {-90, 90}};
    static const Layout quad = {4, 4, {kBackLeft, kFrontLeft, kFrontRight, kBackRight}, {-135, -45, 45, 135}};
    static const Layout s51 = {6, 5, {kBackLeft, kFrontLeft, kFrontCenter, kFrontRight, kBackRight, kLFE},
                               {-110, -30, 0, 30, 110}};
    static const Layout s61 = {7, 6, {kSideLeft, kFrontLeft, kFrontCenter, kFrontRight, kSideRight, kBackCenter, kLFE},
                               {-90, -30, 0, 30, 90, 180}};
    static const Layout s71 = {8, 7,
                               {kBackLeft, kSideLeft, kFrontLeft, kFrontCenter, kFrontRight, kSideRight, kBackRight, kLFE},
                               {-150, -90, -30, 0, 30, 90, 150}};
    const Layout* layout = nullptr;
    switch (device->format) {
    case kFormatMono8: case kFormatMono16: case kFormatMonoFloat: layout = &mono; break;
    case kFormatStereo8: case kFormatStereo16: case kFormatStereoFloat: layout = &stereo; break;
    case kFormatQuad8: case kFormatQuad16: case kFormatQuad32: layout = &quad; break;
    case kFormat51_8: case kFormat51_16: case kFormat51_32: layout = &s51; break;
    case kFormat61_8: case kFormat61_16: case kFormat61_32: layout = &s61; break;
    case kFormat71_8: case kFormat71_16: case kFormat71_32: layout = &s71; break;
    default: break;
    }
    if (layout) {
        device->outputChannels = layout->channels;
        std::int32_t speakers[9] = {};
        float angles[8] = {};
        for (int i = 0; i < layout->channels; ++i) speakers[i] = layout->speakers[i];
        for (int i = 0; i < layout->panned; ++i) angles[i] = layout->degrees[i] * kPi / 180.0f;
        // Leaves the LFE out of parsing, sorting and panning, so its table entries stay zero.
        int n = layout->panned;
        if (layout != &mono) {
            const char* text = MixerConfig_GetString(nullptr, "layout", "");
            if (text && *text) ParseSpeakerLayout("layout", text, angles, speakers, n);
        }
        for (int i = 0; i < layout->channels; ++i) device->channelOrder[i] = speakers[i];
        for (int k = 0; k < kPanDirections; ++k) {
            // Gains are stored by speaker code, not by position in the output frame, so reordering
            // channelOrder later does not disturb them.
            float* entry = device->panning[k];
            for (int c = 0; c < kMaxOutputChannels; ++c) entry[c] = 0.0f;
            // A single speaker gets full gain from every direction; the pair formulas below need
            // two different speakers.
            if (n == 1) {
                entry[speakers[0]] = 1.0f;
                continue;
            }
            float a = DirectionAngle(k);
            bool placed = false;
            for (int i = 0; i + 1 < n; ++i) {
                if (angles[i] <= a && a < angles[i + 1]) {
                    // Scales the place between the two speakers to a quarter turn, so the squares
                    // of the two gains add up to 1 and the power stays constant. For stereo at -90
                    // and 90 degrees, straight ahead gives t = 45 degrees and about 0.707 for
                    // each.
                    float t = (a - angles[i]) * (kPi / 2) / (angles[i + 1] - angles[i]);
                    entry[speakers[i]] = std::cos(t);
                    entry[speakers[i + 1]] = std::sin(t);
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                // The direction lies in the gap behind the listener, between the last speaker and
                // the first, so angles below the first are raised by a full turn. With 5.1 and
                // index 256, -180 becomes 180; the gap from 110 to 250 is 140 degrees wide, t is
                // 45 degrees and both back speakers get about 0.707.
                float a2 = a < angles[0] ? a + 2 * kPi : a;
                float t = (a2 - angles[n - 1]) * (kPi / 2) / (angles[0] + 2 * kPi - angles[n - 1]);
                entry[speakers[n - 1]] = std::cos(t);
                entry[speakers[0]] = std::sin(t);
            }
        }
    }
    // Comes after the loop that filled channelOrder in angle order, and replaces that order for
    // four or more channels.
    device->SetChannelOrder();
}

// ---- opening ---------------------------------------------------------------------

ALCdevice_struct* zbalcOpenDevice(const char* name) {
    // An error left by an earlier call must not be taken for a failed open.
    zbalGetError();
    ALCdevice_struct* device = MixerDevice_NewOutput();
    if (device) {
        device->Open("null");
        // Each step is judged by the error it leaves behind, and a failed step keeps the later
        // ones from running.
        bool ok = zbalGetError() == 0;
        if (ok) {
            InitSpeakerLayout(device);
            ok = zbalGetError() == 0;
        }
        if (ok) {
            device->Reset();
            ok = zbalGetError() == 0;
        }
        if (ok) {
            device->Start();
            ok = zbalGetError() == 0;
        }
        if (ok) return device;
        delete device;
    }
    ZBAL_Log(kLogWarning, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
    ZBAL_Log(kLogWarning, "Note: No audio will be heard.\n");
    // The null device is returned without such checks, so the caller gets a device even when no
    // output could be opened.
    ALCdevice_struct* null = new ALCdevice_null();
    null->Open("null");
    InitSpeakerLayout(null);
    null->Reset();
    null->Start();
    return null;
}

bool zbalcCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    // Stop comes before Close and delete because a mixing thread, as in the null device, works on
    // the object itself.
    device->Stop();
    device->Close();
    delete device;
    return true;
}

// ---- null device --------------------------------------------------------------------

ALCdevice_null::~ALCdevice_null() { m_thread.Join(); }

void ALCdevice_null::Start() {
    m_thread.Create([this] { ThreadMain(); });
}

void ALCdevice_null::Stop() { m_thread.Join(); }

// Plays the part of the hardware: it mixes at the pace of the clock and discards the result, so
// sources still advance and finish without an output.
void ALCdevice_null::ThreadMain() {
    Mixer_FlushDenormals();
    // At least one frame, since the inner loop could not count e down with a block of zero.
    const int update = static_cast<int>(updateSize ? updateSize : 1);
    m_block.assign(static_cast<std::size_t>(BytesPerSample()) * static_cast<std::size_t>(outputChannels) *
                       static_cast<std::size_t>(update),
                   0);
    const double rate = sampleRate ? sampleRate : 48000;
    std::int64_t t0 = Mixer_ClockNs();
    // Cut to whole microseconds: 1024 frames at 48000 Hz give 21333000 ns.
    const std::int64_t blockNs = static_cast<std::int64_t>(update / rate * 1000000.0) * 1000;
    while (!m_thread.ShouldStop()) {
        std::int64_t e = static_cast<std::int64_t>(static_cast<double>(Mixer_ClockNs() - t0) / 1e9 * rate);
        if (e < update) {
            Platform_Sleep(1);
            continue;
        }
        // Makes up for a late wake-up by mixing every whole block that is due. Moving t0 by one
        // block at a time, not to the present, keeps the partial block for the next round.
        while (e >= update && !m_thread.ShouldStop()) {
            MixDevice(this, m_block.data(), update, true);
            AdvanceSources(this, update);
            e -= update;
            t0 += blockNs;
        }
    }
}

// ---- memory device ------------------------------------------------------------------

ALCdevice_memory::ALCdevice_memory(int formatCode, std::uint32_t rate, std::uint32_t mask) {
    format = static_cast<std::uint32_t>(formatCode);
    sampleRate = rate;
    listenerMask = mask;
    encoding = EncodingOf(formatCode);
    // Last, because it reads the format set above.
    InitSpeakerLayout(this);
}

// Mixes one block whenever the caller asks, with no thread of its own. The returned pointer
// belongs to the device: the next call overwrites the samples, and a larger request may move them.
const std::uint8_t* ALCdevice_memory::Render(int frames) {
    std::size_t bytes = static_cast<std::size_t>(BytesPerSample()) * static_cast<std::size_t>(outputChannels) *
                        static_cast<std::size_t>(frames > 0 ? frames : 0);
    // The block only grows, so after a large request a smaller one returns the same storage with
    // silence after its frames.
    if (m_block.size() < bytes) m_block.resize(bytes);
    if (frames <= 0 || m_block.empty()) return m_block.data();
    std::memset(m_block.data(), 0, m_block.size());
    int left = CatchUpSources(frames);
    (void)left;
    MixDevice(this, m_block.data(), frames, true);
    // Follows the mix, so that the block is rendered from the positions before the move.
    AdvanceSources(this, frames);
    return m_block.data();
}
