// The library frame (last error, result helpers, the host hook tables and
// their defaults), sound assets with their preparation into mixer buffers
// (WAV images and Ogg Vorbis decoded whole with Tremor), gain faders and
// audio groups.

#include "audio/lib/ZbalInternal.h"
#include "audio/lib/ZbalStreams.h"

#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace zbal {

namespace {

// Fail cuts its text to 1023 characters plus the terminator. A successful call leaves the older
// text standing, and the pointer ZBAL_GetLastError returns shows whatever the latest Fail wrote.
char g_lastError[1024] = "";

// The tables start zeroed, and a null member means that no hook was set. ZBAL_Alloc, ZBAL_Free and
// ZBAL_ThreadSleep then fall back for that one call, while ThreadHooks and OpenFileSync install
// the default table.
ZBAL_AllocatorFunctions g_allocator{};
ZBAL_FileSystemFunctions g_files{};
ZBAL_LoggerFunctions g_logger{};
ZBAL_MutexFunctions g_mutexes{};
ZBAL_ThreadFunctions g_threads{};

// Messages are dropped silently until ZBAL_SetLogger has run, so the mixer may log before the host
// has set anything.
void LogThroughHook(int level, const char* text) {
    if (g_logger.log) g_logger.log(level, text);
}

// ---- defaults ----
void* DefaultAlloc(std::size_t size) { return std::calloc(size, 1); }
void* DefaultAlignedAlloc(std::size_t, std::size_t size) { return std::calloc(size, 1); }
void DefaultFree(void* p) { std::free(p); }
// Exactly one of the two callbacks runs, and it runs before this function returns. OpenFileSync
// depends on that, because its result lives on its own stack.
void DefaultOpen(const char* path, ZBAL_FileOpenRequest* request, ZBAL_FileOpened opened, ZBAL_FileFailed failed) {
    FILE* f = std::fopen(path, "rb");
    if (f) opened(f, request);
    else failed(request);
}
int DefaultClose(void* f) { return std::fclose(static_cast<FILE*>(f)); }
// The result counts whole items, not bytes. ReadFile passes an item size of 1, so there the two
// are the same.
std::size_t DefaultRead(void* d, std::size_t s, std::size_t n, void* f) {
    return std::fread(d, s, n, static_cast<FILE*>(f));
}
int DefaultSeek(void* f, long o, int origin) { return std::fseek(static_cast<FILE*>(f), o, origin); }
long DefaultTell(void* f) { return std::ftell(static_cast<FILE*>(f)); }
void DefaultLog(int, const char* text) { std::printf("%s", text); }
// The mutex is recursive: a thread that already holds it may lock it again, and must unlock it as
// many times.
void* DefaultMutexCreate() { return new std::recursive_mutex(); }
void DefaultMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void DefaultMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void DefaultMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }
// This is what a default thread handle points to. The flag is atomic because the joining thread
// sets it while the worker polls it through DefaultShouldStop.
struct DefaultThread {
    std::thread thread;
    std::atomic<bool> stop{false};
};
// A failed start is reported as a null handle, which ZBAL_GroupLoad tests to take the group back
// to unloaded.
void DefaultThreadCreate(void** handle, void (*entry)(void*), void* argument) {
    auto* t = new DefaultThread();
    // std::thread throws when the system can't start a thread. Catching it here keeps the
    // exception from crossing the hook's plain function pointer, and the unstarted object can be
    // deleted without a join.
    try {
        t->thread = std::thread(entry, argument);
    } catch (...) {
        delete t;
        *handle = nullptr;
        return;
    }
    *handle = t;
}
// The stop flag is raised before the wait, so a worker that polls it can leave its loop; the other
// order would wait for ever on such a worker. The handle is deleted here and must not be used
// again. Null is accepted.
void DefaultThreadJoin(void* handle) {
    auto* t = static_cast<DefaultThread*>(handle);
    if (!t) return;
    t->stop.store(true);
    if (t->thread.joinable()) t->thread.join();
    delete t;
}
void DefaultSleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// A null handle reads as "keep running".
int DefaultShouldStop(void* handle) { return handle && static_cast<DefaultThread*>(handle)->stop.load() ? 1 : 0; }

}  // namespace

// The single shared state is built on the first call, and C++ guarantees that two threads arriving
// together still build it once.
Library& L() {
    static Library library;
    return library;
}

// Faders measure their start and end on the mixer's clock, in nanoseconds.
std::int64_t NowNs() { return Mixer_ClockNs(); }

