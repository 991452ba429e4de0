// The test host's media decoder over FFmpeg's libraries: the demuxer reads
// packets of the first video and the first audio stream, their decoders
// give frames one at a time, and a frame is converted only when the player
// asks for its bytes (video to 32-bit B, G, R, X rows, sound to interleaved
// signed 16-bit PCM, stereo unless the source is mono). The libraries are
// opened when the first video is (a game that plays none never maps them
// and what they bring), by the major versions of the headers built against.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/SharedLibrary.h"
#include "video/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// A library, by its file name, and the result of the back end's library
// step when it cannot be opened (1 the demuxer's side, 2 the decoders').
struct FfmpegLibrary {
    // Holds the major version as well, so a library with another ABI is not picked up by mistake.
    const char* soname;
    // OpenLibraries returns this number unchanged, both when the library cannot be opened and when
    // it lacks one of the listed functions.
    int32_t missing;
};
// AV_STRINGIFY expands its argument before quoting it, so the number ends up in the name and not
// the macro's own name.
#define VORREL_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)
const FfmpegLibrary kAvutil = {VORREL_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), 1};
const FfmpegLibrary kSwresample = {VORREL_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), 2};
const FfmpegLibrary kSwscale = {VORREL_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), 2};
const FfmpegLibrary kAvcodec = {VORREL_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), 2};
const FfmpegLibrary kAvformat = {VORREL_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), 1};
#undef VORREL_SONAME

// The functions the decoder calls, by library.
#define VORREL_FFMPEG_FUNCTIONS(X)             \
    X(kAvutil, av_channel_layout_default)      \
    X(kAvutil, av_channel_layout_uninit)       \
    X(kAvutil, av_frame_alloc)                 \
    X(kAvutil, av_frame_free)                  \
    X(kAvutil, av_frame_move_ref)              \
    X(kAvutil, av_frame_unref)                 \
    X(kAvutil, av_log_set_level)               \
    X(kAvutil, av_rescale_q)                   \
    X(kSwresample, swr_alloc_set_opts2)        \
    X(kSwresample, swr_convert)                \
    X(kSwresample, swr_free)                   \
    X(kSwresample, swr_get_out_samples)        \
    X(kSwresample, swr_init)                   \
    X(kSwscale, sws_freeContext)               \
    X(kSwscale, sws_getCachedContext)          \
    X(kSwscale, sws_scale)                     \
    X(kAvcodec, av_packet_alloc)               \
    X(kAvcodec, av_packet_free)                \
    X(kAvcodec, av_packet_unref)               \
    X(kAvcodec, avcodec_alloc_context3)        \
    X(kAvcodec, avcodec_find_decoder)          \
    X(kAvcodec, avcodec_flush_buffers)         \
    X(kAvcodec, avcodec_free_context)          \
    X(kAvcodec, avcodec_open2)                 \
    X(kAvcodec, avcodec_parameters_to_context) \
    X(kAvcodec, avcodec_receive_frame)         \
    X(kAvcodec, avcodec_send_packet)           \
    X(kAvformat, av_read_frame)                \
    X(kAvformat, avformat_close_input)         \
    X(kAvformat, avformat_find_stream_info)    \
    X(kAvformat, avformat_open_input)          \
    X(kAvformat, avformat_seek_file)

// One pointer for each entry of the list, typed with decltype from the header's declaration. Calls
// are therefore checked against the real signatures, while nothing has to be linked, since
// decltype does not evaluate its operand.
struct FfmpegFunctions {
#define VORREL_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    VORREL_FFMPEG_FUNCTIONS(VORREL_FFMPEG_POINTER)
#undef VORREL_FFMPEG_POINTER
};
// Filled by OpenLibraries. The pointers may be called only after LoadLibraries has returned 0; a
// decoder is created only past that check.
FfmpegFunctions g_ff;

