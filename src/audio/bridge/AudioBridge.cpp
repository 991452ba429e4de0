/*
 * Puts a guarded layer between the engine and the sound library: calls go in through functions
 * that test the state with Audio_Guard and pass result codes to Audio_CheckResult, and Audio_Tick
 * brings notifications back as async events. Audio_Init installs the memory, file, log, mutex and
 * thread hooks before it starts the library, and Audio_Quit undoes the run. Buffers that sounds
 * read in place are counted in g_heldBuffers until a queue event or the quit returns them. Bus and
 * effect structs may die on another thread, so g_structLock covers their lists, and
 * g_runGeneration tells structs of an ended run from current ones.
 */
#include "audio/bridge/AudioBridge.h"

#include "audio/bridge/AudioStructs.h"
#include "core/MemoryManager.h"
#include "core/RootSet.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "runtime/Async.h"
#include "runtime/AudioHooks.h"
#include "vm/Error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Audio_Init sets 1, Audio_Quit turns 1 into 2, and Audio_BeginRun turns 2 back into 0 so that the
// next game can start the library again.
std::int32_t g_initState = 0;
// Holds until Audio_Init replaces it with the game's own option.
bool g_throwOnError = true;
// Each start of the library is a new run: streams are looked for again, and
// structs of an earlier run no longer name library objects.
std::atomic<std::uint32_t> g_runGeneration{0};
// The run g_foundStreams was filled in. Starting the library only raises g_runGeneration; the old
// set is emptied at its next use.
std::uint32_t g_foundStreamsGeneration = 0;
std::unordered_set<std::int32_t> g_foundStreams;

// The found-streams set of the current run.
std::unordered_set<std::int32_t>& FoundStreams() {
    // With the set filled in run 1 and the library now in run 2, the first access clears it and
    // records 2; later accesses in run 2 find it as they left it. Reach the set through this
    // function, or stale ids may be seen.
    if (g_foundStreamsGeneration != g_runGeneration) {
        g_foundStreams.clear();
        g_foundStreamsGeneration = g_runGeneration;
    }
    return g_foundStreams;
}

// Byte buffers held by library sounds: per buffer slot, the slot
// generation each hold was taken in, oldest first. A release lowers the
// count only when the slot still holds that same buffer.
std::unordered_map<std::int32_t, std::deque<std::uint32_t>> g_heldBuffers;

// Lines logged by library threads (mixer, decoders, group loaders): they
// never reach the warning output, which reads the running script, from
// there. The main thread's tick prints them.
std::mutex g_queuedLock;
std::deque<std::pair<int, std::string>> g_queuedLog;

bool AudioOff() { return g_CommandLine.audioOff; }

// Bus and effect structs. The collector may destroy them on its free
// thread: the map and the lists are locked, and library releases asked for
// there wait in the pending lists for the next tick.
std::mutex g_structLock;
// The struct of bus 0. It is not entered in g_busMap, so lookups by id must treat 0 separately.
AudioBus* g_mainBus = nullptr;
std::unordered_map<std::int32_t, AudioBus*> g_busMap;
// Kept so that ForgetRunStructs can reach every recorded effect struct when the library run ends.
// The pointers are raw: Audio_EffectStructGone must take a struct out before its memory goes.
std::vector<AudioEffectStruct*> g_liveEffects;
std::vector<std::int32_t> g_pendingBusDestroys;
std::vector<std::int32_t> g_pendingEffectFrees;

void DestroyLibraryBus(std::int32_t id) {
    // No script runs here (a destructor or the tick's clean-up): a failure
    // is a warning, never a script error.
    if (ZBAL_BusDestroy(id) != ZBAL_OK) Error_Warn("Error: %s", ZBAL_GetLastError());
}

void ReleasePendingStructs() {
    std::vector<std::int32_t> buses, effects;
    {
        // The lists are swapped out under the lock and worked through after it is released, so a
        // collector thread adding ids never waits for library calls.
        std::lock_guard<std::mutex> guard(g_structLock);
        buses.swap(g_pendingBusDestroys);
        effects.swap(g_pendingEffectFrees);
    }
    for (std::int32_t id : effects) ZBAL_EffectFree(id);
    for (std::int32_t id : buses) DestroyLibraryBus(id);
}

// Structs outlive the library run that made them: at its end they forget
// its objects.
void ForgetRunStructs() {
    std::lock_guard<std::mutex> guard(g_structLock);
    // The root added by Audio_Init is removed before the pointer is forgotten; otherwise the
    // struct would stay pinned with nothing left to unpin it.
    if (g_mainBus && GC_IsRoot(g_mainBus)) GC_RemoveRoot(g_mainBus);
    g_mainBus = nullptr;
    g_busMap.clear();
    for (AudioEffectStruct* e : g_liveEffects) e->DropInstances();
    // Waiting ids are dropped, not released. Left in the lists, they would reach the library in a
    // later run, where the same number may belong to a new object.
    g_pendingBusDestroys.clear();
    g_pendingEffectFrees.clear();
}