// The code is handed straight back so that a caller can record the text and return in one
// statement.
std::int32_t Fail(std::int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_lastError, sizeof g_lastError, format, args);
    va_end(args);
    return code;
}
std::int32_t NullArgument() { return Fail(ZBAL_NULL_ARGUMENT, "A given parameter was nullptr\n"); }
std::int32_t NotInitialised() { return Fail(ZBAL_NOT_INITIALISED, "Audio engine is in an uninitialised state\n"); }
// This shares its code with MissingGroup, so the text is what tells a missing sound from a missing
// group.
std::int32_t MissingAsset() { return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio asset\n"); }
std::int32_t MissingInstance() { return Fail(ZBAL_NO_INSTANCE, "Index did not map to an existing sound instance\n"); }
std::int32_t MissingGroup() { return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio group\n"); }

// The file and line passed on are those of this helper, so the function argument is what tells the
// call sites apart.
void Check(const char* what, const char* function) { ZBAL_CheckALError(what, __FILE__, function, __LINE__); }

// ---- gain faders ----

GainFader::~GainFader() { Cancel(); }

// Takes the fader off the running list and leaves current where the fade had got to. It does
// nothing when the fader isn't listed.
void GainFader::Cancel() {
    auto& fades = L().fades;
    fades.erase(std::remove(fades.begin(), fades.end(), this), fades.end());
}

// Cancelling first keeps a fader in the list at most once. Going from 0.2 to 1.0 in 500 ms stores
// start 0.2, delta 0.8, an end 500000000 ns from now and an inverse duration of 2e-9.
void GainFader::Set(float value, std::int64_t milliseconds) {
    Cancel();
    target = value;
    const std::int64_t now = NowNs();
    if (milliseconds > 0) {
        // A fade that replaces another begins at the value reached so far, so the gain doesn't
        // jump.
        start = current;
        delta = target - current;
        startTime = now;
        endTime = now + milliseconds * 1000000;
        // The division is done in double and stored once, so Step needs a multiplication instead
        // of a division.
        inverseDuration = static_cast<float>(1.0 / (static_cast<double>(milliseconds) * 1e6));
        L().fades.insert(L().fades.begin(), this);
    } else {
        // Zero or negative time takes effect at once, and the fader doesn't enter the list.
        current = target;
        endTime = now;
    }
}

// Returns true while the fade is still running and false once the target is reached. It doesn't
// touch L().fades, so taking a finished fader off the list is left to the caller.
bool GainFader::Step() {
    const std::int64_t now = NowNs();
    // The end assigns the target itself, so rounding in the interpolation can't leave the gain
    // slightly off.
    if (now >= endTime) {
        current = target;
        return false;
    }
    // With the 0.2 to 1.0 fade over 500 ms, 125 ms in gives 125000000 * 2e-9 = 0.25, and so 0.25 *
    // 0.8 + 0.2 = 0.4.
    float progress = static_cast<float>(now - startTime) * inverseDuration;
    // Float rounding could push progress just past 1, which would overshoot the target.
    progress = std::clamp(progress, 0.0f, 1.0f);
    current = progress * delta + start;
    return true;
}

// ---- assets ----

AudioAsset* FindAsset(std::int32_t id) {
    // The range test also protects the table lookup below: kZbalInstanceBase must not exceed four
    // times kZbalBufferSoundBase, or the index would run past the four tables.
    if (id < 0 || id >= kZbalInstanceBase) return nullptr;
    Library& l = L();
    std::vector<std::unique_ptr<AudioAsset>>* tables[] = {&l.sounds, &l.bufferSounds, &l.queues, &l.streams};
    auto& table = *tables[id / kZbalBufferSoundBase];
    // The quotient picks the table and the remainder the slot. With bases 100000 apart, as the
    // range in IsQueueId implies, id 200003 is slot 3 of the queues.
    const std::size_t slot = static_cast<std::size_t>(id % kZbalBufferSoundBase);
    // A freed slot stays in its table as an empty pointer, so it also comes back as nullptr.
    return slot < table.size() ? table[slot].get() : nullptr;
}

// The first use installs the defaults if the host set nothing. ZBAL_SetThreadFunctions refuses
// incomplete tables, so testing create is enough to know the other members are there.
const ZBAL_ThreadFunctions& ThreadHooks() {
    if (!g_threads.create) g_threads = {DefaultThreadCreate, DefaultThreadJoin, DefaultSleep, DefaultShouldStop};
    return g_threads;
}

// The argument is unsigned, so a negative id converted by a caller becomes very large and fails
// the test.
bool IsQueueId(std::uint32_t id) { return id >= 200000 && id < 300000; }

// A loop end of 0 or below stands for the end of the sound. With a duration of 12.5, loopEnd 0
// gives 12.5 and loopEnd 8 gives 8. An unknown duration, stored as a negative number, gives 0
// whatever loopEnd holds.
double AudioAsset::GetEffectiveLoopEnd() const {
    if (duration < 0.0) return 0.0;
    return loopEnd <= 0.0 ? duration : loopEnd;
}

void AudioAsset::SetLoopStart(double x) {
    // Written this way the test catches NaN as well as negatives: NaN is not greater than 0, yet
    // it compares unequal to 0.
    if (!(x > 0.0) && x != 0.0) {
        loopStart = 0.0;
        ZBAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
        return;
    }
    // The start is held against the effective end, not the raw field. With duration 10 and loopEnd
    // 4, a start of 6 becomes 4. While the duration is unknown the end is 0, so a positive start
    // becomes 0.
    const double e = GetEffectiveLoopEnd();
    if (x > e) {
        loopStart = e;
        ZBAL_Log(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n", x, e,
                 e);
    } else {
        loopStart = x;
    }
}

void AudioAsset::SetLoopEnd(double x) {
    // An end of 0 must pass even when the loop start is positive, because 0 is how "play to the
    // end" is stored. With loopStart 2 and duration 10, an end of 1 becomes 2, 12 becomes 10 and 0
    // stays 0.
    const double lower = x <= 0.0 ? 0.0 : loopStart;
    // An unknown duration makes the upper bound 0, so a positive end that passes the lower bound
    // is stored as 0.
    const double upper = duration > 0.0 ? duration : 0.0;
    if (duration < 0.0) ZBAL_Log(3, "Warning: Asset duration is not currently known - using %f\n", 0.0);
    // NaN fails both comparisons, so without its own test it would reach the last branch and be
    // stored.
    if (x < lower || std::isnan(x)) {
        loopEnd = lower;
        ZBAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x,
                 lower, lower);
    } else if (x > upper) {
        loopEnd = upper;
        ZBAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, upper);
    } else {
        loopEnd = x;
    }
}

// Both 0 and -1 mean that there is no buffer. The id is reset after the delete, so a second call
// does nothing, and zbalIsBuffer skips an id the mixer has already dropped.
void AudioAsset::FreeBuffer() {
    if (bufferId > 0 && zbalIsBuffer(bufferId)) {
        zbalDeleteBuffers(1, &bufferId);
        Check("Deleting buffer", "FreeALBuffer");
        bufferId = -1;
    }
}

// Destroying an asset doesn't release its mixer buffer, which is why ClearAssets calls FreeBuffer
// before it empties the table.
AudioAsset::~AudioAsset() = default;

// Reads rate, channel count and duration from the header, taken from the file for a streamed sound
// and from the attached image otherwise. The image route takes the data to be Vorbis; Prepare
// calls it for compressed sounds.
void AudioAsset::QueryStreamInfo() {
    AudioStreamInfo info;
    bool ok = false;
    if (streamed) {
        // A path given through ZBAL_AudioSetOpenPath wins over the one the asset was created with.
        const std::string& path = openPath.empty() ? filePath : openPath;
        ok = compressed ? Audio_ReadVorbisFileInfo(path.c_str(), &info) : Audio_ReadWavFileInfo(path.c_str(), &info);
    } else if (data) {
        // Word 0 of an image holds its length in bytes, and the content starts at word 1.
        ok = Audio_ReadVorbisMemoryInfo(data + 1, data[0], &info);
    }
    // On failure the fields keep what they held, and the caller isn't told.
    if (!ok) return;
    // A duration that is already known is kept, while rate and channels are overwritten by the
    // header.
    if (duration < 0.0) duration = info.duration;
    rate = static_cast<std::uint32_t>(info.rate);
    channels = info.channels;
}

namespace {

// A read cursor over a block it doesn't own, which must outlive the decoder. MemRead and MemSeek
// both keep pos within 0 to size, so the subtraction in MemRead can't wrap.
struct MemoryStream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};
// Follows fread: whole items are copied and counted. With 10 bytes left, size 4 and count 5 it
// copies 8 bytes and returns 2. The zero test avoids a division by zero.
std::size_t MemRead(void* ptr, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<MemoryStream*>(source);
    if (size == 0) return 0;
    std::size_t n = std::min(count, (m->size - m->pos) / size);
    std::memcpy(ptr, m->data + m->pos, n * size);
    m->pos += n * size;
    return n;
}
// The new position is worked out in signed 64-bit arithmetic, so a seek to before the start shows
// up as negative instead of wrapping. For SEEK_END the offset is added to the size and so has to
// be 0 or negative.
int MemSeek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MemoryStream*>(source);
    ogg_int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->pos)
                                            : static_cast<ogg_int64_t>(m->size);
    ogg_int64_t p = base + offset;
    // Standing exactly at the end is allowed, and reads there return 0. A refused seek leaves the
    // position as it was.
    if (p < 0 || p > static_cast<ogg_int64_t>(m->size)) return -1;
    m->pos = static_cast<std::size_t>(p);
    return 0;
}
// ov_clear calls this, but the memory belongs to the image's holder, so there is nothing to
// release.
int MemClose(void*) { return 0; }
long MemTell(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->pos); }

