// Stream decoders over Tremor's file layer and a WAV reader, all reading
// through the library's file hooks.

#include "audio/lib/ZbalStreams.h"

#include "audio/lib/ZbalInternal.h"
#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zbal {

// Decodes Ogg Vorbis images, Ogg Vorbis files and PCM WAV files into buffer queue entries, and
// reads their format and duration for callers that want no samples. Open checks the source, fills
// in rate, channels and lengths and makes the stream ready; DecodeBlock then fills one entry per
// call from the frame cursor on and wraps at the loop end. The base class holds the cursor, loop
// points and state that the decoders share. Reaching the end leaves the stream open, so a seek or
// a new loop setting can make it ready again, while Fail frees the decoder or file and keeps the
// text.
const char* VorbisErrorText(long code) {
    switch (code) {
    case OV_FALSE: return "The call returned a 'false' status.\n";
    case OV_EOF: return "Reached end of file.\n";
    case OV_HOLE:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)\n";
    case OV_EREAD: return "A read from media returned an error.\n";
    case OV_EFAULT: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case OV_EIMPL: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case OV_EINVAL: return "Invalid argument value.\n";
    case OV_ENOTVORBIS: return "Bitstream/page/packet is not Vorbis data.\n";
    case OV_EBADHEADER: return "Invalid Vorbis bitstream header.\n";
    case OV_EVERSION: return "Vorbis version mismatch.\n";
    case OV_ENOTAUDIO: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case OV_EBADPACKET: return "Invalid packet submitted to vorbis_synthesis.\n";
    case OV_EBADLINK:
        return "Invalid Vorbis bitstream section supplied to libvorbis/libvorbisfile, or the requested link is "
               "corrupt.\n";
    case OV_ENOSEEK: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
    }
}

// ---- file service ----

namespace {
const std::int64_t kFramesLimit = INT64_MAX / 16;

// Frames of `seconds` at `rate`, truncated toward zero and kept in range.
std::int64_t FramesOf(double seconds, std::int32_t rate) {
    const double f = static_cast<double>(rate) * seconds;
    // Only NaN differs from itself. It is caught first because both range tests below are false
    // for it, and casting NaN or an out-of-range double to an integer is undefined. 1.5 seconds at
    // 44100 gives 66150 frames.
    if (!(f == f)) return 0;
    if (f >= static_cast<double>(kFramesLimit)) return kFramesLimit;
    if (f <= -static_cast<double>(kFramesLimit)) return -kFramesLimit;
    return static_cast<std::int64_t>(f);
}

// The decoder expects the count of whole items, as fread gives it, not bytes: 10 bytes read in
// items of 4 return 2. The zero test also protects the division.
std::size_t HookRead(void* ptr, std::size_t size, std::size_t count, void* file) {
    if (size == 0 || count == 0) return 0;
    return ReadFile(ptr, size * count, file) / size;
}
int HookSeek(void* file, ogg_int64_t offset, int whence) { return SeekFile(file, offset, whence); }
// ov_clear calls this, so a file handed to a successful open is closed by clearing the decoder and
// must not be closed a second time.
int HookClose(void* file) {
    CloseFile(file);
    return 0;
}
long HookTell(void* file) { return static_cast<long>(TellFile(file)); }
const ov_callbacks kFileCallbacks{HookRead, HookSeek, HookClose, HookTell};
}  // namespace

// ---- base ----

void CompressedAudioStream::UpdateEndState() {
    // Only turns an ended stream back to ready, never the reverse; the decode loops set the end
    // state. It has to follow a seek or a loop change, or a stream with frames left to give would
    // stay ended.
    if (state != kStreamAtEnd) return;
    if (cursor < totalFrames || (looping && loopStart <= cursor && cursor < loopEnd)) state = kStreamReady;
}

void CompressedAudioStream::SetLooping(bool on) {
    looping = on;
    UpdateEndState();
}

// Needs the rate and length that Open fills in. With a rate of 100, 1000 frames in all and a loop
// end of 500, a start of 6 seconds gives frame 600 and becomes 499, one frame before the loop end.
void CompressedAudioStream::SetLoopStart(double seconds) {
    std::int64_t f = FramesOf(seconds, info.rate);
    if (f >= totalFrames) f = std::max<std::int64_t>(totalFrames - 1, 0);
    else if (f < 0) f = 0;
    else if (f >= loopEnd) f = std::max<std::int64_t>(loopEnd - 1, 0);
    loopStart = f;
    UpdateEndState();
}