// Opens the libraries (dependencies first) and finds every function: 0, or
// the missing library's result. Done once; the libraries stay open.
int32_t OpenLibraries() {
    // avutil comes first because the others depend on it, and avformat last because it depends on
    // avcodec. handles uses the same positions.
    const FfmpegLibrary* order[] = {&kAvutil, &kSwresample, &kSwscale, &kAvcodec, &kAvformat};
    void* handles[5] = {};
    std::string error;
    for (size_t i = 0; i < 5; ++i) {
        handles[i] = SharedLibrary_Open(order[i]->soname, &error);
        if (!handles[i]) return order[i]->missing;
    }
    // Finds the handle by the address of the constant, so the function list must name the same
    // kAvutil to kAvformat objects that order points to.
    auto handleOf = [&](const FfmpegLibrary& library) {
        for (size_t i = 0; i < 5; ++i)
            if (order[i] == &library) return handles[i];
        return static_cast<void*>(nullptr);
    };
// The return inside the macro leaves OpenLibraries itself at the first function that is not found.
#define VORREL_FFMPEG_FIND(library, name) \
    if (!SharedLibrary_Find(handleOf(library), #name, &g_ff.name, &error)) return library.missing;
    VORREL_FFMPEG_FUNCTIONS(VORREL_FFMPEG_FIND)
#undef VORREL_FFMPEG_FIND
    return 0;
}

// The source reader's "invalid stream number": the file has no stream of
// the kind asked for.
constexpr int32_t kInvalidStream = int32_t(0xC00D36B3u);
// The player's time unit as an FFmpeg time base. One tick of a 1/25 second base rescales to 400000
// of these units.
constexpr AVRational kHundredNs = {1, 10000000};
// At this limit a row is 65536 bytes and a whole frame 1073741824 bytes, which still fits the int
// strides and the 32-bit length given to the player.
constexpr int kLargestSide = 16384;

// The decoding state of one chosen stream. A null codec means the stream is absent or cannot be
// decoded; ReadSample then drops its packets and does not wait for its end.
struct Stream {
    AVCodecContext* codec = nullptr;
    int index = -1;
    AVRational timeBase = {1, 1};
    // In timeBase units. Give subtracts it, so a stream whose timestamps start at some offset
    // still begins at time 0.
    int64_t startTime = 0;
    bool flushed = false;  // the end of input was sent
    bool drained = false;  // and every frame has been taken
};

// Gives one decoded frame for each ReadSample call. m_frame holds the frame last read; KeepSample
// moves a picture from there to m_kept, which outlives later reads. Conversion waits until
// LockSample or LockKeptFrame.
class FfmpegDecoder final : public VideoDecoder {
public:
    ~FfmpegDecoder() override {
        // These free functions accept null, so the destructor also cleans up after an Open that
        // stopped halfway.
        for (Stream* s : {&m_video, &m_audio}) g_ff.avcodec_free_context(&s->codec);
        g_ff.av_frame_free(&m_frame);
        g_ff.av_frame_free(&m_kept);
        g_ff.av_packet_free(&m_packet);
        g_ff.sws_freeContext(m_sws);
        g_ff.swr_free(&m_swr);
        g_ff.avformat_close_input(&m_format);
    }

    // Returns 1, or 0 after reporting the failure. What was allocated before a failure is left to
    // the destructor.
    int32_t Open(const char* path, VideoSourceInfo* info) {
        int r = g_ff.avformat_open_input(&m_format, path, nullptr, nullptr);
        if (r < 0) {
            Video_ReportFailure("Failed to create media source resolver for file.", r);
            Video_ReportFailure("Failed to get file video source.", r);
            return 0;
        }
        // Some containers do not give every codec parameter in the header. This reads ahead to
        // fill them in, so it has to come before the sizes and formats are looked at.
        r = g_ff.avformat_find_stream_info(m_format, nullptr);
        if (r < 0) {
            Video_ReportFailure("Failed to create media file source.", r);
            Video_ReportFailure("Failed to get file video source.", r);
            return 0;
        }
        m_frame = g_ff.av_frame_alloc();
        m_kept = g_ff.av_frame_alloc();
        m_packet = g_ff.av_packet_alloc();
        if (!m_frame || !m_kept || !m_packet) {
            Video_ReportFailure("Error creating media source reader.", AVERROR(ENOMEM));
            Video_ReportFailure("Failed to get file video source.", AVERROR(ENOMEM));
            return 0;
        }
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVMediaType type = m_format->streams[i]->codecpar->codec_type;
            // Every stream gets an entry, including the ones that are not played, so a position in
            // this list equals the stream number ReadSample reports.
            info->streams.push_back(type == AVMEDIA_TYPE_VIDEO   ? VideoStreamKind::Video
                                    : type == AVMEDIA_TYPE_AUDIO ? VideoStreamKind::Audio
                                                                 : VideoStreamKind::Other);
            // The first stream of a kind wins. With the order audio, video, video, m_audio.index
            // is 0 and m_video.index is 1.
            if (type == AVMEDIA_TYPE_VIDEO && m_video.index < 0) m_video.index = int(i);
            if (type == AVMEDIA_TYPE_AUDIO && m_audio.index < 0) m_audio.index = int(i);
        }
        if (m_video.index < 0) {
            Video_ReportFailure("Error retrieving current media type from first video stream.", kInvalidStream);
            return 0;
        }
        const AVCodecParameters* vp = m_format->streams[m_video.index]->codecpar;
        // A frame the surface of video_draw could not hold is refused here.
        if (vp->width <= 0 || vp->height <= 0 || vp->width > kLargestSide || vp->height > kLargestSide) {
            Video_ReportFailure("Unable to retrieve frame size from video", AVERROR_INVALIDDATA);
            return 0;
        }
        r = OpenCodec(&m_video);
        if (r < 0) {
            Video_ReportFailure("Failed to set output media type on source reader.", r);
            return 0;
        }
        info->width = uint32_t(vp->width);
        info->height = uint32_t(vp->height);
        // Kept for the decoder's whole life: LockKeptFrame scales every picture to this size.
        m_width = vp->width;
        m_height = vp->height;
        // Four bytes a pixel without padding, so a width of 1280 gives 5120.
        m_stride = vp->width * 4;
        // The sound goes on without its output format when it cannot be decoded.
        if (m_audio.index >= 0) {
            r = OpenCodec(&m_audio);
            const AVCodecParameters* ap = m_format->streams[m_audio.index]->codecpar;
            if (r < 0 || ap->sample_rate <= 0 || ap->ch_layout.nb_channels <= 0) {
                Video_ReportFailure("Failed to get audio media type", r < 0 ? r : AVERROR_INVALIDDATA);
                // The null codec left here makes ReadSample skip the audio packets. After a failed
                // OpenCodec it is null already and this does nothing.
                g_ff.avcodec_free_context(&m_audio.codec);
            } else {
                // Sources with more than two channels are mixed down, so a 6-channel track comes
                // out as stereo.
                m_channels = ap->ch_layout.nb_channels == 1 ? 1 : 2;
                m_rate = ap->sample_rate;
                VideoAudioFormat& f = info->audio;
                f.formatTag = 1;
                f.channels = uint16_t(m_channels);
                f.samplesPerSecond = uint32_t(m_rate);
                f.bitsPerSample = 16;
                // Bytes for one sample of all channels. Stereo gives 4, and at 48000 samples a
                // second the next line gives 192000 bytes a second.
                f.blockAlign = uint16_t(m_channels * 2);
                f.averageBytesPerSecond = f.samplesPerSecond * f.blockAlign;
            }
        }
        // FFmpeg counts the container's duration in microseconds: 2500000 becomes 25000000 units
        // for 2.5 seconds. An unknown duration is negative there and leaves the field as it was.
        if (m_format->duration > 0) info->duration = g_ff.av_rescale_q(m_format->duration, AV_TIME_BASE_Q, kHundredNs);
        // pb is null for formats that do their own input, so it is checked before its flags are
        // read.
        if (m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL))
            info->characteristics = VIDEO_SOURCE_CAN_SEEK;
        return 1;
    }

    // Empties the decoder that was fed last, and only then reads another packet, until one frame
    // is found. The result is 0 on each path; the end of the file is told by the flag and by
    // hasSample staying false.
    int32_t ReadSample(VideoSampleInfo* out) override {
        *out = VideoSampleInfo{};
        // The earlier frame is about to be overwritten, so it can no longer be locked or kept.
        m_last = nullptr;
        for (;;) {
            // One packet may yield several frames. m_draining stays set after a frame is given, so
            // the next call goes on with the same decoder before feeding it more.
            if (m_draining) {
                const int r = g_ff.avcodec_receive_frame(m_draining->codec, m_frame);
                if (r == 0) return Give(m_draining, out);
                // EAGAIN only means that the decoder wants another packet and leaves drained
                // alone. The flag is looked at only after the input has ended.
                if (r == AVERROR_EOF) m_draining->drained = true;
                else if (r != AVERROR(EAGAIN)) m_draining->drained = true;
                m_draining = nullptr;
            }
            if (m_endOfInput) {
                // Decoders hold frames back, for instance to put them in display order. After the
                // last packet the remaining video frames are taken first, then the remaining
                // sound.
                Stream* next = nullptr;
                for (Stream* s : {&m_video, &m_audio})
                    if (s->codec && !s->drained) {
                        next = s;
                        break;
                    }
                // Further calls end up here again and repeat the flag until SetPosition clears the
                // state.
                if (!next) {
                    out->flags = VIDEO_READ_END_OF_STREAM;
                    return 0;
                }
                // A null packet tells the decoder that no input follows. It is sent once per
                // stream; from then on the decoder hands out what it holds and finishes with
                // AVERROR_EOF.
                if (!next->flushed) {
                    next->flushed = true;
                    if (g_ff.avcodec_send_packet(next->codec, nullptr) < 0) next->drained = true;
                }
                m_draining = next;
                continue;
            }
            const int r = g_ff.av_read_frame(m_format, m_packet);
            // A damaged or cut file ends where reading stops.
            if (r < 0) {
                m_endOfInput = true;
                continue;
            }
            // Packets of streams that were not chosen give null and are dropped.
            Stream* s = m_packet->stream_index == m_video.index   ? &m_video
                        : m_packet->stream_index == m_audio.index ? &m_audio
                                                                  : nullptr;
            // A packet the decoder refuses is dropped too, and reading goes on with the next one.
            if (s && s->codec && g_ff.avcodec_send_packet(s->codec, m_packet) == 0) m_draining = s;
            // av_read_frame hands over a reference, which must be given back for the ignored
            // packets as well.
            g_ff.av_packet_unref(m_packet);
        }
    }

    void KeepSample() override {
        // Only a picture can be kept. After a sound frame, or a second call for the same picture,
        // the kept frame stays as it is.
        if (m_last != &m_video) return;
        // av_frame_move_ref overwrites its target without releasing it, so the old picture has to
        // be dropped first. The move copies no pixels and leaves m_frame empty.
        g_ff.av_frame_unref(m_kept);
        g_ff.av_frame_move_ref(m_kept, m_frame);
        m_last = nullptr;
    }

    bool HasKeptFrame() const override { return m_kept && m_kept->data[0]; }

    // Converts the sound frame last read. The bytes lie in m_pcm and hold until the next
    // LockSample, which reuses that buffer.
    bool LockSample(const uint8_t** data, uint32_t* length) override {
        if (m_last != &m_audio || !m_frame->data[0]) return false;
        // Made for the first sound frame and again after a seek, since SetPosition frees it. The
        // rate stays that of the source; sample format and channel layout are what change.
        if (!m_swr) {
            AVChannelLayout outLayout;
            g_ff.av_channel_layout_default(&outLayout, m_channels);
            const int r =
                g_ff.swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &m_audio.codec->ch_layout,
                                         m_audio.codec->sample_fmt, m_audio.codec->sample_rate, 0, nullptr);
            g_ff.av_channel_layout_uninit(&outLayout);
            if (r < 0 || g_ff.swr_init(m_swr) < 0) {
                // Sets m_swr back to null, so the next sound frame tries again and does not use a
                // converter that was not initialised.
                g_ff.swr_free(&m_swr);
                return false;
            }
        }
        // An upper bound in samples per channel, including what the converter still holds from
        // earlier calls.
        const int capacity = g_ff.swr_get_out_samples(m_swr, m_frame->nb_samples);
        if (capacity <= 0) return false;
        // Two bytes a sample: a capacity of 1024 in stereo needs 4096 bytes.
        m_pcm.resize(size_t(capacity) * size_t(m_channels) * 2);
        uint8_t* outPlanes[1] = {m_pcm.data()};
        // extended_data is used because planar sound with many channels has more planes than data
        // has room for.
        const int n = g_ff.swr_convert(m_swr, outPlanes, capacity, const_cast<const uint8_t**>(m_frame->extended_data),
                                       m_frame->nb_samples);
        // n counts samples per channel, so the length is multiplied by the channels and by two
        // bytes.
        if (n <= 0) return false;
        *data = m_pcm.data();
        *length = uint32_t(n) * uint32_t(m_channels) * 2;
        return true;
    }
    // The bytes belong to m_pcm, so there is nothing to give back.
    void UnlockSample() override {}

    bool LockKeptFrame(const uint8_t** data, uint32_t* length) override {
        if (!HasKeptFrame() || m_kept->width <= 0 || m_kept->height <= 0) return false;
        // A stream may change its frame size on the way; every frame comes
        // out at the size the stream was opened with (the size of the
        // game's surface), so a frame that claims another size neither
        // resizes the buffer nor changes the rows the player reads. A frame
        // past the largest side is refused as the opening refuses it.
        const int w = m_kept->width, h = m_kept->height;
        if (w > kLargestSide || h > kLargestSide || m_width <= 0 || m_height <= 0) return false;
        // Returns the same context while sizes and format stay equal; otherwise it frees the old
        // one and makes a new one, so the result must replace m_sws.
        m_sws = g_ff.sws_getCachedContext(m_sws, w, h, AVPixelFormat(m_kept->format), m_width, m_height,
                                          AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_sws) return false;
        m_stride = m_width * 4;
        m_pixels.resize(size_t(m_stride) * size_t(m_height));
        uint8_t* planes[4] = {m_pixels.data(), nullptr, nullptr, nullptr};
        // BGR0 is a packed format, so only the first plane and the first stride are used.
        const int strides[4] = {m_stride, 0, 0, 0};
        // sws_scale returns the number of rows written; fewer than m_height would leave old pixels
        // in the buffer.
        if (g_ff.sws_scale(m_sws, m_kept->data, m_kept->linesize, 0, h, planes, strides) != m_height) return false;
        *data = m_pixels.data();
        *length = uint32_t(m_pixels.size());
        return true;
    }
    void UnlockKeptFrame() override {}

    int32_t Stride() override { return m_stride; }

    // Takes 100-ns units and returns 0 or FFmpeg's negative error. The kept picture is left alone,
    // so it can still be shown until a new one is kept.
    int32_t SetPosition(int64_t time) override {
        // Stream -1 makes the times count in microseconds: 50000000 becomes 5000000 for 5 seconds.
        // The open limits allow the nearest point the file can be read from, so reading may resume
        // somewhat away from the time asked for.
        const int r = g_ff.avformat_seek_file(m_format, -1, INT64_MIN,
                                              g_ff.av_rescale_q(time, kHundredNs, AV_TIME_BASE_Q), INT64_MAX, 0);
        if (r < 0) return r;
        for (Stream* s : {&m_video, &m_audio}) {
            // Drops frames from the old position and lets a decoder that had been told of the end
            // accept packets again. The two flags below must be cleared along with it.
            if (s->codec) g_ff.avcodec_flush_buffers(s->codec);
            s->flushed = s->drained = false;
        }
        // Throws away samples still buffered from before the jump.
        if (m_swr) g_ff.swr_free(&m_swr);
        // Without this, a seek back from the end of the file would report the end again at once.
        m_endOfInput = false;
        m_draining = nullptr;
        m_last = nullptr;
        return 0;
    }

