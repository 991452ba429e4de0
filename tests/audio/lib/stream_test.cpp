// Stream decoders read through the library's file hooks: Ogg Vorbis files
// against Tremor's own read loop, WAV files against their data chunk, the
// reader's refusals, loop regions and seeks.

#include "LibraryTestSupport.h"

#include "audio/lib/ZbalInternal.h"
#include "audio/lib/ZbalStreams.h"
#include "audio/mixer/BufferQueue.h"

#include <tremor/ivorbisfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zbal;

namespace {

// The sounds are made while building and only when the tools are there, so tests check that a file
// exists before relying on it.
std::string SoundPath(const char* name) { return std::string(VORREL_TEST_SOUNDS) + "/" + name; }

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "vorrel_stream_" + name; }

// Truncating matters because tests write several cases to one path: a shorter file must not keep
// the tail of the last one. The stream closes on return, so the bytes are on disk before a reader
// opens them.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A WAV file written chunk by chunk, so that tests can shape its layout.
struct WavBuilder {
    std::vector<std::uint8_t> bytes;
    // Low byte first, as RIFF stores its numbers.
    void u16(std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Copies exactly four characters, so t must have at least four.
    void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
    // The RIFF size is written as 0 here and filled in by Done(), when the length is known.
    WavBuilder() {
        tag("RIFF");
        u32(0);
        tag("WAVE");
    }
    // A size above 16 adds zero bytes after the standard fields: 18 gives two. The 1 is the WAV
    // code for plain PCM. Nothing is checked, so tests can write formats the reader must refuse.
    void Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t size = 16) {
        tag("fmt ");
        u32(size);
        u16(1);
        u16(channels);
        u32(rate);
        u32(rate * channels * bits / 8);
        u16(static_cast<std::uint16_t>(channels * bits / 8));
        u16(bits);
        for (std::uint32_t i = 16; i < size; ++i) bytes.push_back(0);
    }
    // A claimed size other than 0 goes into the header in place of the real one, while the samples
    // written stay the same. No pad byte is needed, as 16-bit samples always come to an even
    // length.
    void Data(const std::vector<std::int16_t>& samples, std::uint32_t claimed = 0) {
        tag("data");
        u32(claimed ? claimed : static_cast<std::uint32_t>(samples.size() * 2));
        for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
    }
    // The header holds the size without padding, but RIFF chunks start on even offsets. A size of
    // 3 thus writes 8 + 3 + 1 = 12 bytes, and a reader that ignores the pad byte loses the next
    // tag.
    void Chunk(const char* id, std::uint32_t size) {
        tag(id);
        u32(size);
        for (std::uint32_t i = 0; i < size; ++i) bytes.push_back(0x7F);
        if (size & 1) bytes.push_back(0);
    }
    std::vector<std::uint8_t> Done() {
        // The RIFF size leaves out the tag and the size field itself, hence the 8.
        const auto size = static_cast<std::uint32_t>(bytes.size() - 8);
        std::memcpy(bytes.data() + 4, &size, 4);
        return bytes;
    }
};

// Values stay between 0 and 29999 and repeat only after 30000 samples, so neighbours differ and a
// shifted or skipped read shows up.
std::vector<std::int16_t> Ramp(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i * 7 % 30000);
    return v;
}

// Decodes a stream to its end through 16384-byte entries; the PCM bytes.
std::vector<std::uint8_t> DecodeAll(CompressedAudioStream& s, int maxEntries = 4096) {
    std::vector<std::uint8_t> storage(16384), out;
    // Stops when the stream is no longer ready or when maxEntries are used up. The cap keeps a
    // stream that does not end, such as a looping one, from hanging the test.
    for (int i = 0; i < maxEntries && s.GetState() == kStreamReady; ++i) {
        // The memory is reused, but each round gets a new entry, so the filled count starts from
        // zero again.
        BufferQueueEntry entry(storage.data(), storage.size(), 0);
        s.DecodeBlock(&entry);
        // The last entry is usually only partly filled; the rest of storage still holds older
        // samples and must be left out.
        out.insert(out.end(), storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(entry.FilledBytes()));
    }
    return out;
}

class StreamTest : public LibraryTest {};

}  // namespace