void CompressedAudioStream::SetLoopEnd(double seconds) {
    std::int64_t f = FramesOf(seconds, info.rate);
    // Frame 0 stands for the whole stream, and so does a time shorter than one frame: 0.00001
    // seconds at 44100 is 0.441 frames, truncated to 0. A request for frame 150 with the loop
    // start at 200 becomes 201.
    if (f == 0 || f > totalFrames) f = totalFrames;
    else if (f < 0) f = 1;
    else if (f <= loopStart) f = std::min(totalFrames, loopStart + 1);
    loopEnd = f;
    UpdateEndState();
}

// ---- Vorbis ----

bool VorbisStream::ReadInfo(OggVorbis_File* vf, AudioStreamInfo* out, VorbisStream* stream) {
    // With a stream, a failure stores the text and clears the decoder; without one it is only
    // logged, and the caller still has to clear vf.
    auto fail = [&](const char* text) {
        if (stream) stream->Fail(text);
        else ZBAL_Log(2, "%s", text);
        return false;
    };
    vorbis_info* vi = ov_info(vf, -1);
    if (!vi) return fail("Failed to retrieve vorbis info\n");
    out->rate = static_cast<std::int32_t>(vi->rate);
    if (vi->rate <= 0) return fail("Sample rate was invalid\n");
    out->channels = vi->channels;
    if (vi->channels <= 0) return fail("Number of channels was invalid\n");
    // The raw total counts encoded bytes, the PCM total decoded frames. OV_EINVAL is negative as
    // well, so it is tested before the general check to get its own text.
    const ogg_int64_t raw = ov_raw_total(vf, -1);
    if (raw == OV_EINVAL) return fail("Failed to read the length of the encoded stream\n");
    if (raw <= 0) return fail("Encoded stream contained no data\n");
    const ogg_int64_t pcm = ov_pcm_total(vf, -1);
    if (pcm == OV_EINVAL) return fail("Failed to read the length of the decoded stream\n");
    if (pcm <= 0) return fail("Decoded stream contained no data\n");
    out->duration = static_cast<double>(pcm) / static_cast<double>(vi->rate);
    if (stream) {
        stream->sourceLength = static_cast<std::uint64_t>(raw);
        // Until a loop end is set the loop covers the whole stream, so a looping DecodeBlock wraps
        // at the last frame before ov_read can report the end.
        stream->totalFrames = stream->loopEnd = pcm;
    }
    return true;
}

VorbisStream::~VorbisStream() {
    if (IsReady()) ov_clear(&m_vf);
}

void VorbisStream::Close() {
    if (IsReady()) ov_clear(&m_vf);
    state = kStreamClosed;
}

void VorbisStream::Fail(const std::string& message) {
    // The decoder is cleared before the state changes, because IsReady reads that state. For the
    // same reason Open marks the stream ready before it calls ReadInfo: a failure there then frees
    // the decoder.
    if (IsReady()) ov_clear(&m_vf);
    state = kStreamFailed;
    error = message;
}

// Fills the entry until it is full, the stream ends or a read fails; ov_read may return less than
// asked, hence the loop. Each marker ties a frame offset inside the entry to a stream frame, one
// at the start and one after each wrap.
void VorbisStream::DecodeBlock(BufferQueueEntry* entry) {
    if (!IsReady() || !entry) return;
    // Only mono and stereo reach the mixer; the channel count is checked when opened.
    const std::int64_t c = static_cast<std::int64_t>(info.channels) * 2;
    entry->SetFormat(info.rate, info.channels, 2);
    entry->AddMarker(entry->FilledBytes() / static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(cursor));
    for (;;) {
        const std::int64_t free = static_cast<std::int64_t>(entry->FreeBytes());
        if (free <= 0) return;
        // With stereo frames of 4 bytes, cursor 900, loop end 1000 and 800 bytes free, the read
        // below is limited to min(200, 100) frames, so 400 bytes. Without looping, or past the
        // loop end, the free space is the limit.
        std::int64_t n = free;
        // Any read that starts before the loop end stops there, also one
        // that starts before the loop start: the wrap lands on the exact frame.
        if (looping && cursor < loopEnd) n = std::min(free / c, loopEnd - cursor) * c;
        if (n <= 0) n = free;
        int section = 0;
        // ov_read takes its length as an int, so a larger free space is capped and the rest is
        // left to the next pass.
        const long r = ov_read(&m_vf, reinterpret_cast<char*>(entry->WritePointer()),
                               static_cast<int>(std::min<std::int64_t>(n, INT_MAX)), &section);
        if (r == 0) {
            state = kStreamAtEnd;
            return;
        }
        if (r < 0) {
            Fail(VorbisErrorText(r));
            return;
        }
        // Kept from before the cursor moves, because the wrap happens only when this read crossed
        // the loop end. A cursor already past it, for example after a seek, plays on to the end of
        // the stream.
        const std::int64_t before = cursor, end = loopEnd;
        entry->AdvanceFilled(static_cast<std::uint64_t>(r));
        cursor = ov_pcm_tell(&m_vf);
        if (looping && before < end && cursor >= end) {
            const int s = ov_pcm_seek(&m_vf, loopStart);
            if (s != 0) {
                Fail(VorbisErrorText(s));
                return;
            }
            cursor = ov_pcm_tell(&m_vf);
            entry->AddMarker(entry->FilledBytes() / static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(cursor));
        }
    }
}