void PrintLogLine(int level, const char* text) {
    // Levels 2 and 3 become warnings, any other level plain debug output. The text goes through
    // "%s" so that a percent sign in it is not read as a format. Call it on the main thread only.
    if (level == 2 || level == 3) Error_Warn("%s", text);
    else Debug_Printf("%s", text);
}

// ---- host hooks ----

void OutOfMemory(std::size_t size) {
    // If the report returns, the allocation hook goes on to return its null pointer to the
    // library.
    if (Thread_IsMain()) {
        MemoryManager_ReportFailure(size);
        return;
    }
    // Off the main thread there is no script to raise an error in.
    std::fprintf(stderr, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                 static_cast<unsigned long long>(size));
    std::abort();
}

void* HostAlloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = MemoryManager_AllocBlock(size, __FILE__, __LINE__, true);
    if (!p) OutOfMemory(size);
    return p;
}

void* HostAlignedAlloc(std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused with null. Zero also passes the test and is served as 8.
    if (size == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // Alignments below 8 are served as 8 (every block is at least that).
    void* p = MemoryManager_AllocAligned(size, alignment < 8 ? 8 : alignment, true);
    if (!p) OutOfMemory(size);
    return p;
}

void HostFree(void* p) { MemoryManager_Free(p); }

void HostFileOpen(const char* path, ZBAL_FileOpenRequest* request, ZBAL_FileOpened opened, ZBAL_FileFailed failed) {
    // The open finishes before this returns, and exactly one of the two callbacks is called. The
    // handle given to the library is a std::FILE*, which the other file hooks cast back.
    std::FILE* f = path ? File_OpenUtf8(path, "rb") : nullptr;
    if (f) opened(f, request);
    else failed(request);
}
int HostFileClose(void* f) { return std::fclose(static_cast<std::FILE*>(f)); }
std::size_t HostFileRead(void* d, std::size_t s, std::size_t n, void* f) {
    return std::fread(d, s, n, static_cast<std::FILE*>(f));
}
int HostFileSeek(void* f, long o, int origin) { return std::fseek(static_cast<std::FILE*>(f), o, origin); }
long HostFileTell(void* f) { return std::ftell(static_cast<std::FILE*>(f)); }

void HostLog(int level, const char* text) {
    if (Thread_IsMain()) {
        PrintLogLine(level, text);
        return;
    }
    std::lock_guard<std::mutex> guard(g_queuedLock);
    // The text is copied into a std::string, so the library's own buffer may change or go before
    // the main thread prints the line.
    g_queuedLog.emplace_back(level, text);
}

// Recursive, so a thread that already holds one may lock it again; with a plain std::mutex that
// would be undefined behaviour. Each lock needs its own unlock.
void* HostMutexCreate() { return new std::recursive_mutex(); }
void HostMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void HostMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void HostMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

// What a library thread handle points to. The stop flag is set by HostThreadJoin and read by the
// running thread through HostShouldStop, hence atomic.
struct HostThread {
    std::thread thread;
    std::atomic<bool> stop{false};
};
void HostThreadCreate(void** handle, void (*entry)(void*), void* argument) {
    auto* t = new HostThread();
    // std::thread throws when the system refuses a thread; the exception must not travel up
    // through the library that called this hook.
    try {
        t->thread = std::thread(entry, argument);
    } catch (...) {
        // No thread: the handle stays empty and the caller reports it.
        delete t;
        *handle = nullptr;
        return;
    }
    *handle = t;
}
void HostThreadJoin(void* handle) {
    auto* t = static_cast<HostThread*>(handle);
    // An empty handle is what a failed HostThreadCreate leaves, so there is nothing to wait for.
    if (!t) return;
    // The flag must be set before the join: a thread that loops until told to stop would otherwise
    // never return, and the join would wait for ever. The handle is invalid once this function
    // ends.
    t->stop.store(true);
    if (t->thread.joinable()) t->thread.join();
    delete t;
}
void HostSleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
int HostShouldStop(void* handle) { return handle && static_cast<HostThread*>(handle)->stop.load() ? 1 : 0; }

// ---- per-frame events ----

void GenerateEndOfPlaybackEvents() {
    EndOfPlaybackEvent e{};
    for (;;) {
        // Pops until the library has no more. ZBAL_NONE_LEFT passes through Audio_CheckResult
        // without a message, while a real failure is reported and also ends the loop.
        const std::int32_t r = ZBAL_PopEndOfPlaybackEvent(&e);
        if (r != ZBAL_OK) {
            Audio_CheckResult(r);
            return;
        }
        // Each entry is passed as a name, a number and a text, with a null text for a numeric
        // entry.
        const std::int32_t map = DsMap_CreateFromArgs(
            3, "sound_id", static_cast<double>(e.instanceId), nullptr, "asset_id", static_cast<double>(e.assetId),
            nullptr, "was_stopped", static_cast<double>(e.wasStopped ? 1 : 0), nullptr);
        if (map >= 0) AsyncEvent_PostMap(map, kAudioEventPlaybackEnded);
    }
}

void TickGroups() {
    std::int32_t group = 0;
    for (;;) {
        const std::int32_t r = ZBAL_GroupPopLoaded(&group);
        if (r != ZBAL_OK) {
            Audio_CheckResult(r);
            break;
        }
        const std::int32_t map =
            DsMap_CreateFromArgs(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(group), nullptr);
        if (map >= 0) AsyncEvent_PostMap(map, kAudioEventGroupLoaded);
    }
    // These blocks are group file images handed over by Audio_LoadGroupImage. They came from the
    // memory manager, so they go back to it, and only once the library has given them up.
    void* data = nullptr;
    while (ZBAL_GroupPopReleasedData(&data) == ZBAL_OK)
        if (data) MemoryManager_Free(data);
}

// Every capturing input's new samples go to the scripts as a recording
// event with a buffer of their own.
void TickInputs() {
    if (!Audio_Guard("Audio_TickInputs")) return;
    std::int32_t active = 0;
    if (Audio_CheckResult(ZBAL_InputGetNumActive(&active)) != ZBAL_OK || active <= 0) return;
    std::vector<std::int32_t> handles(static_cast<std::size_t>(active));
    std::int32_t count = 0;
    if (Audio_CheckResult(ZBAL_InputGetActiveHandles(handles.data(), active, &count)) != ZBAL_OK) return;
    // The list was sized for `active` handles, so a larger reported count is cut to that: with
    // active 2 and count 3, two handles are kept. A smaller count drops the unused tail.
    handles.resize(static_cast<std::size_t>(std::min(count, active)));
    for (std::int32_t h : handles) {
        std::int32_t bytes = 0;
        // An input that fails here or has nothing new is passed over and the others are still
        // served, whereas running out of slots or a failed read ends the whole pass for this tick.
        if (ZBAL_InputGetAvailable(h, &bytes) != ZBAL_OK || bytes <= 0) continue;
        const std::int32_t slot = Buffer_AllocSlot();
        if (slot < 0) return;
        auto* buffer = new CBufferFast(bytes, 1);
        Buffer_StoreSlot(slot, buffer);
        if (Audio_CheckResult(ZBAL_InputRead(h, buffer->m_data, bytes)) != ZBAL_OK) {
            Debug_Printf("Error: Failed to fetch data for audio input handle %d\n", h);
            Buffer_FreeSlot(slot);
            return;
        }
        // The library wrote straight into m_data, which does not move the buffer's used size, so
        // it is set by hand.
        buffer->m_usedSize = bytes;
        const std::int32_t map =
            DsMap_CreateFromArgs(3, "buffer_id", static_cast<double>(slot), nullptr, "channel_index",
                                 static_cast<double>(h), nullptr, "data_len", static_cast<double>(bytes), nullptr);
        // The slot travels with the event. Without a map nothing would carry its id to the
        // scripts, so it is freed at once.
        if (map >= 0) AsyncEvent_PostMapWithBuffer(map, slot, kAudioEventRecording);
        else Buffer_FreeSlot(slot);
    }
}

}  // namespace