TEST_F(StreamTest, OggFileStreamGivesTremorsOwnSamples) {
    const std::string path = SoundPath("stereo.ogg");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    std::vector<std::uint8_t> expected;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        OggVorbis_File vf;
        ASSERT_EQ(ov_open(f, &vf, nullptr, 0), 0);
        char block[4096];
        int section = 0;
        // ov_read returns the bytes decoded, 0 at the end and a negative number for an error, so
        // the loop stops at 0 and the assert catches the rest.
        for (long r; (r = ov_read(&vf, block, sizeof block, &section)) != 0;) {
            ASSERT_GT(r, 0);
            expected.insert(expected.end(), block, block + r);
        }
        // After a successful ov_open the file belongs to vf, and ov_clear closes it; an fclose
        // here would close it twice.
        ov_clear(&vf);
    }
    VorbisFileStream s(path);
    s.Open();
    ASSERT_EQ(s.GetState(), kStreamReady) << s.GetError();
    EXPECT_EQ(s.Info().channels, 2);
    EXPECT_EQ(s.Info().rate, 44100);
    EXPECT_NEAR(s.Info().duration, 2.0, 0.01);
    const std::vector<std::uint8_t> got = DecodeAll(s);
    EXPECT_EQ(s.GetState(), kStreamAtEnd);
    ASSERT_EQ(got.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
    // bytes.
    EXPECT_TRUE(got == expected) << "the samples differ";
    // Back to the start from the end: ready again, and the same first samples.
    s.Seek(0.0);
    EXPECT_EQ(s.GetState(), kStreamReady);
    // One entry is enough to show that the seek cleared the end state and that decoding starts at
    // the first sample again.
    const std::vector<std::uint8_t> again = DecodeAll(s, 1);
    ASSERT_GE(again.size(), 4096u);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 4096, expected.begin()));
    s.Close();
    EXPECT_EQ(s.GetState(), kStreamClosed);
}

TEST_F(StreamTest, WavStreamPlaysExactlyTheDataChunk) {
    // An odd count that does not fill whole entries: 40002 bytes are two entries of 16384 and a
    // last one of 7234.
    const std::vector<std::int16_t> samples = Ramp(20001);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
    };
    std::vector<Case> cases;
    {
        WavBuilder w;  // an 18-byte fmt chunk, a LIST chunk after the data
        w.Fmt(1, 22050, 16, 18);
        w.Data(samples);
        // A reader that plays to the end of the file would turn this chunk's 8-byte header and 26
        // bytes into 17 extra samples.
        w.Chunk("LIST", 26);
        cases.push_back({"18-byte fmt, LIST after data", w.Done()});
    }
    {
        WavBuilder w;  // an odd chunk before fmt is padded
        w.Chunk("junk", 3);
        w.Fmt(1, 22050, 16);
        w.Data(samples);
        cases.push_back({"odd chunk padded", w.Done()});
    }
    {
        WavBuilder w;  // the data chunk first: stepped over to find fmt
        w.Data(samples);
        w.Fmt(1, 22050, 16);
        cases.push_back({"data before fmt", w.Done()});
    }
    std::vector<std::uint8_t> expected(samples.size() * 2);
    std::memcpy(expected.data(), samples.data(), expected.size());
    for (const Case& c : cases) {
        const std::string path = TempPath("layout.wav");
        WriteFile(path, c.file);
        WavFileStream s(path);
        s.Open();
        ASSERT_EQ(s.GetState(), kStreamReady) << c.what << ": " << s.GetError();
        // The file is mono, so frames and samples are the same number.
        EXPECT_EQ(s.TotalFrames(), static_cast<std::int64_t>(samples.size())) << c.what;
        const std::vector<std::uint8_t> got = DecodeAll(s);
        EXPECT_EQ(s.GetState(), kStreamAtEnd) << c.what;
        EXPECT_TRUE(got == expected) << c.what << ": " << got.size() << " bytes";
    }
}