void VorbisStream::Seek(double seconds) {
    if (!IsReady()) return;
    std::int64_t f = FramesOf(seconds, info.rate);
    if (f == cursor) return;
    // The upper bound is the total itself, one past the last frame, so a seek beyond the stream
    // ends it on the next read.
    f = std::clamp<std::int64_t>(f, 0, totalFrames);
    const int s = ov_pcm_seek(&m_vf, f);
    if (s != 0) {
        Fail(VorbisErrorText(s));
        return;
    }
    cursor = ov_pcm_tell(&m_vf);
    UpdateEndState();
}

// Lets the decoder read the image like a file, with readOffset as the position. Read and Seek keep
// it between 0 and m_length; Read relies on that, since its unsigned subtraction would otherwise
// wrap to a huge remainder.
struct VorbisMemoryCallbacks {
    static std::size_t Read(void* ptr, std::size_t size, std::size_t count, void* datasource) {
        auto* s = static_cast<VorbisMemoryStream*>(datasource);
        const std::uint64_t asked = static_cast<std::uint64_t>(size) * count;
        const std::uint64_t left = s->m_length - static_cast<std::uint64_t>(s->readOffset);
        const std::uint64_t n = std::min(asked, left);
        if (n) std::memcpy(ptr, s->m_image + s->readOffset, static_cast<std::size_t>(n));
        s->readOffset += static_cast<std::int64_t>(n);
        return size ? static_cast<std::size_t>(n) / size : 0;
    }
    static int Seek(void* datasource, ogg_int64_t offset, int whence) {
        auto* s = static_cast<VorbisMemoryStream*>(datasource);
        const auto length = static_cast<std::int64_t>(s->m_length);
        std::int64_t base = 0;
        if (whence == SEEK_SET) base = 0;
        else if (whence == SEEK_CUR) base = s->readOffset;
        else if (whence == SEEK_END) base = length;
        else return -1;
        // Offsets come from the image: keep the sum from overflowing.
        if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
        const std::int64_t p = base + offset;
        // A target outside the image fails but still parks the position at the nearer end, which
        // keeps readOffset in range for the next read.
        if (p > length) {
            s->readOffset = length;
            return -1;
        }
        if (p < 0) {
            s->readOffset = 0;
            return -1;
        }
        s->readOffset = p;
        return 0;
    }
    static int Close(void*) { return 0; }
    static long Tell(void* datasource) {
        return static_cast<long>(static_cast<VorbisMemoryStream*>(datasource)->readOffset);
    }
};

// Keeps the pointer without copying, so the image must outlive the stream. A null image counts as
// length 0, whatever length was passed.
VorbisMemoryStream::VorbisMemoryStream(const void* image, std::uint32_t length)
    : m_image(static_cast<const std::uint8_t*>(image)), m_length(image ? length : 0) {
    source = const_cast<void*>(image);
    sourceLength = m_length;
}