// ---- state and reporting ----

std::int32_t Audio_InitState() { return g_initState; }
bool Audio_ThrowOnError() { return g_throwOnError; }
void Audio_SetThrowOnError(bool on) { g_throwOnError = on; }

bool Audio_Guard(const char* who) {
    // Tested before the state, so that a game run without audio gets no warnings. States 0 and 2
    // both count as not running and do warn.
    if (AudioOff()) return false;
    if (g_initState != 1) {
        Error_Warn("Warning: Prevented call into an uninitialised zbal from %s\n", who);
        return false;
    }
    return true;
}

void Audio_ReportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // With g_throwOnError off this only warns and returns, so callers must still leave with their
    // own failure value. Text beyond 1023 characters is cut off.
    if (g_throwOnError) Error_Raise("%s", text);
    else Error_Warn("Error: %s", text);
}

std::int32_t Audio_CheckResult(std::int32_t code) {
    // Returns the code unchanged so that callers can compare it with ZBAL_OK in the same
    // expression. The message comes from the library's last error, so check a result before making
    // another library call.
    switch (code) {
    case ZBAL_OK:
    case ZBAL_NONE_LEFT: break;
    case ZBAL_FAILED:
    case ZBAL_NOT_INITIALISED:
    case ZBAL_NULL_ARGUMENT:
    case ZBAL_NO_INSTANCE: Error_Warn("Error: %s", ZBAL_GetLastError()); break;
    case ZBAL_BAD_STATE:
    case ZBAL_BAD_HANDLE:
    case ZBAL_OUT_OF_RANGE: Audio_ReportError("%s", ZBAL_GetLastError()); break;
    default: Audio_ReportError("%s", "Unknown zbal error - please report this as a bug!\n"); break;
    }
    return code;
}