// Decodes an Ogg Vorbis image whole into a new 16-bit mixer buffer that owns
// its samples; 0 on failure.
std::int32_t DecodeMemoryStream(AudioAsset* asset, const std::uint8_t* bytes, std::size_t length) {
    ZBAL_Log(4, "Decoding %s...\n", asset->name.c_str());
    MemoryStream m{bytes, length, 0};
    OggVorbis_File vf;
    ov_callbacks callbacks{MemRead, MemSeek, MemClose, MemTell};
    // A failed open leaves nothing to clear, since the decoder tidies vf itself; the later exits
    // need ov_clear.
    int opened = ov_open_callbacks(&m, &vf, nullptr, 0, callbacks);
    if (opened != 0) {
        ZBAL_Log(2, "%s", VorbisErrorText(opened));
        return 0;
    }
    vorbis_info* info = ov_info(&vf, -1);
    // The total counts sample frames per channel over the whole stream, and is negative on error,
    // which the test below also refuses.
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    // The limit is 536870912 frames, which at 4 bytes per stereo frame comes to 2 GiB.
    if (channels < 1 || channels > 2 || rate <= 0 || total <= 0 || total > (1LL << 31) / 4) {
        ZBAL_Log(2, "%s", "Error: Unsupported Vorbis stream layout\n");
        ov_clear(&vf);
        return 0;
    }
    // Tremor delivers 16-bit samples, hence the 2. One second of stereo at 44100 Hz needs 44100 *
    // 2 * 2 = 176400 bytes.
    const std::size_t capacity = static_cast<std::size_t>(total) * static_cast<std::size_t>(channels) * 2;
    // The mixer frees an owned block with the C heap, so the block comes from there.
    auto* pcm = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (!pcm) {
        ov_clear(&vf);
        return 0;
    }
    std::size_t filled = 0;
    int section = 0;
    bool failed = false;
    // One ov_read may return far less than it was asked for, so the loop goes on until the block
    // is full or the stream ends.
    while (filled < capacity) {
        // Capping the request at 65536 bytes keeps the conversion to int in range for large
        // sounds, and using the space left as the other bound keeps the decoder inside the block.
        long got = ov_read(&vf, reinterpret_cast<char*>(pcm + filled),
                           static_cast<int>(std::min<std::size_t>(capacity - filled, 65536)), &section);
        if (got == 0) break;
        if (got < 0) {
            // OV_HOLE reports a gap in the data, after which decoding can go on. Other negative
            // results give up the whole sound.
            if (got == OV_HOLE) continue;
            failed = true;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (failed) {
        ZBAL_Log(2, "%s", VorbisErrorText(static_cast<int>(OV_EREAD)));
        ov_clear(&vf);
        std::free(pcm);
        return 0;
    }
    // A short stream is still used. The mixer is given filled bytes, not capacity, so the
    // unwritten rest of the block isn't played.
    if (filled != capacity) ZBAL_Log(3, "%s", "Warning: Memory stream did not finish where expected\n");
    ov_clear(&vf);
    std::int32_t id = 0;
    zbalGenBuffers(1, &id);
    Check("Generating buffer", "DecodeMemoryStream");
    zbalBufferData(id, channels == 2 ? mixer::kFormatStereo16 : mixer::kFormatMono16, pcm,
                   static_cast<std::int64_t>(filled), rate);
    Check("Buffering data", "DecodeMemoryStream");
    // From here the mixer owns pcm and frees it with the buffer, so it must not be freed in this
    // function. The samples have to be attached before the buffer can be flagged as their owner.
    zbalBufferOwnData(id);
    Check("Flagging buffer", "Prepare");
    asset->rate = static_cast<std::uint32_t>(rate);
    asset->channels = channels;
    // Frames divided by rate gives seconds: 88200 frames at 44100 Hz is 2.0.
    if (asset->duration < 0.0) asset->duration = static_cast<double>(total) / static_cast<double>(rate);
    return id;
}

}  // namespace

// Turns the attached image into something playable in one of three ways: header reading for
// compressed sounds, full decoding for decodeOnPrepare, or a mixer buffer made from the image.
// Streamed sounds and sounds without data are left alone. It runs on a group's loader thread or
// inside ZBAL_AudioCreate.
void AudioAsset::Prepare() {
    if (!data || streamed) return;
    const std::uint32_t length = data[0];
    const auto* image = reinterpret_cast<const std::uint8_t*>(data + 1);
    if (compressed) {
        // Decoded while playing: only the stream information is read here.
        QueryStreamInfo();
        return;
    }
    if (decodeOnPrepare) {
        // The old buffer goes first, so preparing a sound again doesn't leave the earlier samples
        // behind. If the decoding then fails, the sound has no buffer.
        FreeBuffer();
        const std::int32_t id = DecodeMemoryStream(this, image, length);
        if (id > 0) bufferId = id;
        return;
    }
    const std::int32_t id = zbalCreateBufferFromImage(image, length);
    const int error = ZBAL_CheckALError("Creating buffer from image", __FILE__, "Prepare", __LINE__);
    // The error state and the id are both checked, and bufferId changes when both are good.
    if (error != 0 || id == 0) {
        ZBAL_Log(2, "%s", "Error: Failed to create AL buffer from file image\n");
        return;
    }
    bufferId = id;
    MixerContext* c = zbalcGetCurrentContext();
    if (MixerBuffer* b = c ? c->FindBuffer(id) : nullptr) {
        // Length over rate is the duration in seconds. A duration supplied by the description is
        // kept.
        if (b->rate > 0 && duration < 0.0) duration = static_cast<double>(b->length) / b->rate;
        rate = b->rate;
        channels = b->Channels();
    }
}

bool GroupIsLoaded(std::uint32_t id) {
    AudioGroup* g = FindGroup(static_cast<std::int32_t>(id));
    // Sounds of a group the game never declared play like group 0's.
    if (!g) return id == 0 || L().groups.empty();
    // State 2 is loaded. The states are 0 unloaded, 1 loading, 2 loaded and 3 unloading, in the
    // order of kGroupStateNames.
    return g->state == 2;
}

// The sign is tested before the cast, because a negative id would otherwise turn into a huge
// index.
AudioGroup* FindGroup(std::int32_t id) {
    auto& groups = L().groups;
    return id >= 0 && static_cast<std::size_t>(id) < groups.size() ? groups[static_cast<std::size_t>(id)].get()
                                                                   : nullptr;
}

// The order matters: loaders walk l.sounds, so they are joined before the table is emptied, and
// mixer buffers are freed while the assets still hold their ids. Buffer sounds, queues and streams
// are not touched.
void ClearAssets() {
    Library& l = L();
    // Loaders still preparing sounds finish before the sounds go.
    for (auto& g : l.groups)
        if (g) g->JoinLoader();
    for (auto& a : l.sounds)
        if (a) a->FreeBuffer();
    l.sounds.clear();
    // Names sit at the same index as their sounds, so both tables have to be emptied together.
    l.names.clear();
    l.nameMap.clear();
    // Group blocks aren't freed here. They are queued, and the host takes them back through
    // ZBAL_GroupPopReleasedData.
    for (auto& g : l.groups)
        if (g && g->data) l.releasedData.push_back(g->data);
    l.groups.clear();
    // Notices not yet popped would name groups that no longer exist.
    l.loadedGroups.clear();
}

}  // namespace zbal

using namespace zbal;

// ---- hook setters ----