TEST_F(StreamTest, WavReaderRefusesWhatItCannotPlay) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* error;
    };
    std::vector<Case> cases;
    // Runs shape on a new builder and returns the finished file, so each case below states only
    // what is wrong with it.
    auto with = [](auto shape) {
        WavBuilder w;
        shape(w);
        return w.Done();
    };
    cases.push_back({"96 kHz", with([](WavBuilder& w) {
                         w.Fmt(2, 96000, 16);
                         // Eight samples are four whole stereo frames, so the sample rate is the
                         // only fault in this file.
                         w.Data(Ramp(8));
                     }),
                     "Invalid 'fmt' subchunk: Sample rate is not supported\n"});
    cases.push_back({"24-bit", with([](WavBuilder& w) {
                         w.Fmt(1, 48000, 24);
                         // Nine 16-bit samples are 18 bytes, or six whole 24-bit frames, which
                         // leaves the bit depth as the only thing to refuse.
                         w.Data(Ramp(9));
                     }),
                     "Invalid 'fmt' subchunk: Bit depth is not supported\n"});
    cases.push_back({"data chunk past the end", with([](WavBuilder& w) {
                         w.Fmt(1, 48000, 16);
                         // The size is close to the top of 32 bits on purpose. The samples start
                         // at byte 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32-bit arithmetic, which
                         // would look fine in this 64-byte file. The bounds check has to be wider
                         // than that.
                         w.Data(Ramp(10), 0xFFFFFFF0u);
                     }),
                     "Invalid 'data' subchunk: Size runs past the end of the file\n"});
    cases.push_back({"no data", with([](WavBuilder& w) { w.Fmt(1, 48000, 16); }), "Failed to find 'data' subchunk\n"});
    cases.push_back({"no fmt", with([](WavBuilder& w) { w.Data(Ramp(4)); }), "Failed to find 'fmt' subchunk\n"});
    cases.push_back(
        {"cut header", std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0}, "Failed to read RIFF header\n"});
    {
        // Forty bytes are more than the 12-byte RIFF header, so the read succeeds and the refusal
        // comes from the tag.
        std::vector<std::uint8_t> ogg(40, 0);
        std::memcpy(ogg.data(), "OggS", 4);
        cases.push_back({"not RIFF", ogg, "File is not of RIFF format\n"});
    }
    Start();  // the library's log reaches the test
    for (const Case& c : cases) {
        const std::string path = TempPath("refused.wav");
        WriteFile(path, c.file);
        WavFileStream s(path);
        s.Open();
        EXPECT_EQ(s.GetState(), kStreamFailed) << c.what;
        EXPECT_EQ(s.GetError(), c.error) << c.what;
        // Cleared for each case, so the count below covers only the info call that follows.
        log.clear();
        AudioStreamInfo info;
        EXPECT_FALSE(Audio_ReadWavFileInfo(path.c_str(), &info)) << c.what;
        // The error text already ends in a newline and the log adds its own, so the line ends in
        // two.
        EXPECT_EQ(CountLog(std::string("Error: Failed to open file stream: ") + c.error + "\n"), 1) << c.what;
    }
    // A missing file is not an error in the constructor; it is reported by Open() through the
    // error text.
    WavFileStream missing(TempPath("does_not_exist.wav"));
    missing.Open();
    EXPECT_EQ(missing.GetError(), "Failed to open file stream\n");
}

TEST_F(StreamTest, LoopRegionRepeatsWithAMarkerAtEachJump) {
    // One second of mono sound at 48000 Hz, so frame n lies at n / 48000 seconds.
    const std::vector<std::int16_t> samples = Ramp(48000);
    WavBuilder w;
    w.Fmt(1, 48000, 16);
    w.Data(samples);
    const std::string path = TempPath("loop.wav");
    WriteFile(path, w.Done());
    WavFileStream s(path);
    s.Open();
    ASSERT_EQ(s.GetState(), kStreamReady);
    s.SetLoopEnd(0.0);
    EXPECT_EQ(s.LoopEnd(), 48000) << "0 means the end";
    s.SetLoopEnd(-1.0);
    EXPECT_EQ(s.LoopEnd(), 1) << "a negative end is one frame";
    // The end is set before the start because it still stands at frame 1 from the check above, and
    // a start of 2000 would lie behind it.
    s.SetLoopEnd(3000.0 / 48000);
    s.SetLoopStart(2000.0 / 48000);
    s.SetLooping(true);
    EXPECT_EQ(s.LoopStart(), 2000);
    EXPECT_EQ(s.LoopEnd(), 3000);
    std::vector<std::uint8_t> storage(16384);
    std::vector<std::int16_t> heard;
    std::vector<BufferMarker> markers;
    for (int i = 0; i < 3; ++i) {
        BufferQueueEntry entry(storage.data(), storage.size(), 0);
        s.DecodeBlock(&entry);
        // 16384 bytes hold 8192 mono frames, several passes of the 1000-frame region. An entry is
        // filled across the jumps and not cut short at the loop end.
        ASSERT_EQ(entry.FilledBytes(), storage.size()) << "entries are filled whole";
        // Marker offsets count from the start of their entry. Adding the frames heard so far makes
        // them absolute, so this has to run before the new samples are appended.
        for (const BufferMarker& m : entry.Markers())
            markers.push_back({m.frameOffset + heard.size(), m.streamPosition});
        const auto* pcm = reinterpret_cast<const std::int16_t*>(storage.data());
        heard.insert(heard.end(), pcm, pcm + storage.size() / 2);
    }
    EXPECT_EQ(s.GetState(), kStreamReady);
    // 0..2999, then 2000..2999 again and again.
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Frame 3000 maps back to 2000, and frame 4500 to 2000 + 1500 % 1000 = 2500.
        const std::size_t frame = i < 3000 ? i : 2000 + (i - 3000) % 1000;
        ASSERT_EQ(heard[i], samples[frame]) << "frame " << i;
    }
    // A marker at the start of every entry and one at every jump back.
    std::size_t jumps = 0;
    for (const BufferMarker& m : markers) {
        // Picks out the jumps at 3000, 4000 and so on. The markers at the entry starts, 0, 8192
        // and 16384, do not fall on such a frame and are passed over.
        if (m.frameOffset >= 3000 && (m.frameOffset - 3000) % 1000 == 0) {
            EXPECT_EQ(m.streamPosition, 2000u);
            ++jumps;
        }
    }
    // Three entries give 24576 frames, and (21576 + 999) / 1000 = 22, the jumps from 3000 to
    // 24000. Adding 999 rounds up, which counts the last pass though it is cut off.
    EXPECT_EQ(jumps, (heard.size() - 3000 + 999) / 1000) << markers.size();
}