void Audio_FlushQueuedLog() {
    std::deque<std::pair<int, std::string>> lines;
    {
        // The lock covers only the swap; library threads can go on logging while the lines are
        // printed.
        std::lock_guard<std::mutex> guard(g_queuedLock);
        lines.swap(g_queuedLog);
    }
    for (auto& line : lines) PrintLogLine(line.first, line.second.c_str());
}

void Audio_InstallHostHooks() {
    // The tables are static so that the addresses given to the library stay valid after this
    // function returns.
    static const ZBAL_AllocatorFunctions allocator{HostAlloc, HostAlignedAlloc, HostFree};
    static const ZBAL_FileSystemFunctions files{HostFileOpen, HostFileClose, HostFileRead, HostFileSeek, HostFileTell};
    static const ZBAL_LoggerFunctions logger{HostLog};
    static const ZBAL_MutexFunctions mutexes{HostMutexCreate, HostMutexDestroy, HostMutexLock, HostMutexUnlock};
    static const ZBAL_ThreadFunctions threads{HostThreadCreate, HostThreadJoin, HostSleep, HostShouldStop};
    Audio_CheckResult(ZBAL_SetAllocator(&allocator));
    Audio_CheckResult(ZBAL_SetFileSystem(&files));
    Audio_CheckResult(ZBAL_SetLogger(&logger));
    Audio_CheckResult(ZBAL_SetMutexFunctions(&mutexes));
    Audio_CheckResult(ZBAL_SetThreadFunctions(&threads));
}

// ---- lifecycle ----

void Audio_Init() {
    if (AudioOff()) return;
    g_throwOnError = g_GameOptions.audioThrowOnError;
    // The hooks go in before ZBAL_Init, so that memory, threads and mutexes the library takes at
    // start-up already come from the engine. Memory taken from one allocator and freed by another
    // would corrupt the heap.
    Audio_InstallHostHooks();
    Audio_CheckResult(ZBAL_Init());
    // Raised before the main bus struct is made, because structs remember the run they were made
    // in and Audio_BusDestroy compares that with this counter.
    ++g_runGeneration;
    g_initState = 1;
    AudioBus* main = AudioBus::Create(0);
    // g_mainBus is a plain pointer the collector does not see, so the root is what keeps the
    // struct alive during the run. The lock is taken only afterwards: it is not recursive, and a
    // struct destructor takes it through Audio_BusDestroy.
    if (main) GC_AddRoot(main);
    std::lock_guard<std::mutex> guard(g_structLock);
    g_mainBus = main;
}

void Audio_Tick() {
    if (AudioOff()) return;
    if (!Audio_Guard("Audio_Tick")) return;
    // The library's own step comes first, so notifications it raises can be collected by the calls
    // below in the same frame.
    Audio_CheckResult(ZBAL_Tick());
    Audio_FlushQueuedLog();
    GenerateEndOfPlaybackEvents();
    Audio_GenerateQueueEvents();
    TickGroups();
    TickInputs();
    ReleasePendingStructs();
}

void Audio_Quit() {
    if (AudioOff() || g_initState == 2) return;
    // A refused load registered its sounds without starting the library:
    // they are dropped silently.
    const bool running = g_initState == 1;
    ForgetRunStructs();
    // The struct classes inherit from the ending game's root prototype.
    AudioStructs_ResetClasses();
    Audio_CheckResult(ZBAL_Quit());
    // Audio_Tick refuses to work once the library has quit, so lines its threads logged while
    // shutting down are printed here.
    Audio_FlushQueuedLog();
    // The library's sounds are gone: the buffers they read are free again.
    while (!g_heldBuffers.empty()) Audio_ReleaseBuffer(g_heldBuffers.begin()->first);
    void* data = nullptr;
    while (ZBAL_GroupPopReleasedData(&data) == ZBAL_OK)
        if (data) MemoryManager_Free(data);
    // A quit from state 0 leaves 0. From 1 it becomes 2, which makes a second quit return at once
    // until Audio_BeginRun resets it.
    if (running) g_initState = 2;
}