std::int32_t ZBAL_SetAllocator(const ZBAL_AllocatorFunctions* t) {
    // Passing null restores the defaults; the other setters follow the same pattern.
    if (!t) {
        g_allocator = {DefaultAlloc, DefaultAlignedAlloc, DefaultFree};
        return ZBAL_OK;
    }
    // An incomplete table is refused as a whole and the one in use stays. This is what lets other
    // code test a single member.
    if (!t->allocate || !t->allocateAligned || !t->free)
        return Fail(ZBAL_NULL_ARGUMENT, "Required allocator function was not supplied\n");
    // The table is copied, so the caller's struct need not outlive the call.
    g_allocator = *t;
    return ZBAL_OK;
}

// Change this while no file is open: CloseFile and ReadFile use the table in force when they are
// called, not the one that opened the file.
std::int32_t ZBAL_SetFileSystem(const ZBAL_FileSystemFunctions* t) {
    if (!t) {
        g_files = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
        return ZBAL_OK;
    }
    if (!t->open || !t->close || !t->read || !t->seek || !t->tell)
        return Fail(ZBAL_NULL_ARGUMENT, "Required filesystem function was not supplied\n");
    g_files = *t;
    return ZBAL_OK;
}

// Null selects printing to standard output, which differs from the initial state, where messages
// are dropped.
std::int32_t ZBAL_SetLogger(const ZBAL_LoggerFunctions* t) {
    if (t && !t->log) return Fail(ZBAL_NULL_ARGUMENT, "Required logging function was not supplied\n");
    g_logger = t ? *t : ZBAL_LoggerFunctions{DefaultLog};
    return ZBAL_OK;
}

std::int32_t ZBAL_SetMutexFunctions(const ZBAL_MutexFunctions* t) {
    if (!t) {
        g_mutexes = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock, DefaultMutexUnlock};
        return ZBAL_OK;
    }
    if (!t->create || !t->destroy || !t->lock || !t->unlock)
        return Fail(ZBAL_NULL_ARGUMENT, "Required mutex function was not supplied\n");
    g_mutexes = *t;
    return ZBAL_OK;
}

// A handle is joined through the table in force at that moment, so change the functions while no
// loader thread is running.
std::int32_t ZBAL_SetThreadFunctions(const ZBAL_ThreadFunctions* t) {
    if (!t) {
        g_threads = {DefaultThreadCreate, DefaultThreadJoin, DefaultSleep, DefaultShouldStop};
        return ZBAL_OK;
    }
    if (!t->create || !t->join || !t->sleep || !t->shouldStop)
        return Fail(ZBAL_NULL_ARGUMENT, "Required thread function was not supplied\n");
    g_threads = *t;
    return ZBAL_OK;
}

// A block must go back through the same table that supplied it, so the allocator should be set
// before the first allocation.
void* ZBAL_Alloc(std::size_t size) { return g_allocator.allocate ? g_allocator.allocate(size) : std::calloc(size, 1); }
void ZBAL_Free(void* p) {
    if (g_allocator.free) g_allocator.free(p);
    else std::free(p);
}
// Falls back for this call without installing the default table, unlike ThreadHooks.
void ZBAL_ThreadSleep(std::uint32_t ms) {
    if (g_threads.sleep) g_threads.sleep(ms);
    else DefaultSleep(ms);
}

namespace zbal {
// The mixer's texts go to the library's logger; the mixer's finished
// sources become end-of-playback records.
void InstallMixerHooks() {
    // Both lambdas capture nothing, so they can stand as plain callbacks, and they reach their
    // targets through atomic pointers in the library that may be null.
    MixerHooks hooks{};
    hooks.log = LogThroughHook;
    hooks.finishedSources = [](const std::int32_t* ids, std::size_t count) {
        // Runs on the mix thread: only the queue's locked records are touched.
        if (PlaybackEventQueue* q = L().mixEvents.load()) q->AddFinishedSources(ids, count);
    };
    hooks.captureMainMix = [](const float* samples, int channels, int frames) {
        AudioEngine* engine = L().mixEngine.load();
        // Leaving early when debug mode is off spares the mixer the copy.
        if (!engine || !engine->debugMode.load()) return;
        MixCapture& c = engine->capture;
        // The mixer fills buffers[writer] without holding the lock, which works because a reader
        // is given the other half. The lock covers the index swap.
        AudioBuffer& b = c.buffers[c.writer];
        // The buffer must have its new size before the copy, which writes channels * frames
        // floats.
        b.Resize(channels, frames);
        std::memcpy(b.GetData(), samples, sizeof(float) * static_cast<std::size_t>(channels) * frames);
        std::lock_guard<std::mutex> guard(c.lock);
        // The halves swap while nobody reads. With writer 0, a finished block moves writer to 1
        // and a reader then gets half 0. Until the release the mixer keeps overwriting half 1, so
        // the reader's samples stay still.
        if (c.reader == -1) c.writer ^= 1;
    };
    Mixer_SetHooks(hooks);
}
}  // namespace zbal

// ---- engine-level calls ----

const char* ZBAL_GetLastError() { return g_lastError; }

// The codes are OpenAL's error numbers.
const char* ZBAL_ALErrorName(int code) {
    switch (code) {
    case 0: return "No error";
    case 0xA001: return "Invalid name";
    case 0xA002: return "Invalid enum";
    case 0xA003: return "Invalid value";
    case 0xA004: return "Invalid operation";
    case 0xA005: return "Out of memory";
    default: return "Unknown error";
    }
}

std::int32_t ZBAL_EngineIsAvailable(bool* out) {
    if (!out) return NullArgument();
    *out = true;
    return ZBAL_OK;
}

std::int32_t ZBAL_EngineSetDebugMode(bool on) {
    if (!L().engine) return NotInitialised();
    L().engine->debugMode = on;
    return ZBAL_OK;
}

// Pins the half the mixer finished last and hands out a pointer into it, without a copy. The
// samples stay put until ZBAL_EngineReleaseDebugSignal, so the two calls must be paired.
std::int32_t ZBAL_EngineAcquireDebugSignal(ZBAL_DebugSignal* out) {
    if (!out) return NullArgument();
    AudioEngine* engine = L().engine.get();
    if (!engine) return NotInitialised();
    if (!engine->debugMode.load()) return Fail(ZBAL_BAD_STATE, "Debug mode is not enabled\n");
    MixCapture& c = engine->capture;
    std::lock_guard<std::mutex> guard(c.lock);
    c.reader = c.writer ^ 1;
    AudioBuffer& b = c.buffers[c.reader];
    *out = ZBAL_DebugSignal{b.GetData(), b.Frames(), b.Channels()};
    return ZBAL_OK;
}

// Setting reader to -1 lets the mixer swap halves again. Call it before switching debug mode off,
// as it is refused afterwards.
std::int32_t ZBAL_EngineReleaseDebugSignal() {
    AudioEngine* engine = L().engine.get();
    if (!engine) return NotInitialised();
    if (!engine->debugMode.load()) return Fail(ZBAL_BAD_STATE, "Debug mode is not enabled\n");
    std::lock_guard<std::mutex> guard(engine->capture.lock);
    engine->capture.reader = -1;
    return ZBAL_OK;
}

