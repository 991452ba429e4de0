/*
 * Plays one video at a time on top of a platform decoder. Opening a file fills the player record
 * and, if there is an audio stream, creates a ring of sound buffers. The per-frame update advances
 * the clock, and the frame read pulls samples until a picture lies ahead of that clock, queueing
 * sound on the way. Closing, seeking past the end and running out of samples merely request the
 * end; the next update frees the reader and the sound and posts the end event. The player record
 * itself stays for the next open.
 */
#include "video/VideoPlayer.h"

#include <algorithm>
#include <cstring>

#include "audio/bridge/AudioBridge.h"
#include "core/DebugOutput.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"
#include "runtime/MainLoop.h"

namespace {

// The result a seek to no valid time reports (the system's invalid-argument code).
constexpr int32_t kInvalidArgument = int32_t(0x80070057u);

int32_t g_libraryState = VIDEO_LIBRARIES_NOT_TRIED;
std::unique_ptr<VideoPlayer> g_player;
// Exists only while a video with an audio stream is open; code that touches sound tests it first.
std::unique_ptr<VideoAudioQueue> g_audio;
const VideoBackend* g_backend = nullptr;

const VideoBackend& Backend() { return g_backend ? *g_backend : VideoBackend_Platform(); }

void PostEvent(const char* type) {
    const int32_t map = DsMap_CreateFromArgs(1, "type", 0.0, type);
    if (map >= 0) AsyncEvent_PostMap(map, ASYNC_EVENT_VIDEO);
}

// Each buffer sits in the shared buffer table, because the audio queue is fed by buffer id. An
// entry that gets no slot keeps the id -1 and is skipped when freeing.
void CreateAudioQueue() {
    auto a = std::make_unique<VideoAudioQueue>();
    for (int32_t i = 0; i < VIDEO_AUDIO_BUFFERS; ++i) {
        a->bufferIds[i] = -1;
        const int32_t slot = Buffer_AllocSlot();
        if (slot < 0) continue;
        auto* b = new CBufferFast(VIDEO_AUDIO_BUFFER_BYTES, 2);
        Buffer_StoreSlot(slot, b);
        a->bufferIds[i] = slot;
        a->buffers[i] = b;
    }
    g_audio = std::move(a);
}

// The sound is stopped and the queue freed before the buffers it plays from. A slot is released
// only if it still holds the buffer created here, since the id may by then belong to another one.
void FreeAudioQueue() {
    if (!g_audio) return;
    VideoAudioQueue& a = *g_audio;
    if (a.sound >= 0 && VideoPlayer_SoundPlaying() && Audio_Guard("Audio_SoundStop"))
        Audio_CheckResult(ZBAL_AudioStop(a.sound));
    if (a.queue >= 0 && Audio_Guard("Audio_QueueFree") && Audio_CheckResult(ZBAL_QueueFree(a.queue)) == ZBAL_OK)
        Audio_GenerateQueueEvents();
    for (int32_t i = 0; i < VIDEO_AUDIO_BUFFERS; ++i)
        if (a.bufferIds[i] >= 0 && Buffer_Get(a.bufferIds[i]) == a.buffers[i]) Buffer_FreeSlot(a.bufferIds[i]);
    g_audio.reset();
}

void QueueAudio(const uint8_t* data, uint32_t length, const VideoAudioFormat& format) {
    VideoAudioQueue& a = *g_audio;
    if (a.queue >= 0) {
        int32_t queued = 0;
        if (Audio_IsOff()) {
            // With audio off the count is reset to the full ring, so a count from earlier playback
            // does not linger.
            a.freeBuffers = VIDEO_AUDIO_BUFFERS;
        } else if (Audio_Guard("Audio_QueueGetNumBuffers") &&
                   Audio_CheckResult(ZBAL_QueueGetNumBuffers(a.queue, &queued)) == ZBAL_OK) {
            a.freeBuffers = VIDEO_AUDIO_BUFFERS - queued;
        }
        // With every buffer still waiting to be played, the whole chunk is dropped rather than
        // overwriting sound in the queue.
        if (a.freeBuffers <= 0) return;
    } else {
        if (Audio_IsOff()) return;
        a.queue = Audio_QueueCreate(BUFFER_S16, int32_t(format.samplesPerSecond), format.channels == 1 ? 0 : 1);
        if (a.queue < 0) return;
    }
    // A chunk longer than one buffer goes on in the next free ones: cutting
    // it would drop sound (decoders give chunks of any size).
    while (length > 0 && a.freeBuffers > 0) {
        const int32_t index = a.nextBuffer;
        CBuffer* b = a.buffers[index];
        // The slot is checked before the copy, because the kept pointer is stale once the buffer
        // has left the table.
        if (!b || Buffer_Get(a.bufferIds[index]) != b) return;
        const uint32_t n = std::min<uint32_t>(length, VIDEO_AUDIO_BUFFER_BYTES);
        std::memcpy(b->m_data, data, n);
        b->m_usedSize = n;
        Audio_QueueBuffer(a.queue, a.bufferIds[index], 0, int32_t(n));
        // Buffers are used in a fixed circle and the queue plays them in order, so the next index
        // is the one that has waited longest.
        a.nextBuffer = (a.nextBuffer + 1) % VIDEO_AUDIO_BUFFERS;
        a.freeBuffers -= 1;
        data += n;
        length -= n;
    }
    // Starts the sound with the first chunk, and starts it again when a later chunk arrives after
    // playback has stopped.
    if (!VideoPlayer_SoundPlaying()) {
        AudioPlayOptions o;
        o.sound = a.queue;
        o.priority = 100;
        o.loop = false;
        o.gain = a.gain;
        o.offset = -1;
        o.pitch = 1;
        a.sound = Audio_SoundPlay(o);
    }
}

// The stream scan of an open: the audio record comes with the first audio stream.
void ScanStreams(const VideoSourceInfo& info) {
    VideoPlayer& p = *g_player;
    for (size_t i = 0; i < info.streams.size(); ++i) {
        if (info.streams[i] == VideoStreamKind::Audio) {
            p.audioStream = int32_t(i);
            if (!g_audio) CreateAudioQueue();
        } else if (info.streams[i] == VideoStreamKind::Video) {
            p.videoStream = int32_t(i);
        }
    }
}

// Opens the file into the record: 1 playing, 0 a step failed (state 0),
// negative when the back end's stream scan failed.
int32_t OpenFile(const char* path) {
    VideoPlayer& p = *g_player;
    VideoSourceInfo info;
    std::unique_ptr<VideoDecoder> reader;
    const int32_t r = Backend().open(path, &info, &reader);
    // A back end that reports success without a decoder counts as a failed step, so the code below
    // can rely on the reader.
    if (r <= 0 || !reader) return r < 0 ? r : 0;
    p.reader = std::move(reader);
    p.width = info.width;
    p.height = info.height;
    p.audioFormat = info.audio;
    p.state.exchange(VIDEO_STATE_PREPARED);
    p.duration = info.duration;
    p.characteristics = info.characteristics;
    p.audioStream = p.videoStream = -1;
    // Zero means the row size is not known yet; the frame read asks the decoder when it first
    // needs it.
    p.stride = 0;
    ScanStreams(info);
    PostEvent("video_start");
    p.clock = p.frameEnd = 0;
    // The clock stands still until the first sample has been read, so a slow start does not skip
    // frames.
    p.started = 0;
    p.state.exchange(VIDEO_STATE_PLAYING);
    return 1;
}

// The sample last read as sound, queued while the audio record exists.
void TakeAudio(VideoPlayer& p) {
    if (!g_audio) return;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!p.reader->LockSample(&data, &length)) return;
    // The bytes are copied into the queue's own buffers, so the sample can be unlocked right
    // after.
    QueueAudio(data, length, p.audioFormat);
    p.reader->UnlockSample();
}

}  // namespace