void VorbisMemoryStream::Open() {
    state = kStreamOpening;
    readOffset = 0;
    const ov_callbacks callbacks{VorbisMemoryCallbacks::Read, VorbisMemoryCallbacks::Seek, VorbisMemoryCallbacks::Close,
                                 VorbisMemoryCallbacks::Tell};
    // The callbacks cast the datasource back to this object, so it must stay at the same address
    // while the decoder is open.
    const int r = ov_open_callbacks(this, &m_vf, nullptr, 0, callbacks);
    if (r != 0) {
        state = kStreamFailed;
        error = VorbisErrorText(r);
        return;
    }
    state = kStreamReady;
    if (!ReadInfo(&m_vf, &info, this)) return;
    // DecodeBlock does no mixing down, so wider streams are refused here. The stream is ready by
    // now, so Fail also clears the decoder.
    if (info.channels > 2) Fail("Number of channels was invalid\n");
}

// The file belongs to the decoder once ov_open_callbacks succeeds. From then on Close, Fail and
// the destructor close it by way of ov_clear and HookClose.
void VorbisFileStream::Open() {
    state = kStreamOpening;
    void* file = OpenFileSync(m_path.c_str());
    if (!file) {
        Fail("Failed to open file stream\n");
        return;
    }
    const int r = ov_open_callbacks(file, &m_vf, nullptr, 0, kFileCallbacks);
    if (r != 0) {
        // A failed open leaves the file to the caller.
        CloseFile(file);
        Fail(VorbisErrorText(r));
        return;
    }
    source = file;
    state = kStreamReady;
    if (!ReadInfo(&m_vf, &info, this)) return;
    if (info.channels > 2) Fail("Number of channels was invalid\n");
}

// ---- WAV ----