TEST_F(StreamTest, EmptyAndBrokenOggStreamsFailWithTheirTexts) {
    const std::string empty = SoundPath("empty.ogg");
    if (!std::filesystem::exists(empty)) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    VorbisFileStream s(empty);
    // A file without samples already fails here, not at the first decode, so a caller does not get
    // a ready stream with nothing in it.
    s.Open();
    EXPECT_EQ(s.GetState(), kStreamFailed);
    EXPECT_EQ(s.GetError(), "Decoded stream contained no data\n");
    const std::string junk = TempPath("junk.ogg");
    // 4096 times the letter A contains no Ogg page, so Tremor finds nothing to open.
    WriteFile(junk, std::vector<std::uint8_t>(4096, 0x41));
    VorbisFileStream bad(junk);
    bad.Open();
    EXPECT_EQ(bad.GetState(), kStreamFailed);
    EXPECT_EQ(bad.GetError(), "Bitstream/page/packet is not Vorbis data.\n");
}

TEST_F(StreamTest, StreamAssetsGetIdsEvenForMissingFiles) {
    Start();
    std::int32_t a = -1, b = -1;
    // Creating a stream does not need the file to exist. The id is valid, and the missing file
    // shows up only as a duration of -1.
    ASSERT_EQ(ZBAL_StreamCreate(TempPath("none.ogg").c_str(), 1, &a), ZBAL_OK);
    EXPECT_EQ(a, kZbalStreamBase);
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(a, &duration), ZBAL_OK);
    EXPECT_EQ(duration, -1.0f);
    const std::string ogg = SoundPath("tone.ogg");
    ASSERT_EQ(ZBAL_StreamCreate(ogg.c_str(), 1, &b), ZBAL_OK);
    EXPECT_EQ(b, kZbalStreamBase + 1);
    // The id check above holds with or without the file; only the length needs the real sound.
    if (std::filesystem::exists(ogg)) {
        ASSERT_EQ(ZBAL_AudioGetDuration(b, &duration), ZBAL_OK);
        EXPECT_NEAR(duration, 0.25f, 0.01f);
    }
    EXPECT_EQ(ZBAL_StreamFree(a), ZBAL_OK);
    EXPECT_EQ(ZBAL_StreamFree(a), ZBAL_BAD_HANDLE);
    EXPECT_STREQ(ZBAL_GetLastError(), "Index did not map to an existing audio stream\n");
    // Stream b still holds base + 1, so getting the base back shows that the gap is filled before
    // the list grows.
    ASSERT_EQ(ZBAL_StreamCreate(ogg.c_str(), 1, &a), ZBAL_OK);
    EXPECT_EQ(a, kZbalStreamBase) << "the freed slot is taken again";
}