void Video_ReportFailure(const char* message, int32_t result) {
    g_DebugOutputChannel.Printf("%s", message);
    g_DebugOutputChannel.Printf(" Error: %.2X.\n", static_cast<unsigned>(result));
}

VideoPlayer* VideoPlayer_Get() { return g_player.get(); }
VideoAudioQueue* VideoAudioQueue_Get() { return g_audio.get(); }
int32_t VideoPlayer_LibraryState() { return g_libraryState; }

void VideoPlayer_LoadDlls() {
    // Set before the attempt, so that every outcome but a full load leaves playback disabled. As
    // an open loads only from the untried state, a failure is not tried again.
    g_libraryState = VIDEO_LIBRARIES_UNAVAILABLE;
    const VideoBackend& b = Backend();
    switch (b.loadLibraries()) {
    case 0: g_libraryState = VIDEO_LIBRARIES_LOADED; return;
    case 1: g_DebugOutputChannel.Printf("Unable to load %s, disabling video playback\n", b.libraries[0]); return;
    case 2: g_DebugOutputChannel.Printf("Unable to load %s, disabling video playback\n", b.libraries[1]); return;
    default: g_DebugOutputChannel.Printf("Exception thrown attempting to load video playback dlls\n"); return;
    }
}

void VideoPlayer_Open(const char* path) {
    if (g_libraryState == VIDEO_LIBRARIES_NOT_TRIED) VideoPlayer_LoadDlls();
    if (g_libraryState == VIDEO_LIBRARIES_UNAVAILABLE) return;
    if (g_player) {
        // A close only requests the end, so an open is still refused until the next update has
        // moved the state to closed.
        if (g_player->state.load() != VIDEO_STATE_CLOSED) {
            g_DebugOutputChannel.Printf("Please close video player before attempting to play a new one\n");
            return;
        }
        // A closed record is used again; its loop flag stays.
        g_player->state.exchange(VIDEO_STATE_OPENING);
    } else {
        g_player = std::make_unique<VideoPlayer>();
        // Started once for each new player record, not for each file; the matching shutdown goes
        // with the release of the record.
        Backend().startup();
    }
    // A value outside 0..1 never equals a real volume, so the next update is sure to apply the
    // fresh volume of 1.
    g_player->appliedVolume = -1;
    g_player->volume = 1;
    // Only a negative result frees the player. With 0 the record stays.
    if (OpenFile(path ? path : "") < 0) {
        g_DebugOutputChannel.Printf("Video player being freed\n");
        g_player.reset();
        Backend().shutdown();
    }
}