void Audio_ResetForTests() {
    if (g_initState == 1) Audio_Quit();
    g_heldBuffers.clear();
    ZBAL_Quit();
    ForgetRunStructs();
    AudioStructs_ResetClasses();
    g_initState = 0;
    g_throwOnError = true;
    std::lock_guard<std::mutex> guard(g_queuedLock);
    g_queuedLog.clear();
}

// ---- buses and effect structs ----

bool Audio_IsOff() { return AudioOff(); }
std::uint32_t Audio_RunGeneration() { return g_runGeneration.load(); }

AudioBus* Audio_MainBus() {
    std::lock_guard<std::mutex> guard(g_structLock);
    return g_mainBus;
}

AudioBus* Audio_BusCreate() {
    if (!Audio_Guard("Audio_BusCreate")) return nullptr;
    std::int32_t id = -1;
    if (Audio_CheckResult(ZBAL_BusCreate(&id)) != ZBAL_OK) return nullptr;
    AudioBus* bus = AudioBus::Create(id);
    if (!bus) {
        // Without a struct nothing would ever destroy the new library bus, so it is given back
        // here.
        DestroyLibraryBus(id);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_structLock);
    g_busMap[id] = bus;
    return bus;
}

void Audio_BusDestroy(AudioBus* bus) {
    if (!bus) return;
    {
        std::lock_guard<std::mutex> guard(g_structLock);
        auto it = g_busMap.find(bus->m_busId);
        // Ids may be used again in a later run. If an old struct with id 1 dies after a new bus 1
        // was registered, the entry points to the new struct and must stay.
        if (it != g_busMap.end() && it->second == bus) g_busMap.erase(it);
        if (g_mainBus == bus) g_mainBus = nullptr;
        // Bus 0 is never destroyed; a bus of an earlier run is gone already.
        if (bus->m_busId == 0 || bus->m_run != g_runGeneration.load()) return;
        // Only the id is kept, since the struct itself is about to go. ReleasePendingStructs hands
        // it to the library in a later tick.
        if (!Thread_IsMain()) {
            g_pendingBusDestroys.push_back(bus->m_busId);
            return;
        }
    }
    // Audio_Quit does not raise g_runGeneration, so a struct of the run that has just ended still
    // passes the run test above. This state test stops it, without the warning Audio_Guard would
    // give.
    if (AudioOff() || g_initState == 2) return;
    if (!Audio_Guard("Audio_BusDestroy")) return;
    DestroyLibraryBus(bus->m_busId);
}

AudioBus* Audio_EmitterGetBus(std::int32_t emitter) {
    if (!Audio_Guard("Audio_EmitterGetBus")) return nullptr;
    std::int32_t id = -1;
    if (Audio_CheckResult(ZBAL_EmitterGetBus(emitter, &id)) != ZBAL_OK) return nullptr;
    std::lock_guard<std::mutex> guard(g_structLock);
    // Bus 0 is not in g_busMap, so it is answered from g_mainBus. Another id with no entry gives
    // null.
    if (id == 0) return g_mainBus;
    auto it = g_busMap.find(id);
    return it == g_busMap.end() ? nullptr : it->second;
}

std::vector<std::int32_t> Audio_BusGetEmitterIds(AudioBus* bus) {
    std::vector<std::int32_t> ids;
    if (!bus || !Audio_Guard("Audio_BusGetEmitterIds")) return ids;
    std::int32_t count = 0;
    if (Audio_CheckResult(ZBAL_BusGetNumEmitters(bus->m_busId, &count)) != ZBAL_OK || count <= 0) return ids;
    // The library fills an array the caller has sized from the count it just gave. If filling
    // fails the list is cleared, so callers never see the -1 placeholders of a failed call.
    ids.assign(static_cast<std::size_t>(count), -1);
    if (Audio_CheckResult(ZBAL_BusGetEmitterIds(bus->m_busId, ids.data())) != ZBAL_OK) ids.clear();
    return ids;
}

AudioEffectStruct* Audio_EffectStructCreate(std::int32_t type, CScriptObject* options) {
    if (!Audio_Guard("Audio_EffectStructCreate")) return nullptr;
    AudioEffectStruct* e = AudioEffectStruct::Create(type, options);
    if (!e) return nullptr;
    std::lock_guard<std::mutex> guard(g_structLock);
    g_liveEffects.push_back(e);
    return e;
}