std::int32_t ZBAL_EngineGetDebugInfoCount(std::int32_t* out) {
    if (!out) return NullArgument();
    MixerContext* c = zbalcGetCurrentContext();
    if (!c) return Fail(ZBAL_NOT_INITIALISED, "Audio context has not been initialised\n");
    PlatformLockGuard guard(c->lock);
    *out = static_cast<std::int32_t>(c->sources.size());
    return ZBAL_OK;
}

// Writes one entry per mixer source, so out needs room for the number ZBAL_EngineGetDebugInfoCount
// gives. The context lock keeps the source list and its buffers still during the walk.
std::int32_t ZBAL_EngineGetDebugInfo(ZBAL_DebugInfo* out) {
    if (!out) return NullArgument();
    MixerContext* c = zbalcGetCurrentContext();
    if (!c) return Fail(ZBAL_NOT_INITIALISED, "The audio context has not been initialised\n");
    PlatformLockGuard guard(c->lock);
    for (const MixerSource* s : c->sources) {
        // A source with no current buffer is described by the first one in its queue; with
        // neither, the id is -1 and the name "none".
        const MixerBuffer* b = s->currentBuffer ? s->currentBuffer : s->queueHead;
        ZBAL_DebugInfo& d = *out++;
        d.sourceId = s->id;
        d.bufferId = b ? b->id : -1;
        d.bufferName = b && b->name && *b->name ? b->name : "none";
        d.leaderId = s->syncLeader ? s->syncLeader->id : -1;
        d.queuedBuffers = s->queuedCount;
        // Gain is given as an integer with 65535 for 1.0, so 0.5 is cut to 32767.
        d.gain = static_cast<std::int32_t>(s->gain * 65535.0f);
        d.sampleOffset = static_cast<std::int32_t>(s->readPosition);
        // The position is a share of the buffer, such as 22050 of 44100 = 0.5. An empty buffer
        // gives 0 and avoids a division by zero.
        d.positionFraction =
            b && b->length ? static_cast<float>(s->readPosition) / static_cast<float>(b->length) : 0.0f;
        // The mixer's own state constants are mapped to small numbers for the host, with 0 for a
        // state not listed.
        switch (s->state) {
        case mixer::kStateWaiting: d.state = 1; break;
        case mixer::kStatePlaying: d.state = 2; break;
        case mixer::kStatePaused: d.state = 3; break;
        case mixer::kStateFading: d.state = 4; break;
        case mixer::kStateStopped: d.state = 5; break;
        default: d.state = 0; break;
        }
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_EngineSetFalloffModel(std::int32_t model) {
    // The position in this table is the host's model number, so the order must not change, and a
    // new entry also needs the bound of 8 below raised.
    static const std::uint32_t kModels[] = {0,
                                            mixer::kInverseDistance,
                                            mixer::kInverseDistanceClamped,
                                            mixer::kLinearDistance,
                                            mixer::kLinearDistanceClamped,
                                            mixer::kExponentDistance,
                                            mixer::kExponentDistanceClamped,
                                            mixer::kInverseDistanceFaded,
                                            mixer::kExponentDistanceFaded};
    if (model < 0 || model > 8) return Fail(ZBAL_OUT_OF_RANGE, "Value does not map to an audio falloff model\n");
    zbalDistanceModel(kModels[model]);
    Check("Setting distance model", "ZBAL_EngineSetFalloffModel");
    L().falloffModel = model;
    return ZBAL_OK;
}

// Half amplitude gives about -6.02 dB. Zero gives minus infinity and a negative value NaN, and
// both are passed on with ZBAL_OK.
std::int32_t ZBAL_LinToDb(double linear, double* out) {
    if (!out) return NullArgument();
    *out = 20.0 * std::log10(linear);
    return ZBAL_OK;
}

// The inverse of ZBAL_LinToDb: -6 dB gives about 0.501 and 20 dB gives 10.
std::int32_t ZBAL_DbToLin(double decibels, double* out) {
    if (!out) return NullArgument();
    *out = std::pow(10.0, decibels / 20.0);
    return ZBAL_OK;
}

// ---- asset calls ----

std::int32_t ZBAL_AudioCreate(const AudioAssetDesc* desc, std::int32_t* outId) {
    if (!desc || !outId) return NullArgument();
    auto asset = std::make_unique<AudioAsset>();
    asset->name = desc->name ? desc->name : "";
    if (desc->filePath) asset->filePath = desc->filePath;
    // A negative gain is raised to 0, and the time of 0 sets it at once without a fade.
    asset->gain.Set(std::max(desc->gain, 0.0f), 0);
    asset->indexInGroup = desc->indexInGroup;
    asset->bufferId = 0;
    asset->duration = desc->duration;
    asset->groupId = desc->groupId;
    const std::int32_t k = desc->kind;
    // Below 100 a positive kind means streamed and compressed, and 0 or less means neither. From
    // 100 up the named kinds choose, and an unnamed one sets no flag.
    if (k < 100) {
        asset->streamed = asset->compressed = k > 0;
    } else if (k == kZbalKindStreamedOgg) {
        asset->streamed = asset->compressed = true;
    } else if (k == kZbalKindOggDecodeWhilePlaying) {
        asset->compressed = true;
    } else if (k == kZbalKindOggDecodeOnPrepare) {
        asset->decodeOnPrepare = true;
    } else if (k == kZbalKindPlaceholder) {
        asset->placeholder = true;
    }
    Library& l = L();
    std::int32_t index = -1;
    // The table index is the sound's id, so a free slot is reused instead of shifting others.
    for (std::size_t i = 0; i < l.sounds.size(); ++i) {
        if (!l.sounds[i]) {
            // An empty slot that still has a name means the two tables disagree, so nothing is
            // stored.
            if (!l.names[i].empty()) return Fail(ZBAL_FAILED, "Audio index already contains asset data\n");
            index = static_cast<std::int32_t>(i);
            break;
        }
    }
    const std::string name = asset->name;
    // Taken before the move below empties asset. The object itself stays where it is when the
    // vector grows, so the pointer holds.
    AudioAsset* raw = asset.get();
    if (index >= 0) {
        l.sounds[static_cast<std::size_t>(index)] = std::move(asset);
        l.names[static_cast<std::size_t>(index)] = name;
    } else {
        l.sounds.push_back(std::move(asset));
        l.names.push_back(name);
        index = static_cast<std::int32_t>(l.sounds.size() - 1);
    }
    // A repeated name now points to the newest sound, and ZBAL_AudioFind no longer finds the older
    // one by it.
    l.nameMap[name] = index;
    // A sound that joins a group already past unloaded is prepared here, on the calling thread.
    if (AudioGroup* g = FindGroup(static_cast<std::int32_t>(raw->groupId)); g && g->state != 0) raw->Prepare();
    *outId = index;
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioExists(std::int32_t id, bool* out) {
    if (!out) return NullArgument();
    if (id < kZbalInstanceBase) {
        *out = FindAsset(id) != nullptr;
        return ZBAL_OK;
    }
    // The result starts at 0 and the call's error is ignored, so an unknown instance counts as not
    // existing and isn't reported as a failure.
    std::uint8_t playing = 0;
    ZBAL_AudioIsPlaying(id, &playing);
    *out = playing != 0;
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioFind(const char* name, std::uint32_t* outId) {
    if (!name || !outId) return NullArgument();
    auto it = L().nameMap.find(name);
    if (it == L().nameMap.end()) return Fail(ZBAL_OUT_OF_RANGE, "Name did not map to an existing audio asset\n");
    *outId = static_cast<std::uint32_t>(it->second);
    return ZBAL_OK;
}

namespace {
// Turns an instance id into its asset id; code 6 when there is no instance.
std::int32_t AssetIdOf(std::int32_t id, std::int32_t* assetId) {
    // Sound ids pass through unchecked; whether the sound exists is for the caller to test.
    if (id < kZbalInstanceBase) {
        *assetId = id;
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    *assetId = static_cast<std::int32_t>(n->assetId);
    return ZBAL_OK;
}

// The asset of a sound id or of a playing instance's sound.
std::int32_t AssetOf(std::int32_t id, AudioAsset** asset) {
    std::int32_t assetId = 0;
    if (std::int32_t r = AssetIdOf(id, &assetId); r != ZBAL_OK) return r;
    *asset = FindAsset(assetId);
    if (*asset) return ZBAL_OK;
    // The two cases return different codes: a live instance whose sound has gone is ZBAL_FAILED,
    // and a wrong sound id is a bad handle.
    return id >= kZbalInstanceBase ? Fail(ZBAL_FAILED, "Sound instance did not map to a valid audio asset\n")
                                   : MissingAsset();
}

// A value read from the playing instance for instance ids, else from the
// sound asset.
template <typename T, typename Read>
std::int32_t ReadSoundOrInstance(std::int32_t id, T* out, Read read) {
    // The same read function is applied to an instance or an asset, so both types need the member
    // it names. The two values are not combined: an instance reports its own.
    if (!out) return NullArgument();
    if (id >= kZbalInstanceBase) {
        AudioNoise* n = FindNoise(id);
        if (!n) return MissingInstance();
        *out = read(*n);
        return ZBAL_OK;
    }
    AudioAsset* a = FindAsset(id);
    if (!a) return MissingAsset();
    *out = read(*a);
    return ZBAL_OK;
}
}  // namespace

// A sound without a name gives null with ZBAL_OK. The pointer leads into the library's own string,
// so it is good for as long as that entry stays.
std::int32_t ZBAL_AudioGetName(std::int32_t id, const char** out) {
    if (!out) return NullArgument();
    std::int32_t asset = 0;
    if (std::int32_t r = AssetIdOf(id, &asset); r != ZBAL_OK) return r;
    if (asset >= kZbalBufferSoundBase) {
        // Buffer sounds, queues and streams carry their names themselves.
        AudioAsset* a = FindAsset(asset);
        *out = a ? a->name.c_str() : nullptr;
        return ZBAL_OK;
    }
    auto& names = L().names;
    *out =
        asset >= 0 && static_cast<std::size_t>(asset) < names.size() && !names[static_cast<std::size_t>(asset)].empty()
            ? names[static_cast<std::size_t>(asset)].c_str()
            : nullptr;
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetNumAssets(std::int32_t* out) {
    if (!out) return NullArgument();
    std::int32_t n = 0;
    for (auto& a : L().sounds)
        if (a && !a->placeholder) ++n;
    *out = n;
    return ZBAL_OK;
}

// Applies the same filter as ZBAL_AudioGetNumAssets, whose count is the room out must have.
// Placeholders are skipped, so the ids may have gaps.
std::int32_t ZBAL_AudioGetAssetIds(std::int32_t* out) {
    if (!out) return NullArgument();
    auto& sounds = L().sounds;
    for (std::size_t i = 0; i < sounds.size(); ++i)
        if (sounds[i] && !sounds[i]->placeholder) *out++ = static_cast<std::int32_t>(i);
    return ZBAL_OK;
}

// Takes sound ids; an instance id fails, because FindAsset refuses it.
std::int32_t ZBAL_AudioGetType(std::int32_t id, std::int32_t* out) {
    if (!out) return NullArgument();
    AudioAsset* a = FindAsset(id);
    if (!a) return MissingAsset();
    *out = a->streamed ? 1 : 0;
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetGain(std::int32_t id, float* out) {
    return ReadSoundOrInstance(id, out, [](auto& x) { return x.gain.GetValue(); });
}

std::int32_t ZBAL_AudioGetPitch(std::int32_t id, float* out) {
    return ReadSoundOrInstance(id, out, [](auto& x) { return x.pitch; });
}

// For a sound id the call succeeds and leaves *out unwritten, so the caller should set a value
// beforehand.
std::int32_t ZBAL_AudioGetListenerMask(std::int32_t id, std::uint32_t* out) {
    if (!out) return NullArgument();
    if (id < kZbalInstanceBase) return ZBAL_OK;
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    *out = n->listenerMask;
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetGroupId(std::int32_t id, std::int32_t* out) {
    if (!out) return NullArgument();
    AudioAsset* a = nullptr;
    if (std::int32_t r = AssetOf(id, &a); r != ZBAL_OK) return r;
    *out = static_cast<std::int32_t>(a->groupId);
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetFilePath(std::int32_t id, const char** out) {
    if (!out) return NullArgument();
    AudioAsset* a = FindAsset(id);
    if (!a) return MissingAsset();
    *out = a->filePath.empty() ? nullptr : a->filePath.c_str();
    return ZBAL_OK;
}

// An unknown duration comes back as the negative number it is stored as.
std::int32_t ZBAL_AudioGetDuration(std::int32_t id, float* out) {
    if (!out) return NullArgument();
    AudioAsset* a = nullptr;
    if (std::int32_t r = AssetOf(id, &a); r != ZBAL_OK) return r;
    *out = static_cast<float>(a->duration);
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetIdFromVoice(std::int32_t instanceId, std::uint32_t* out) {
    if (!out) return NullArgument();
    AudioNoise* n = FindNoise(instanceId);
    if (!n) return MissingInstance();
    *out = n->assetId;
    return ZBAL_OK;
}

// The image isn't copied, so it must stay in memory until the group is unloaded. Its length word
// takes 4 bytes: with 100 bytes available a length of 96 fits, while 97 leaves the sound without
// data although the call still succeeds.
std::int32_t ZBAL_GroupSetAssetData(std::int32_t groupId, std::int32_t indexInGroup, const std::uint32_t* image,
                                    std::uint64_t available) {
    // An image whose length word runs past what the caller holds is not attached.
    if (image && (available < 4 || std::uint64_t{image[0]} > available - 4)) image = nullptr;
    for (auto& a : L().sounds) {
        if (a && static_cast<std::int32_t>(a->groupId) == groupId &&
            static_cast<std::int32_t>(a->indexInGroup) == indexInGroup) {
            // The mixer buffer was made from the previous image, so it is dropped before the
            // pointer changes.
            a->FreeBuffer();
            a->data = image;
            return ZBAL_OK;
        }
    }
    return Fail(ZBAL_BAD_HANDLE, "An audio asset from the given audio group with the given index could not be found\n");
}

namespace {
struct SyncOpen {
    void* file = nullptr;
};
}  // namespace

// The host passes this through its open function without looking inside; it carries the address
// where the callbacks leave the result.
struct ZBAL_FileOpenRequest {
    SyncOpen* state;
};

// ---- file service ----

void* zbal::OpenFileSync(const char* path) {
    if (!path) return nullptr;
    // Installing the defaults here is enough for CloseFile, ReadFile and SeekFile too, since they
    // do nothing without a file that was opened first.
    if (!g_files.open) ZBAL_SetFileSystem(nullptr);
    // The result lives on this stack frame, so a host's open function must call back before it
    // returns.
    SyncOpen state;
    ZBAL_FileOpenRequest request{&state};
    g_files.open(
        path, &request, [](void* file, ZBAL_FileOpenRequest* r) { r->state->file = file; },
        [](ZBAL_FileOpenRequest* r) { r->state->file = nullptr; });
    return state.file;
}

void zbal::CloseFile(void* file) {
    if (file) g_files.close(file);
}

std::size_t zbal::ReadFile(void* buffer, std::size_t bytes, void* file) {
    // Asking for items of 1 byte makes the returned count a number of bytes. No file or no bytes
    // gives 0.
    return file && bytes ? g_files.read(buffer, 1, bytes, file) : 0;
}

int zbal::SeekFile(void* file, std::int64_t offset, int origin) {
    // The hook takes a long: larger offsets fail rather than wrap.
    if (!file || offset > std::numeric_limits<long>::max() || offset < std::numeric_limits<long>::min()) return -1;
    // Hooks may signal failure with different nonzero values; callers see 0 or -1.
    return g_files.seek(file, static_cast<long>(offset), origin) == 0 ? 0 : -1;
}

std::int64_t zbal::TellFile(void* file) { return file ? g_files.tell(file) : -1; }

std::int32_t ZBAL_AudioSetOpenPath(std::int32_t id, const char* path) {
    if (!path) return NullArgument();
    AudioAsset* a = FindAsset(id);
    if (!a) return MissingAsset();
    // Setting the same path again returns early and doesn't read the file header a second time.
    if (a->openPath == path) return ZBAL_OK;
    a->openPath = path;
    // A streamed file is read by the reader its header asks for.
    if (a->streamed) a->compressed = !Audio_FileIsWav(path);
    // Header only: nothing is decoded here.
    if (a->streamed && a->duration < 0.0) a->QueryStreamInfo();
    return ZBAL_OK;
}

// ---- streams ----

std::int32_t ZBAL_StreamCreate(const char* path, std::int32_t compressed, std::int32_t* outId) {
    // The stream is created even if its header can't be read, so success here doesn't show that
    // the file exists.
    if (!outId) return NullArgument();
    if (!L().engine) return NotInitialised();
    auto& table = L().streams;
    // The first freed slot is used again, so the id of a freed stream can come back for a new one.
    std::size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.emplace_back();
    auto a = std::make_unique<AudioAsset>();
    a->bufferId = 0;
    a->channels = 1;
    a->streamed = true;
    // A WAV file streams through the WAV reader whatever the caller took it for.
    a->compressed = compressed != 0 && !Audio_FileIsWav(path);
    a->name = path ? path : "";
    a->filePath = a->name;
    // The asset is filled before it enters the table, so a lookup doesn't meet a half-built
    // stream.
    a->QueryStreamInfo();
    table[slot] = std::move(a);
    *outId = kZbalStreamBase + static_cast<std::int32_t>(slot);
    return ZBAL_OK;
}

std::int32_t ZBAL_StreamFree(std::int32_t id) {
    if (!L().engine) return NotInitialised();
    auto& table = L().streams;
    // The subtraction is done in 64 bits, because a strongly negative id would overflow in 32.
    const std::int64_t slot = static_cast<std::int64_t>(id) - kZbalStreamBase;
    if (slot < 0 || slot >= static_cast<std::int64_t>(table.size()) || !table[static_cast<std::size_t>(slot)])
        return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio stream\n");
    // Voices playing the stream are stopped before the asset they refer to is destroyed.
    for (auto& n : L().noises)
        if (n->active && static_cast<std::int32_t>(n->assetId) == id) StopNoise(n.get(), true);
    // The slot is emptied, not erased, so the ids of later streams stay the same.
    table[static_cast<std::size_t>(slot)].reset();
    return ZBAL_OK;
}

// ---- groups ----

namespace {
const char* const kGroupStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// Goes from each active voice through its sound to the group. TickGroups uses it to hold back an
// unload.
bool GroupHasPlayingSound(std::int32_t groupId) {
    for (auto& n : L().noises) {
        if (!n || !n->active) continue;
        AudioAsset* a = FindAsset(static_cast<std::int32_t>(n->assetId));
        if (a && static_cast<std::int32_t>(a->groupId) == groupId) return true;
    }
    return false;
}

// The loader thread: prepares the group's sounds in table order.
void GroupLoaderMain(void* argument) {
    auto* g = static_cast<AudioGroup*>(argument);
    Library& l = L();
    // Runs beside the main thread, so the table must not be emptied or rearranged meanwhile;
    // ClearAssets joins the loader first.
    for (auto& a : l.sounds) {
        if (!a || a->groupId != g->id) continue;
        a->Prepare();
        g->preparedCount += 1;
        const std::int32_t total = g->assetCount > 0 ? g->assetCount : 1;
        // A whole percentage, rounded down: 3 of 8 sounds gives 37. The value is atomic because
        // ZBAL_GroupGetLoadProgress reads it from another thread.
        g->progress.store(g->preparedCount * 100 / total);
        if (l.loaderStepHook) l.loaderStepHook(static_cast<std::int32_t>(g->id));
    }
    // Set last, since TickGroups takes it to mean that the sounds are ready. The thread doesn't
    // change the state itself: SetState(2) joins the loader, which would then be waiting for
    // itself.
    g->finished.store(true);
}
}  // namespace

// The loader holds a plain pointer to its group, so it has to end before the group's memory goes.
AudioGroup::~AudioGroup() { JoinLoader(); }

void AudioGroup::JoinLoader() {
    if (loaderThread) ThreadHooks().join(loaderThread);
    // Clearing the handle makes a second call harmless.
    loaderThread = nullptr;
}

void AudioGroup::SetState(std::int32_t s) {
    // Repeating a state does nothing, so a group isn't queued twice for the same load.
    if (s == state) return;
    state = s;
    ZBAL_Log(5, "Audio group %d -> %s\n", static_cast<int>(id), kGroupStateNames[s & 3]);
    // Loaded is reached after the loader has set finished, so the join is short. The id is queued
    // for ZBAL_GroupPopLoaded.
    if (s == 2) {
        JoinLoader();
        L().loadedGroups.push_back(static_cast<std::int32_t>(id));
    }
}

// Moves groups from loading to loaded and from unloading to unloaded, and has to be called
// regularly for either to happen. It starts at 1 because group 0 is neither loaded nor unloaded.
void zbal::TickGroups() {
    Library& l = L();
    for (std::size_t id = 1; id < l.groups.size(); ++id) {
        AudioGroup* g = l.groups[id].get();
        if (!g) continue;
        if (g->state == 1 && g->finished.load()) {
            g->SetState(2);
            continue;
        }
        // An unloading group lets go of its data once none of its sounds
        // plays and no decode task still reads from it (a stopped sound's
        // task ends on its worker after the voice is released).
        if (g->state != 3 || GroupHasPlayingSound(static_cast<std::int32_t>(id))) continue;
        if (l.engine && l.engine->decoder && l.engine->decoder->ReadsGroup(static_cast<std::int32_t>(id))) continue;
        // The sounds give up their buffers and image pointers before the block is queued, so they
        // no longer refer to memory the host is about to take back.
        for (auto& a : l.sounds) {
            if (!a || a->groupId != id) continue;
            a->FreeBuffer();
            a->data = nullptr;
        }
        if (g->data) l.releasedData.push_back(g->data);
        g->data = nullptr;
        g->SetState(0);
    }
}

std::int32_t ZBAL_GroupCreate(const char* name, const char* file, std::int32_t* outId) {
    if (!outId) return NullArgument();
    auto g = std::make_unique<AudioGroup>();
    g->name = name ? name : "";
    g->file = file ? file : "";
    // The id is the position the group is about to take, so it has to be read before the push.
    g->id = static_cast<std::uint32_t>(L().groups.size());
    L().groups.push_back(std::move(g));
    *outId = static_cast<std::int32_t>(L().groups.size() - 1);
    return ZBAL_OK;
}

// An unknown group gives an empty text and ZBAL_OK, unlike ZBAL_GroupGetState, which reports an
// error.
std::int32_t ZBAL_GroupGetPath(std::int32_t groupId, const char** out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    *out = g ? g->file.c_str() : "";
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetCount(std::int32_t* out) {
    if (!out) return NullArgument();
    *out = static_cast<std::int32_t>(L().groups.size());
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetName(std::int32_t groupId, const char** out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    *out = g ? g->name.c_str() : "";
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetState(std::int32_t groupId, std::int32_t* out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    if (!g) return MissingGroup();
    *out = g->state;
    return ZBAL_OK;
}

// Starts the unloading; the data is released later by TickGroups, once the sounds and decode tasks
// have finished. Group 0 and groups that aren't loaded are refused.
std::int32_t ZBAL_GroupUnload(std::int32_t groupId) {
    AudioGroup* g = FindGroup(groupId);
    if (groupId == 0 || !g || g->state != 2) return Fail(ZBAL_BAD_STATE, "Failed to unload audio group\n");
    g->SetState(3);
    return ZBAL_GroupStopAll(groupId);
}

std::int32_t ZBAL_GroupStopAll(std::int32_t groupId) {
    for (auto& n : L().noises) {
        if (!n || !n->active) continue;
        AudioAsset* a = FindAsset(static_cast<std::int32_t>(n->assetId));
        if (a && static_cast<std::int32_t>(a->groupId) == groupId) StopNoise(n.get(), false);
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetLoadProgress(std::int32_t groupId, double* out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    // Group 0 counts as complete. Unloaded, unloading and unknown groups give 0 without an error.
    if (groupId == 0 || (g && g->state == 2)) *out = 100.0;
    else if (g && g->state == 1) *out = g->progress.load();
    else *out = 0.0;
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetGain(std::int32_t groupId, float* out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    if (!g) return MissingGroup();
    *out = g->gain.GetValue();
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupSetGain(std::int32_t groupId, float gain, std::int32_t milliseconds) {
    AudioGroup* g = FindGroup(groupId);
    if (!g) return MissingGroup();
    // The test is written so that NaN, like a negative gain, becomes 0. A negative time becomes 0,
    // which sets the gain at once.
    g->gain.Set(gain > 0.0f ? gain : 0.0f, milliseconds > 0 ? milliseconds : 0);
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupGetNumAssets(std::int32_t groupId, std::int32_t* out) {
    if (!out) return NullArgument();
    if (!FindGroup(groupId)) return MissingGroup();
    std::int32_t n = 0;
    // Placeholders are left out here, although ZBAL_GroupLoad counts them, so the two numbers can
    // differ.
    for (auto& a : L().sounds)
        if (a && !a->placeholder && static_cast<std::int32_t>(a->groupId) == groupId) ++n;
    *out = n;
    return ZBAL_OK;
}

// Out needs the room ZBAL_GroupGetNumAssets reports. An unknown group writes nothing and still
// succeeds.
std::int32_t ZBAL_GroupGetAssetIds(std::int32_t groupId, std::int32_t* out) {
    if (!out) return NullArgument();
    auto& sounds = L().sounds;
    for (std::size_t i = 0; i < sounds.size(); ++i)
        if (sounds[i] && !sounds[i]->placeholder && static_cast<std::int32_t>(sounds[i]->groupId) == groupId)
            *out++ = static_cast<std::int32_t>(i);
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupIsLoaded(std::int32_t groupId, bool* out) {
    if (!out) return NullArgument();
    AudioGroup* g = FindGroup(groupId);
    if (!g) return MissingGroup();
    *out = g->state == 2;
    return ZBAL_OK;
}

std::int32_t ZBAL_GroupLoad(std::int32_t groupId, void* data) {
    if (!L().engine) return NotInitialised();
    AudioGroup* g = FindGroup(groupId);
    // Placeholders are included because the loader visits them too; leaving them out would take
    // the progress past 100.
    std::int32_t count = 0;
    for (auto& a : L().sounds)
        if (a && static_cast<std::int32_t>(a->groupId) == groupId) ++count;
    // Refused for an unknown group, group 0, a group without sounds and one that isn't unloaded.
    if (!g || groupId == 0 || count == 0 || g->state != 0) {
        // A refused block is handed back like any released one.
        if (data) L().releasedData.push_back(data);
        return Fail(ZBAL_BAD_STATE, "Failed to load audio group\n");
    }
    g->SetState(1);
    g->data = data;
    g->assetCount = count;
    // The counters are reset before the thread exists. A finished flag left from an earlier load
    // would make TickGroups declare the group loaded straight away.
    g->preparedCount = 0;
    g->progress.store(0);
    g->finished.store(false);
    // A handle from an earlier load is joined before create writes a new one over it.
    g->JoinLoader();
    ThreadHooks().create(&g->loaderThread, GroupLoaderMain, g);
    if (!g->loaderThread) {
        // Without a loader the group would wait for ever: it goes back to unloaded.
        ZBAL_Log(2, "Error: Failed to start the loader thread of audio group %d\n", groupId);
        g->data = nullptr;
        L().releasedData.push_back(data);
        // The group is unloaded again, so a later ZBAL_GroupLoad can try once more.
        g->SetState(0);
        return Fail(ZBAL_BAD_STATE, "Failed to load audio group\n");
    }
    return ZBAL_OK;
}

// Gives the loaded groups in the order they finished, one per call. The host calls it until it
// returns ZBAL_NONE_LEFT.
std::int32_t ZBAL_GroupPopLoaded(std::int32_t* groupId) {
    if (!groupId) return NullArgument();
    if (L().loadedGroups.empty()) return ZBAL_NONE_LEFT;
    *groupId = L().loadedGroups.front();
    L().loadedGroups.pop_front();
    return ZBAL_OK;
}

// Popping hands the block back to the host, which may then free it. Blocks from refused loads,
// unloads and ClearAssets come through the same queue, oldest first.
std::int32_t ZBAL_GroupPopReleasedData(void** data) {
    if (!data) return NullArgument();
    if (L().releasedData.empty()) return ZBAL_NONE_LEFT;
    *data = L().releasedData.front();
    L().releasedData.pop_front();
    return ZBAL_OK;
}