namespace {
// Built byte by byte, lowest first, so neither alignment nor the machine's byte order matters.
// Bytes 68 and 172 give 68 + 172 * 256 = 44100.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

// Walks the chunks from byte 12 until it has seen a fmt and a data chunk, in either order. It does
// not close the file or restore its position, so the caller must do the one and seek before
// reading samples.
bool WavReader::Parse(void* f) {
    file = f;
    error.clear();
    // The file's length bounds every chunk (64-bit sums).
    std::int64_t fileSize = -1;
    if (SeekFile(f, 0, SEEK_END) == 0) fileSize = TellFile(f);
    if (SeekFile(f, 0, SEEK_SET) != 0 || fileSize < 0) {
        error = "Failed to read RIFF header\n";
        return false;
    }
    std::uint8_t header[12];
    if (ReadFile(header, 12, f) < 12) {
        error = "Failed to read RIFF header\n";
        return false;
    }
    std::memcpy(riffId, header, 4);
    riffSize = U32(header + 4);
    std::memcpy(form, header + 8, 4);
    if (std::memcmp(riffId, "RIFF", 4) != 0) {
        error = "File is not of RIFF format\n";
        return false;
    }
    if (riffSize < 4) {
        error = "RIFF chunk size is invalid\n";
        return false;
    }
    if (std::memcmp(form, "WAVE", 4) != 0) {
        error = "File is not of WAV format\n";
        return false;
    }
    bool haveFmt = false, haveData = false;
    std::int64_t pos = 12;
    while (!(haveFmt && haveData)) {
        std::uint8_t chunk[8];
        if (SeekFile(f, pos, SEEK_SET) != 0 || ReadFile(chunk, 8, f) < 8) break;
        const std::uint32_t size = U32(chunk + 4);
        const std::int64_t body = pos + 8;
        // Chunks are padded to an even length, which size & 1 adds. A fmt chunk of 16 bytes at 12
        // has its body at 20 and the next header at 36. Each step is at least 8 bytes, so the walk
        // ends.
        const std::int64_t next = body + static_cast<std::int64_t>(size) + (size & 1);
        // The fourth byte of the id is not checked. The file stands right behind the chunk header
        // here, so the body is read without a seek; bytes past the first 16 are stepped over.
        if (std::memcmp(chunk, "fmt", 3) == 0) {
            std::uint8_t fmt[16];
            if (size < 16 || ReadFile(fmt, 16, f) < 16) {
                error = "Failed to read 'fmt' subchunk\n";
                return false;
            }
            audioFormat = U16(fmt);
            channels = U16(fmt + 2);
            sampleRate = U32(fmt + 4);
            byteRate = U32(fmt + 8);
            blockAlign = U16(fmt + 12);
            bitsPerSample = U16(fmt + 14);
            static const std::uint32_t kRates[] = {5512, 11025, 22050, 32000, 44100, 48000};
            // The derived fields must agree with the basic ones: 44100 Hz stereo at 16 bits needs
            // a byte rate of 176400 and a block align of 4. This also rules out a block align of
            // 0, by which the decoder divides.
            if (audioFormat != 1) error = "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n";
            else if (channels != 1 && channels != 2)
                error = "Invalid 'fmt' subchunk: Number of channels is not supported\n";
            else if (std::find(std::begin(kRates), std::end(kRates), sampleRate) == std::end(kRates))
                error = "Invalid 'fmt' subchunk: Sample rate is not supported\n";
            else if (bitsPerSample != 8 && bitsPerSample != 16)
                error = "Invalid 'fmt' subchunk: Bit depth is not supported\n";
            else if (byteRate != sampleRate * channels * bitsPerSample / 8u)
                error = "Invalid 'fmt' subchunk: Byte rate is invalid\n";
            else if (blockAlign != channels * bitsPerSample / 8u)
                error = "Invalid 'fmt' subchunk: Block align is invalid\n";
            if (!error.empty()) return false;
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (body + static_cast<std::int64_t>(size) > fileSize) {
                error = "Invalid 'data' subchunk: Size runs past the end of the file\n";
                return false;
            }
            dataSize = size;
            dataOffset = static_cast<std::uint32_t>(body);
            haveData = true;
        }
        // Every chunk is stepped over by its size, the data chunk too: a data
        // chunk before the fmt chunk is never read as chunk headers.
        if (next > fileSize) break;
        // The found flags are set before the length test above, so a data chunk of odd size that
        // ends the file without its pad byte still counts.
        pos = next;
    }
    if (!haveFmt) {
        error = "Failed to find 'fmt' subchunk\n";
        return false;
    }
    if (!haveData) {
        error = "Failed to find 'data' subchunk\n";
        return false;
    }
    return true;
}

WavFileStream::~WavFileStream() { CloseFile(); }

void WavFileStream::CloseFile() {
    if (source) zbal::CloseFile(source);
    source = nullptr;
    m_reader = WavReader{};
}

void WavFileStream::Open() {
    state = kStreamOpening;
    void* file = OpenFileSync(m_path.c_str());
    if (!file) {
        Fail("Failed to open file stream\n");
        return;
    }
    if (!m_reader.Parse(file)) {
        // Copied first, since the text lives in the reader that is reset below. source is still
        // null here, so Fail would not close the file and it is closed by hand.
        const std::string text = m_reader.error;
        zbal::CloseFile(file);
        m_reader = WavReader{};
        Fail(text);
        return;
    }
    source = file;
    state = kStreamReady;
    info.rate = static_cast<std::int32_t>(m_reader.sampleRate);
    info.channels = m_reader.channels;
    totalFrames = loopEnd = m_reader.dataSize / m_reader.blockAlign;
    sourceLength = static_cast<std::uint64_t>(totalFrames);
    info.duration =
        static_cast<double>(m_reader.dataSize) / (static_cast<double>(m_reader.blockAlign) * m_reader.sampleRate);
    // Parse leaves the file wherever its last read ended, so the first block needs this seek to
    // the samples.
    SeekFile(file, m_reader.dataOffset, SEEK_SET);
    cursor = 0;
}

void WavFileStream::Close() {
    CloseFile();
    state = kStreamClosed;
}

void WavFileStream::Fail(const std::string& message) {
    CloseFile();
    state = kStreamFailed;
    error = message;
}

void WavFileStream::DecodeBlock(BufferQueueEntry* entry) {
    if (!IsReady() || !entry) return;
    const std::int64_t a = m_reader.blockAlign;
    entry->SetFormat(info.rate, info.channels, m_reader.bitsPerSample / 8);
    entry->AddMarker(entry->FilledBytes() / static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(cursor));
    for (;;) {
        const std::int64_t free = static_cast<std::int64_t>(entry->FreeBytes());
        if (free <= 0) return;
        const std::int64_t left = static_cast<std::int64_t>(m_reader.dataSize) - cursor * a;
        if (left <= 0) {
            state = kStreamAtEnd;
            return;
        }
        std::int64_t n = std::min(free, left);
        if (looping && cursor < loopEnd) n = a * std::min(n / a, loopEnd - cursor);
        // Keeps the read to whole frames: 1001 bytes free with frames of 2 bytes give 1000. A
        // split frame would shift the samples after it.
        n -= n % a;
        if (n <= 0) {
            // Less than one frame fits: the entry is full for this layout.
            return;
        }
        const std::size_t got = ReadFile(entry->WritePointer(), static_cast<std::size_t>(n), source);
        if (got == 0) {
            state = kStreamAtEnd;
            return;
        }
        const std::int64_t before = cursor, end = loopEnd;
        entry->AdvanceFilled(got - got % static_cast<std::size_t>(a));
        // Taken from the file position and not from the size asked for, so a short read leaves the
        // cursor at the frame really reached.
        cursor = (TellFile(source) - m_reader.dataOffset) / a;
        if (looping && before < end && cursor >= end) {
            SeekFile(source, m_reader.dataOffset + a * loopStart, SEEK_SET);
            cursor = (TellFile(source) - m_reader.dataOffset) / a;
            entry->AddMarker(entry->FilledBytes() / static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(cursor));
        }
        if (got % static_cast<std::size_t>(a) != 0) {
            // A cut file ends inside a frame: nothing more follows.
            state = kStreamAtEnd;
            return;
        }
    }
}

void WavFileStream::Seek(double seconds) {
    if (!IsReady()) return;
    std::int64_t f = FramesOf(seconds, info.rate);
    if (f == cursor) return;
    f = std::clamp<std::int64_t>(f, 0, totalFrames);
    SeekFile(source, m_reader.dataOffset + f * m_reader.blockAlign, SEEK_SET);
    cursor = (TellFile(source) - m_reader.dataOffset) / m_reader.blockAlign;
    UpdateEndState();
}

// ---- information reads ----

bool Audio_ReadVorbisMemoryInfo(const void* image, std::uint32_t length, AudioStreamInfo* info) {
    // Opens a full stream on the stack to reuse its checks, the limit of two channels included.
    // ReadInfo does not log when it has a stream, so the error is logged here.
    VorbisMemoryStream s(image, length);
    s.Open();
    if (!s.IsReady()) {
        ZBAL_Log(2, "%s", s.GetError().c_str());
        return false;
    }
    *info = s.Info();
    s.Close();
    return true;
}

bool Audio_ReadVorbisFileInfo(const char* path, AudioStreamInfo* info) {
    void* file = OpenFileSync(path);
    if (!file) {
        ZBAL_Log(2, "%s", "Error: Failed to open file stream\n");
        return false;
    }
    OggVorbis_File vf{};
    const int r = ov_open_callbacks(file, &vf, nullptr, 0, kFileCallbacks);
    if (r != 0) {
        CloseFile(file);
        ZBAL_Log(2, "Error: Failed to open file stream: %s\n", VorbisErrorText(r));
        return false;
    }
    AudioStreamInfo read;
    // Read into a local, so the caller's info is untouched on failure. ov_clear then closes the
    // file through HookClose, which is why no CloseFile follows.
    const bool ok = VorbisStream::ReadInfo(&vf, &read, nullptr);
    ov_clear(&vf);
    if (ok) *info = read;
    return ok;
}

bool Audio_FileIsWav(const char* path) {
    // A null path, a file that does not open and one shorter than 12 bytes all answer false
    // without a log line.
    void* file = path ? OpenFileSync(path) : nullptr;
    if (!file) return false;
    std::uint8_t header[12] = {};
    const bool riff = ReadFile(header, 12, file) == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
                      std::memcmp(header + 8, "WAVE", 4) == 0;
    CloseFile(file);
    return riff;
}

bool Audio_ReadWavFileInfo(const char* path, AudioStreamInfo* info) {
    void* file = OpenFileSync(path);
    if (!file) {
        ZBAL_Log(2, "%s", "Error: Failed to open file stream\n");
        return false;
    }
    WavReader reader;
    const bool ok = reader.Parse(file);
    // The file can be closed before the result is looked at, because the fields and the error text
    // live in the reader.
    CloseFile(file);
    if (!ok) {
        ZBAL_Log(2, "Error: Failed to open file stream: %s\n", reader.error.c_str());
        return false;
    }
    info->rate = static_cast<std::int32_t>(reader.sampleRate);
    info->channels = reader.channels;
    info->duration =
        static_cast<double>(reader.dataSize) / (static_cast<double>(reader.blockAlign) * reader.sampleRate);
    return true;
}

}  // namespace zbal