void Audio_EffectStructGone(AudioEffectStruct* effect) {
    if (!effect) return;
    std::vector<std::int32_t> ids;
    {
        std::lock_guard<std::mutex> guard(g_structLock);
        auto it = std::find(g_liveEffects.begin(), g_liveEffects.end(), effect);
        if (it != g_liveEffects.end()) g_liveEffects.erase(it);
        // A struct of an earlier run leaves the live list but frees nothing: its instance numbers
        // could now belong to effects of the current run.
        if (effect->m_run != g_runGeneration.load()) return;
        if (!Thread_IsMain()) {
            g_pendingEffectFrees.insert(g_pendingEffectFrees.end(), effect->m_instances.begin(),
                                        effect->m_instances.end());
            return;
        }
        // Copied so that the library calls below run without the lock.
        ids = effect->m_instances;
    }
    if (AudioOff() || g_initState != 1) return;
    for (std::int32_t id : ids) ZBAL_EffectFree(id);
}

std::vector<std::int32_t> Audio_GroupGetAssetIds(std::int32_t group) {
    std::vector<std::int32_t> ids;
    if (!Audio_Guard("Audio_GroupGetAssetIds")) return ids;
    std::int32_t count = 0;
    if (Audio_CheckResult(ZBAL_GroupGetNumAssets(group, &count)) != ZBAL_OK || count <= 0) return ids;
    ids.assign(static_cast<std::size_t>(count), -1);
    if (Audio_CheckResult(ZBAL_GroupGetAssetIds(group, ids.data())) != ZBAL_OK) ids.clear();
    return ids;
}

double Audio_DbToLin(double decibels) {
    if (!Audio_Guard("Audio_DbToLin")) return 0.0;
    double out = 0.0;
    return Audio_CheckResult(ZBAL_DbToLin(decibels, &out)) == ZBAL_OK ? out : 0.0;
}

// ---- playing ----

std::int32_t Audio_SoundPlay(const AudioPlayOptions& options) {
    if (!Audio_Guard("Audio_SoundPlay")) return -1;
    std::unordered_set<std::int32_t>& found = FoundStreams();
    const char* path = nullptr;
    // Only a sound with a file of its own has a path; any other id has none.
    if (options.sound >= 0 && options.sound < kZbalInstanceBase &&
        ZBAL_AudioGetFilePath(options.sound, &path) == ZBAL_OK && path && !found.count(options.sound)) {
        // Reached on the first play of a streamed sound in this run. A failed search is not
        // remembered, so the next play looks for the file again.
        std::string mapped;
        File_MapToBundleArea(&mapped, path);
        if (mapped.empty() || !File_IsRegularFile(mapped.c_str())) {
            Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
            return -1;
        }
        // The library opens the path that was checked, never the name as given.
        if (Audio_CheckResult(ZBAL_AudioSetOpenPath(options.sound, mapped.c_str())) != ZBAL_OK) return -1;
        // Recorded only after the library took the path. Later plays then skip both the file check
        // and the setting of the path.
        found.insert(options.sound);
    }
    std::uint32_t id = 0;
    if (Audio_CheckResult(ZBAL_AudioPlay(&options, &id)) != ZBAL_OK) return -1;
    return static_cast<std::int32_t>(id);
}

// An id added here also skips the ZBAL_AudioSetOpenPath call in Audio_SoundPlay, not just the file
// check.
void Audio_AddFoundStream(std::int32_t id) { FoundStreams().insert(id); }
void Audio_ForgetFoundStream(std::int32_t id) { FoundStreams().erase(id); }

// ---- buffers held by sounds, play queues ----

void Audio_HoldBuffer(std::int32_t bufferId) {
    CBuffer* b = Buffer_Get(bufferId);
    if (!b) return;
    ++b->m_refCount;
    // One entry per hold, not per buffer: queueing the same buffer twice stores two entries and
    // raises the use count by two, so it takes two releases to free it.
    g_heldBuffers[bufferId].push_back(Buffer_SlotGeneration(bufferId));
}

void Audio_ReleaseBuffer(std::int32_t bufferId) {
    auto it = g_heldBuffers.find(bufferId);
    if (it == g_heldBuffers.end() || it->second.empty()) return;
    const std::uint32_t generation = it->second.front();
    it->second.pop_front();
    // The hold is removed before the generations are compared, so a stale one disappears too. If
    // slot 5 was held in generation 3 and now has generation 4, the hold goes and the new buffer's
    // count is untouched.
    if (it->second.empty()) g_heldBuffers.erase(it);
    // A slot freed and filled again holds another buffer: its count stays.
    if (Buffer_SlotGeneration(bufferId) != generation) return;
    if (CBuffer* b = Buffer_Get(bufferId)) Buffer_ReleaseUse(b);
}