int32_t VideoPlayer_ReadFrame(uint8_t* pixels, uint32_t width, uint32_t height) {
    if (!g_player || !g_player->reader) return VIDEO_FRAME_FAILED;
    VideoPlayer& p = *g_player;
    // The current frame is shown until the clock reaches its end. With a frame end of 333333 and
    // updates of 166670 units, two updates bring the clock to 333340 and the next sample is read.
    if (p.state.load() == VIDEO_STATE_PAUSED || p.clock < p.frameEnd) return VIDEO_FRAME_NONE;
    VideoDecoder& reader = *p.reader;
    // A restart that reads nothing before the next end ends the pass: a
    // looping file without samples would never stop otherwise.
    bool restarted = false;
    // Leaving the loop, even after a failed read or at the end of the file, goes on to the kept
    // frame below, so the last picture is still delivered.
    for (;;) {
        VideoSampleInfo s;
        if (reader.ReadSample(&s) < 0) break;
        if (s.flags & VIDEO_READ_END_OF_STREAM) {
            if (p.loop && !restarted) {
                const int32_t r = reader.SetPosition(0);
                if (r != 0) Video_ReportFailure("Failed to reset source reader position.", r);
                // Sample times start over after the jump to the start; with the old clock, every
                // frame of the new round would count as late.
                p.clock = p.frameEnd = 0;
                restarted = true;
                continue;
            }
            if (!p.loop) p.state.exchange(VIDEO_STATE_END_REQUESTED);
            break;
        }
        if (s.flags & VIDEO_READ_NEW_STREAM)
            g_DebugOutputChannel.Printf("New stream detected in VideoPlayer index:%d\n", s.stream);
        if (s.flags & VIDEO_READ_NATIVE_TYPE_CHANGED)
            g_DebugOutputChannel.Printf("Native type changed in VideoPlayer index:%d\n", s.stream);
        if (s.flags & VIDEO_READ_CURRENT_TYPE_CHANGED) {
            g_DebugOutputChannel.Printf("Current type changed in VideoPlayer index:%d\n", s.stream);
            p.stride = reader.Stride();
        }
        if (!s.hasSample) break;
        p.started = 1;
        restarted = false;
        if (s.stream == p.videoStream) {
            if (p.stride == 0) p.stride = reader.Stride();
            // Only a video sample with a duration moves the frame end and becomes the kept frame.
            if (s.hasDuration) {
                p.frameEnd = s.time + s.duration;
                reader.KeepSample();
                // Late frames are passed over: at clock 500000 a frame ending at 333333 is
                // replaced by the next one, ending at 666666, which stops the loop.
                if (p.frameEnd > p.clock) break;
            }
        } else if (s.stream == p.audioStream) {
            TakeAudio(p);
        }
    }
    if (!reader.HasKeptFrame()) return VIDEO_FRAME_NONE;
    const uint8_t* src = nullptr;
    uint32_t length = 0;
    if (!reader.LockKeptFrame(&src, &length)) return VIDEO_FRAME_NONE;
    // The converter may learn the row size only now.
    if (p.stride == 0) p.stride = reader.Stride();
    const uint64_t stride = uint64_t(p.stride < 0 ? -int64_t(p.stride) : p.stride);
    // Guards the copy below: for 1280 by 720 each row needs at least 5120 bytes, and the data must
    // hold 720 full rows. The caller's size is used here, not the one in the record.
    if (uint64_t(length) < uint64_t(height) * stride || stride < uint64_t(width) * 4) {
        reader.UnlockKeptFrame();
        return VIDEO_FRAME_FAILED;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + uint64_t(y) * stride;
        uint8_t* d = pixels + uint64_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            // Swaps blue and red for the RGBA surface. The fourth source byte carries no alpha, so
            // the pixel is made opaque: 10, 20, 30, x becomes 30, 20, 10, 255.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    reader.UnlockKeptFrame();
    return VIDEO_FRAME_NEW;
}

// Audio that is off or not initialised, or a failed query, counts as not playing.
bool VideoPlayer_SoundPlaying() {
    if (!g_audio || g_audio->sound < 0 || Audio_IsOff() || Audio_InitState() != 1) return false;
    uint8_t playing = 0;
    return ZBAL_AudioIsPlaying(g_audio->sound, &playing) == ZBAL_OK && playing;
}

void VideoPlayer_SetVolume(double volume) {
    // Held to 0..1 as the sound gains are: NaN and negative volumes are
    // silence, louder than full scale would only clip.
    volume = volume > 0 ? (volume < 1 ? volume : 1.0) : 0.0;
    // The volume is limited before this comparison, so repeating 1.5 is recognised as the 1
    // already applied.
    if (!g_player || volume == g_player->appliedVolume) return;
    g_player->volume = volume;
    g_player->appliedVolume = volume;
    if (!g_audio) return;
    // Stored even when nothing plays, because the next start of the sound takes its gain from
    // here.
    g_audio->gain = volume;
    if (g_audio->sound >= 0 && (Audio_InitState() != 1 || VideoPlayer_SoundPlaying()) &&
        Audio_Guard("Audio_SoundSetGain"))
        Audio_CheckResult(ZBAL_AudioSetGain(g_audio->sound, float(volume), 0));
}

void VideoPlayer_Update() {
    if (!g_player) return;
    VideoPlayer& p = *g_player;
    if (p.volume != p.appliedVolume) VideoPlayer_SetVolume(p.volume);
    const int32_t state = p.state.load();
    // The frame time is in microseconds, ten clock units each. Nothing is added while paused, so
    // playback resumes where it stopped.
    if (state == VIDEO_STATE_PLAYING && p.started) p.clock += g_FrameTiming.deltaTime * 10;
    if (state == VIDEO_STATE_END_REQUESTED) {
        // The end is handled in one place and once, since the state leaves the requested value
        // here. The event is posted after the reader and the sound are gone.
        p.state.exchange(VIDEO_STATE_CLOSED);
        FreeAudioQueue();
        p.reader.reset();
        PostEvent("video_end");
    }
}

// Frees nothing itself: the next update does that and posts the end event, just as when the file
// runs out.
void VideoPlayer_Close() {
    if (g_player && g_player->state.load() != VIDEO_STATE_CLOSED) g_player->state.exchange(VIDEO_STATE_END_REQUESTED);
}

void VideoPlayer_Pause() {
    if (!g_player) return;
    // The exchange succeeds only from the playing state, so a pause cannot overwrite a pending end
    // or revive a closed video. Resuming works the same way from the paused state.
    int32_t expected = VIDEO_STATE_PLAYING;
    g_player->state.compare_exchange_strong(expected, VIDEO_STATE_PAUSED);
}

void VideoPlayer_Resume() {
    if (!g_player) return;
    int32_t expected = VIDEO_STATE_PAUSED;
    g_player->state.compare_exchange_strong(expected, VIDEO_STATE_PLAYING);
}

void VideoPlayer_SeekTo(double milliseconds) {
    if (!g_player) return;
    VideoPlayer& p = *g_player;
    if (!p.reader || !(p.characteristics & VIDEO_SOURCE_CAN_SEEK)) {
        g_DebugOutputChannel.Printf("Error seeking video (No capability)\n");
        return;
    }
    // A time before the start (or no number) is no position: refused as
    // the reader refuses an invalid argument. One at or past the end ends
    // the video, as reaching the end does (its end event follows).
    const double t = milliseconds * 10000.0;
    // Written as a negated test so that NaN is refused too, as it fails every comparison.
    if (!(t >= 0)) {
        Video_ReportFailure("Error seeking video", kInvalidArgument);
        return;
    }
    // An unknown duration is 0 and skips this test, leaving the decision to the decoder.
    if (p.duration > 0 && t >= double(p.duration)) {
        p.state.exchange(VIDEO_STATE_END_REQUESTED);
        return;
    }
    // The limit lies just below the largest int64_t, so the conversion stays in range.
    const int64_t position = t < 9.2e18 ? int64_t(t) : 0;
    const int32_t r = p.reader->SetPosition(position);
    if (r != 0) {
        Video_ReportFailure("Error seeking video", r);
        return;
    }
    // The clock moves with the read position: the next draw shows the frame
    // at the new time rather than waiting for (or racing to) the old one.
    p.clock = p.frameEnd = position;
}

// Null goes back to the platform's back end. Startup and shutdown both go through the current back
// end, so change it only while no player exists, or the two calls reach different ones.
void VideoPlayer_SetBackend(const VideoBackend* backend) { g_backend = backend; }

// Releases everything at once and posts no end event, unlike a close. The library state stays, so
// a later open does not load the libraries again.
void VideoPlayer_Shutdown() {
    FreeAudioQueue();
    if (g_player) Backend().shutdown();
    g_player.reset();
}

void VideoPlayer_ResetForTests() {
    // Has to come first, while the back end that was started is still the current one.
    VideoPlayer_Shutdown();
    g_libraryState = VIDEO_LIBRARIES_NOT_TRIED;
    g_backend = nullptr;
}