private:
    // Returns 0 or a negative error. After a failure s->codec is null, which the rest of the class
    // reads as no decoder.
    int OpenCodec(Stream* s) {
        const AVStream* st = m_format->streams[s->index];
        const AVCodec* codec = g_ff.avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return AVERROR_DECODER_NOT_FOUND;
        s->codec = g_ff.avcodec_alloc_context3(codec);
        if (!s->codec) return AVERROR(ENOMEM);
        // Copies size, formats and codec header data from the container; many decoders cannot be
        // opened without them.
        int r = g_ff.avcodec_parameters_to_context(s->codec, st->codecpar);
        if (r >= 0) r = g_ff.avcodec_open2(s->codec, codec, nullptr);
        if (r < 0) {
            g_ff.avcodec_free_context(&s->codec);
            return r;
        }
        s->timeBase = st->time_base;
        // Without a known start time the timestamps are used unshifted.
        s->startTime = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        return 0;
    }

    // Describes the frame in m_frame and marks its stream as the last one read, which is what
    // KeepSample and LockSample check.
    int32_t Give(Stream* s, VideoSampleInfo* out) {
        m_last = s;
        out->stream = s->index;
        out->hasSample = true;
        const int64_t pts = m_frame->best_effort_timestamp;
        // With a time base of 1/90000 and a start of 9000, a timestamp of 99000 becomes 10000000,
        // one second. Without a timestamp the time keeps its default.
        if (pts != AV_NOPTS_VALUE) out->time = g_ff.av_rescale_q(pts - s->startTime, s->timeBase, kHundredNs);
        int64_t duration =
            m_frame->pkt_duration > 0 ? g_ff.av_rescale_q(m_frame->pkt_duration, s->timeBase, kHundredNs) : 0;
        // Falls back to the average frame rate: 25/1 inverts to 1/25 second and gives 400000.
        if (duration <= 0 && s == &m_video) {
            const AVRational rate = m_format->streams[s->index]->avg_frame_rate;
            if (rate.num > 0 && rate.den > 0) duration = g_ff.av_rescale_q(1, av_inv_q(rate), kHundredNs);
        }
        // Sound can be timed from its length: 1024 samples at 48000 a second give 213333.
        if (duration <= 0 && s == &m_audio && m_frame->sample_rate > 0)
            duration = g_ff.av_rescale_q(m_frame->nb_samples, {1, m_frame->sample_rate}, kHundredNs);
        out->hasDuration = duration > 0;
        out->duration = duration;
        return 0;
    }

    AVFormatContext* m_format = nullptr;
    Stream m_video, m_audio;
    // Points to m_video or m_audio, or is null; it owns nothing. It names the decoder that may
    // still have frames to give.
    Stream* m_draining = nullptr;
    Stream* m_last = nullptr;  // the stream of the frame last read
    bool m_endOfInput = false;
    AVFrame* m_frame = nullptr;
    AVFrame* m_kept = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    SwrContext* m_swr = nullptr;
    int32_t m_stride = 0;
    int m_width = 0, m_height = 0;  // the frame size the stream was opened with
    int m_channels = 2, m_rate = 0;
    // Back the pointers handed out by LockKeptFrame and LockSample, so each is valid only until
    // the next lock of its kind.
    std::vector<uint8_t> m_pixels, m_pcm;
};