std::int32_t Audio_QueueCreate(std::int32_t format, std::int32_t rate, std::int32_t channels) {
    if (!Audio_Guard("Audio_QueueCreate")) return -1;
    // The cast turns a negative number into a very large one (-1 becomes 4294967295), so a single
    // comparison refuses everything outside 0 to 2.
    if (static_cast<std::uint32_t>(channels) > 2) {
        Audio_ReportError("%s", "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n");
        return -1;
    }
    if (rate < 8000 || rate > 48000) {
        Audio_ReportError("%s",
                          "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (format != BUFFER_U8 && format != BUFFER_S16) {
        Audio_ReportError("%s", "audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n");
        return -1;
    }
    std::int32_t id = -1;
    if (Audio_CheckResult(ZBAL_QueueCreate(format == BUFFER_U8 ? 1 : 2, rate, channels, 1, &id)) != ZBAL_OK) return -1;
    return id;
}

std::int32_t Audio_QueueBuffer(std::int32_t queue, std::int32_t bufferId, std::int32_t offset, std::int32_t length) {
    if (!Audio_Guard("Audio_QueueBuffer")) return -1;
    CBuffer* b = Buffer_Get(bufferId);
    if (!b) {
        Audio_ReportError("audio_queue_sound: invalid buffer id: %d\n", bufferId);
        return -1;
    }
    // The library reads the bytes in place, so their memory must not move while queued; a growing
    // buffer may have to move its data.
    if (b->m_type == BUFFER_GROW) {
        Audio_ReportError("%s", "audio_queue_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (b->m_usedSize == 0) {
        Audio_ReportError("audio_queue_sound: buffer with index %d is empty\n", bufferId);
        return -1;
    }
    if (offset < 0) {
        Audio_ReportError("%s", "audio_queue_sound: offset cannot be a negative value\n");
        return -1;
    }
    // Added in 64 bits, because offset 2147483647 plus length 1 does not fit in 32. With 100 bytes
    // used, offset 60 and length 40 just fit, while length 50 gives 110 and is refused.
    if (static_cast<std::int64_t>(offset) + length > static_cast<std::int64_t>(b->m_usedSize)) {
        Audio_ReportError("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d\n",
                          offset, length);
        return -1;
    }
    // Needed besides the range test above, which a negative length can pass: offset 10 and length
    // -5 add up to 5.
    if (length <= 0) {
        Audio_ReportError("%s", "audio_queue_sound: length must be greater than zero\n");
        return -1;
    }
    std::int32_t instance = -1;
    if (Audio_CheckResult(ZBAL_QueueBuffer(queue, b->m_data, bufferId, offset, length, &instance)) != ZBAL_OK ||
        instance == -1)
        return -1;
    // Held only once the library has accepted the data. A refused buffer gets no queue event, so a
    // hold on it would not be released until the quit.
    Audio_HoldBuffer(bufferId);
    return instance;
}

void Audio_GenerateQueueEvents() {
    if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
    std::int32_t n = 0;
    if (Audio_CheckResult(ZBAL_GetNumQueueEvents(&n)) != ZBAL_OK || n <= 0) return;
    std::vector<QueueEvent> events(static_cast<std::size_t>(n));
    if (Audio_CheckResult(ZBAL_GetQueueEvents(events.data())) != ZBAL_OK) return;
    for (const QueueEvent& e : events) {
        // Released before the event is posted, so a script handling the event finds this use of
        // the buffer already over. It also happens when no map can be made and the event is
        // dropped.
        Audio_ReleaseBuffer(e.buffer);
        const std::int32_t map = DsMap_CreateFromArgs(3, "queue_id", static_cast<double>(e.queueId), nullptr,
                                                      "buffer_id", static_cast<double>(e.buffer), nullptr,
                                                      "queue_shutdown", static_cast<double>(e.shutdown), nullptr);
        if (map >= 0) AsyncEvent_PostMap(map, kAudioEventQueue);
    }
}

// ---- audio-group files ----

bool Audio_LoadGroupImage(std::int32_t groupId, const char* fileName, std::uint8_t* data, std::uint64_t size) {
    // Copies the bytes, so `at` need not be aligned. It checks no bounds: callers must first make
    // sure that at + 4 lies within the image.
    auto u32 = [&](std::uint64_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, data + at, 4);
        return v;
    };
    // The image belongs to this function, so refusing it also frees it; nothing may read `data`
    // afterwards. The tag and size are passed by value and read before the free.
    auto refuse = [&](std::uint32_t tag, std::uint32_t chunkSize) {
        std::printf("Format error loading %s, id=%08x, size=%08x\n", fileName ? fileName : "", tag, chunkSize);
        std::fflush(stdout);
        MemoryManager_Free(data);
        return false;
    };
    if (!data) return false;
    // The tag is at byte 8, the chunk size at 12 and the count at 16, so 20 bytes are the least
    // that can be read. For a 14-byte file the line shows the tag and a size of 0.
    if (size < 20) return refuse(size >= 12 ? u32(8) : 0, size >= 16 ? u32(12) : 0);
    const std::uint32_t tag = u32(8), chunkSize = u32(12);
    if (chunkSize == 0 || std::memcmp(data + 8, "AUDO", 4) != 0) return refuse(tag, chunkSize);
    // The count, every offset and every entry's length must lie inside the
    // file: a short or damaged file must not make the library read past it.
    const std::uint64_t count = u32(16);
    // In 64 bits the product cannot wrap, even for the largest 32-bit count. Three entries need 20
    // + 12 = 32 bytes.
    if (20 + count * 4 > size) return refuse(tag, chunkSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = u32(20 + i * 4);
        // Offset 0 marks an entry without data; the second loop passes it on as a null pointer
        // with size 0.
        if (offset == 0) continue;
        // The order matters: the end test comes before the length is read and keeps the
        // subtraction from wrapping below zero. In a 100-byte file an entry at offset 40 may be at
        // most 100 - 40 - 4 = 56 bytes long. The multiple of 4 is needed because the entry is
        // later read through a 32-bit pointer.
        if (offset % 4 != 0 || offset + 4 > size || u32(offset) > size - offset - 4) return refuse(tag, chunkSize);
    }
    // A second pass, so that nothing is handed over until every entry has been checked. Refusing
    // halfway would free the image while the library held pointers into it.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = u32(20 + i * 4);
        const auto* entry = offset ? reinterpret_cast<const std::uint32_t*>(data + offset) : nullptr;
        Audio_CheckResult(
            ZBAL_GroupSetAssetData(groupId, static_cast<std::int32_t>(i), entry, offset ? size - offset : 0));
    }
    // From here the library holds the block. It comes back through ZBAL_GroupPopReleasedData and
    // is freed in TickGroups or Audio_Quit.
    Audio_CheckResult(ZBAL_GroupLoad(groupId, data));
    return true;
}