// The static is set by the first call only, so a failure is remembered too and the libraries are
// not searched for again.
int32_t LoadLibraries() {
    static const int32_t result = OpenLibraries();
    return result;
}
// Fills the startup and shutdown entries of the table; the FFmpeg libraries need no such step
// here.
void Nothing() {}

int32_t Open(const char* path, VideoSourceInfo* info, std::unique_ptr<VideoDecoder>* out) {
    // The libraries are opened on first use; without them nothing opens.
    if (LoadLibraries() != 0) return 0;
    // Applies to the whole process. Failures still reach the player through Video_ReportFailure.
    g_ff.av_log_set_level(AV_LOG_QUIET);
    auto decoder = std::make_unique<FfmpegDecoder>();
    const int32_t r = decoder->Open(path, info);
    // out is written only on success; otherwise the decoder is destroyed on return, which closes
    // the file.
    if (r == 1) *out = std::move(decoder);
    return r;
}

// The names stand in the order of the load results: 1 belongs to the first, 2 to the second.
const VideoBackend kBackend = {
    .libraries = {"libavformat", "libavcodec"},
    .loadLibraries = LoadLibraries,
    .startup = Nothing,
    .shutdown = Nothing,
    .open = Open,
};

}  // namespace

const VideoBackend& VideoBackend_Platform() { return kBackend; }