bool Audio_LoadGroupFile(std::int32_t groupId) {
    if (!Audio_Guard("Audio_GroupLoad")) return false;
    const char* name = nullptr;
    if (Audio_CheckResult(ZBAL_GroupGetPath(groupId, &name)) != ZBAL_OK || !name) return false;
    std::string path;
    File_MapToBundleArea(&path, name);
    if (path.empty()) return false;
    std::uint32_t size = 0;
    std::uint8_t* data = File_ReadAll(path.c_str(), &size);
    if (!data) {
        std::printf("Failed to load %s\n", name);
        std::fflush(stdout);
        return false;
    }
    // Once the file is read the load has been asked for: a malformed file
    // prints its format error and the group stays unloaded (no event).
    Audio_LoadGroupImage(groupId, name, data, size);
    return true;
}

// ---- installation ----

void Audio_GameStarted() {
    // Stays false when audio is off or the library is not running, so scripts are told
    // "unavailable" instead of getting no event.
    bool available = false;
    if (!AudioOff() && Audio_Guard("Audio_EngineIsAvailable")) Audio_CheckResult(ZBAL_EngineIsAvailable(&available));
    const std::int32_t map = DsMap_CreateFromArgs(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                                  available ? "available" : "unavailable");
    if (map >= 0) AsyncEvent_PostMap(map, kAudioEventSystem);
}

void Audio_EndRun() {
    if (!AudioOff() && Audio_Guard("Audio_SoundStopAll")) Audio_CheckResult(ZBAL_AudioStopAll(true));
}

void Audio_BeginRun() {
    // A new game run starts from a fresh library; struct classes are made
    // again for the new game's member names.
    if (g_initState == 2) g_initState = 0;
    AudioStructs_ResetClasses();
}

void Audio_InstallHooks() {
    AudioHooks& h = g_AudioHooks;
    h.init = Audio_Init;
    h.gameLoaded = Audio_GameStarted;
    h.endRun = Audio_EndRun;
    h.quit = Audio_Quit;
    h.mainBus = [](RValue* out) {
        AudioBus* bus = Audio_MainBus();
        // Before start-up, after the quit and with audio off there is no main bus, and scripts see
        // undefined.
        if (!bus) {
            *out = RValue_MakeUndefined();
            return;
        }
        out->obj = bus;
        out->flags = 0;
        out->kind = VALUE_OBJECT;
    };
    h.tick = Audio_Tick;
    h.subTick = [] {
        // Tests the state directly instead of calling Audio_Guard, which would warn at every call
        // made while the library is not running.
        if (!AudioOff() && g_initState == 1) Audio_CheckResult(ZBAL_SubTick());
    };
}

void Audio_Install() {
    Audio_InstallHooks();
    Audio_BeginRun();
    // Lasts as long as the process and is not cleared by Audio_ResetForTests, so repeated installs
    // register the builtins once.
    static bool registered = false;
    if (!registered) {
        registered = true;
        Audio_RegisterSoundBuiltins();
    }
}
