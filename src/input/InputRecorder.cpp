#include "input/InputRecorder.h"

#include <algorithm>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/Random.h"
#include "input/Input.h"
#include "io/FileArea.h"
#include "io/buffer/BufferStream.h"
#include "io/buffer/BufferTable.h"
#include "io/buffer/ZStream.h"
#include "library/ds/DsEventMaps.h"
#include "platform/WindowInput.h"
#include "runtime/Async.h"

InputRecorder g_InputRecorder;

namespace {

constexpr int32_t kRecordBufferStartSize = 1024;
constexpr int32_t kMaxTextLength = 1024;
// Bytes a playback needs beyond its read position to go on.
constexpr int32_t kPlaybackTail = 16;

InputRecorder& R() { return g_InputRecorder; }

// The slot's buffer while it is still the one the recorder made.
CBuffer* OwnBuffer(int32_t index, uint32_t generation) {
    if (index < 0) return nullptr;
    CBuffer* b = Buffer_Get(index);
    return b && Buffer_SlotGeneration(index) == generation ? b : nullptr;
}

int32_t NewBuffer(uint8_t* block, uint32_t size) {
    if (size > BUFFER_MAX_SIZE) {
        MEM_FREE(block);
        return -1;
    }
    return Buffer_CreateFromMemory(block, static_cast<int32_t>(size), true, BUFFER_FIXED, 1);
}

// The devices a recording holds: all ten, device 0 or none.
int32_t RecordedMice(int32_t flags) {
    if (flags & kRecordAllMice) return INPUT_DEVICE_COUNT;
    return (flags & kRecordMouse0) ? 1 : 0;
}

// A recording's header up to its name: the version, the generator's seed,
// position and 16 words, the reserved word, the frame count and the flags.
constexpr uint32_t kHeaderFixedBytes = 4 * 22;
// The name that ends the header: longer ones are not taken.
constexpr uint64_t kMaxRecordedNameBytes = 4096;

// The most bytes one recorded frame takes (WriteFrame): per mouse four
// words, three per button and the two wheel words; with the keyboard three
// words, the typed count and at most the whole text, three words per key
// and the three any-key words.
uint64_t MaxFrameBytes(int32_t flags) {
    uint64_t words = uint64_t(RecordedMice(flags)) * (4 + 3 * INPUT_BUTTON_COUNT + 2);
    if (flags & kRecordKeyboard) words += 3 + 1 + kMaxTextLength + 3 * 256 + 3;
    return words * 4;
}

// The bytes a recording whose header says `frames` frames of `flags` can
// take, capped at the largest buffer.
uint32_t MaxRecordingBytes(int32_t frames, int32_t flags) {
    const uint64_t n =
        kHeaderFixedBytes + kMaxRecordedNameBytes + uint64_t(frames > 0 ? frames : 0) * MaxFrameBytes(flags);
    return uint32_t(std::min<uint64_t>(n, BUFFER_MAX_SIZE));
}

int32_t HeaderWord(const uint8_t* header, uint32_t index) {
    int32_t v = 0;
    std::memcpy(&v, header + 4 * index, 4);
    return v;
}

void WriteFrame(BufferValueStream& s) {
    const int32_t flags = R().flags;
    for (int32_t d = 0; d < RecordedMice(flags); ++d) {
        s.WriteInt32(g_Input.deviceX[d]);
        s.WriteInt32(g_Input.deviceY[d]);
        s.WriteInt32(g_Input.lastButton[d]);
        s.WriteInt32(g_Input.button[d]);
        for (int32_t b = 0; b < INPUT_BUTTON_COUNT; ++b) {
            s.WriteInt32(g_Input.mouseDown[d][b]);
            s.WriteInt32(g_Input.mouseReleased[d][b]);
            s.WriteInt32(g_Input.mousePressed[d][b]);
        }
        s.WriteInt32(g_Input.wheelUp[d]);
        s.WriteInt32(g_Input.wheelDown[d]);
    }
    if (!(flags & kRecordKeyboard)) return;
    const InputVariables& v = g_Input.vars;
    s.WriteInt32(v.lastKey);
    s.WriteInt32(v.key);
    s.WriteUInt32(static_cast<uint32_t>(v.lastChar));
    const int32_t n = v.textLength - R().stringLengthSeen;
    s.WriteInt32(n);
    for (int32_t i = v.textLength - (n > 0 ? n : 0); i < v.textLength; ++i) s.WriteUInt32(i >= 0 ? v.text[i] : 0);
    for (int32_t k = 0; k < 256; ++k) {
        s.WriteInt32(g_Input.keyHeld[k]);
        s.WriteInt32(g_Input.keyReleased[k]);
        s.WriteInt32(g_Input.keyPressed[k]);
    }
    s.WriteInt32(g_Input.anyKeyPressedFlag);
    s.WriteInt32(g_Input.anyKeyReleasedFlag);
    s.WriteInt32(g_Input.anyKeyHeldFlag);
    R().stringLengthSeen = v.textLength;
}

// Reads of one played frame; a read past the data fails the whole frame.
struct FrameReader {
    BufferValueStream& s;
    bool ok = true;
    int32_t Int() {
        int32_t v = 0;
        ok = ok && s.ReadInt32(&v);
        return ok ? v : 0;
    }
    uint32_t UInt() {
        uint32_t v = 0;
        ok = ok && s.ReadUInt32(&v);
        return ok ? v : 0;
    }
    uint8_t Flag() { return Int() > 0 ? 1 : 0; }
};

bool ReadFrame(BufferValueStream& s) {
    FrameReader r{s};
    const int32_t flags = R().flags;
    for (int32_t d = 0; d < RecordedMice(flags); ++d) {
        g_Input.deviceX[d] = r.Int();
        g_Input.deviceY[d] = r.Int();
        g_Input.lastButton[d] = r.Int();
        g_Input.button[d] = r.Int();
        for (int32_t b = 0; b < INPUT_BUTTON_COUNT; ++b) {
            g_Input.mouseDown[d][b] = r.Flag();
            g_Input.mouseReleased[d][b] = r.Flag();
            g_Input.mousePressed[d][b] = r.Flag();
        }
        g_Input.wheelUp[d] = r.Flag();
        g_Input.wheelDown[d] = r.Flag();
    }
    if (RecordedMice(flags) > 0) {
        g_Input.vars.mouseLastButton = g_Input.lastButton[0];
        g_Input.vars.mouseButton = g_Input.button[0];
    }
    if (!(flags & kRecordKeyboard)) return r.ok;
    InputVariables& v = g_Input.vars;
    v.lastKey = r.Int();
    v.key = r.Int();
    v.lastChar = static_cast<int32_t>(r.UInt());
    const int32_t n = r.Int();
    if (!r.ok || (n > 0 && uint64_t(n) * 4 > s.Remaining())) return false;
    // The typed code points go to the pending text, which holds 1024 at most;
    // they show from the next commit on.
    WindowInputState& w = g_WindowInput;
    int32_t length = w.keyboardLength < 0 ? 0 : (w.keyboardLength > kMaxTextLength ? kMaxTextLength : w.keyboardLength);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = r.UInt();
        if (length < kMaxTextLength) w.keyboardString[length++] = c;
    }
    if (n < 0) length = length + n < 0 ? 0 : length + n;
    w.keyboardString[length] = 0;
    w.keyboardLength = length;
    for (int32_t k = 0; k < 256; ++k) {
        g_Input.keyHeld[k] = r.Flag();
        g_Input.keyReleased[k] = r.Flag();
        g_Input.keyPressed[k] = r.Flag();
    }
    g_Input.anyKeyPressedFlag = r.Flag();
    g_Input.anyKeyReleasedFlag = r.Flag();
    g_Input.anyKeyHeldFlag = r.Flag();
    return r.ok;
}

void EndPlayback(int32_t end) {
    g_DebugOutputChannel.Printf("Ending playback as we have reached the end of the buffer %d\n", end);
    R().playing = false;
    const int32_t map = DsMap_CreateFromArgs(1, "event_type", 0.0, "debug_input_playback_stopped");
    if (map >= 0) AsyncEvent_PostMap(map, ASYNC_EVENT_SYSTEM);
}

}  // namespace

void InputRecord_Start(int32_t flags) {
    InputRecorder& r = R();
    if (r.playing) {
        g_DebugOutputChannel.Printf("Input already playing back, can't record\n");
        return;
    }
    if (r.recording) {
        g_DebugOutputChannel.Printf("Input already recording, can't record\n");
        return;
    }
    if (OwnBuffer(r.recordBuffer, r.recordGeneration)) {
        g_DebugOutputChannel.Printf("Record buffer already set, can't record\n");
        return;
    }
    const int32_t index = Buffer_Create(kRecordBufferStartSize, BUFFER_GROW, 1);
    if (index < 0) return;
    r.recordBuffer = index;
    r.recordGeneration = Buffer_SlotGeneration(index);
    r.recording = true;
    r.flags = flags;
    CBuffer* b = Buffer_Get(index);
    BufferValueStream s(b);
    s.WriteInt32(kInputRecordingVersion);
    s.WriteUInt32(Random_GetSeed());
    s.WriteUInt32(g_RandomState.index);
    for (const uint32_t word : g_RandomState.words) s.WriteUInt32(word);
    s.WriteInt32(r.reserved);
    r.frameCountPosition = static_cast<int32_t>(b->m_cursor);
    s.WriteInt32(0);
    s.WriteInt32(r.flags);
    s.WriteString(r.name.c_str());
    r.frameCount = r.framesDone = 0;
    r.stringLengthSeen = g_Input.vars.textLength;
}

void InputRecord_Frame() {
    InputRecorder& r = R();
    if (!r.recording) {
        g_DebugOutputChannel.Printf("Not recording, can't record frame\n");
        return;
    }
    CBuffer* b = OwnBuffer(r.recordBuffer, r.recordGeneration);
    if (!b) {
        g_DebugOutputChannel.Printf("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++r.frameCount;
    ++r.framesDone;
    BufferValueStream s(b);
    WriteFrame(s);
}

void InputRecord_Save(const char* name) {
    InputRecorder& r = R();
    r.recording = false;
    CBuffer* b = OwnBuffer(r.recordBuffer, r.recordGeneration);
    if (!b) {
        g_DebugOutputChannel.Printf("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    b->Seek(BUFFER_SEEK_START, r.frameCountPosition);
    BufferValueStream(b).WriteInt32(r.frameCount);
    b->Seek(BUFFER_SEEK_END, 0);
    uint32_t size = 0;
    uint8_t* packed = b->Compress(0, static_cast<int32_t>(b->m_usedSize), &size);
    if (!packed || size == 0) {
        if (packed) MEM_FREE(packed);
        g_DebugOutputChannel.Printf("Unable to Compress buffer\n");
        return;
    }
    File_WriteAll(name ? name : "", packed, size);
    MEM_FREE(packed);
    Buffer_FreeSlot(r.recordBuffer);
    r.recordBuffer = -1;
}

bool InputPlayback_Load(const char* name) {
    InputRecorder& r = R();
    if (!name) name = "";
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    std::string path;
    // The bundle first, then the save area (names never leave the areas).
    if (File_MapToBundleArea(&path, name) >= 0 && !path.empty()) bytes = File_ReadAll(path.c_str(), &size);
    if (!bytes && File_MapToSaveArea(&path, name) >= 0 && !path.empty()) bytes = File_ReadAll(path.c_str(), &size);
    if (!bytes) {
        g_DebugOutputChannel.Printf("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    // The frame count and flags of the header bound what the rest may
    // inflate to; a file that inflates past that is no recording.
    uint32_t plainSize = 0;
    uint8_t* plain = ZStream_Inflate(bytes, size, kHeaderFixedBytes, true, &plainSize);
    if (plain) {
        // A shorter header is refused below, as a header. A header of
        // another version, or one that claims a negative number of frames,
        // is refused before the rest is inflated.
        const bool whole = plainSize == kHeaderFixedBytes;
        const int32_t version = plainSize >= 4 ? HeaderWord(plain, 0) : 0;
        if (plainSize >= 4 && version != kInputRecordingVersion) {
            MEM_FREE(plain);
            MEM_FREE(bytes);
            g_DebugOutputChannel.Printf("Version mismatch in input playback %d to %d \n", version,
                                        kInputRecordingVersion);
            return false;
        }
        if (whole && HeaderWord(plain, 20) < 0) {
            MEM_FREE(plain);
            MEM_FREE(bytes);
            g_DebugOutputChannel.Printf("Unable to read the header of input playback %s\n", name);
            return false;
        }
        const uint32_t limit =
            whole ? MaxRecordingBytes(HeaderWord(plain, 20), HeaderWord(plain, 21)) : kHeaderFixedBytes;
        MEM_FREE(plain);
        plain = ZStream_Inflate(bytes, size, limit, false, &plainSize);
    }
    MEM_FREE(bytes);
    if (!plain) {
        g_DebugOutputChannel.Printf("Unable to decompress input playback %s\n", name);
        return false;
    }
    const int32_t index = NewBuffer(plain, plainSize);
    if (index < 0) return false;
    if (OwnBuffer(r.playBuffer, r.playGeneration)) Buffer_FreeSlot(r.playBuffer);
    r.playBuffer = index;
    r.playGeneration = Buffer_SlotGeneration(index);
    BufferValueStream s(Buffer_Get(index));
    int32_t version = 0;
    if (!s.ReadInt32(&version) || version != kInputRecordingVersion) {
        g_DebugOutputChannel.Printf("Version mismatch in input playback %d to %d \n", version, kInputRecordingVersion);
        return false;
    }
    // The whole header first: the generator changes only for a good one.
    uint32_t seed = 0, generatorIndex = 0;
    RandomState state{};
    int32_t reserved = 0, frameCount = 0, flags = 0;
    std::string recordedName;
    bool ok = s.ReadUInt32(&seed) && s.ReadUInt32(&generatorIndex);
    for (uint32_t& word : state.words) ok = ok && s.ReadUInt32(&word);
    ok = ok && s.ReadInt32(&reserved) && s.ReadInt32(&frameCount) && s.ReadInt32(&flags) && s.ReadString(&recordedName);
    if (!ok) {
        g_DebugOutputChannel.Printf("Unable to read the header of input playback %s\n", name);
        return false;
    }
    (void)seed;  // the seed is informational: the state words are the generator
    state.index = generatorIndex & 15u;
    g_RandomState = state;
    r.frameCount = frameCount;
    r.flags = flags;
    r.name = recordedName;
    r.playEnd = static_cast<int32_t>(plainSize);
    r.framesDone = 0;
    g_DebugOutputChannel.Printf("Found input playback of %d frames \n", r.frameCount);
    return true;
}

void InputPlayback_Start(const char* name) {
    const bool loaded = InputPlayback_Load(name);
    InputRecorder& r = R();
    if (r.playing) {
        g_DebugOutputChannel.Printf("Input already playing back\n");
    } else if (r.recording) {
        g_DebugOutputChannel.Printf("Input already recording, can't playback\n");
    } else if (loaded) {
        r.playing = true;
    }
}

void InputPlayback_Frame() {
    InputRecorder& r = R();
    if (r.recording) {
        g_DebugOutputChannel.Printf("Recording, can't playback frame\n");
        return;
    }
    CBuffer* b = OwnBuffer(r.playBuffer, r.playGeneration);
    if (!b) {
        g_DebugOutputChannel.Printf("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    if (static_cast<int64_t>(b->m_cursor) >= static_cast<int64_t>(r.playEnd) - kPlaybackTail) {
        EndPlayback(r.playEnd);
        return;
    }
    ++r.framesDone;
    BufferValueStream s(b);
    // A frame cut off by the end of the data ends the playback.
    if (!ReadFrame(s)) EndPlayback(r.playEnd);
}

void InputRecorder_Reset() {
    InputRecorder& r = R();
    if (OwnBuffer(r.recordBuffer, r.recordGeneration)) Buffer_FreeSlot(r.recordBuffer);
    if (OwnBuffer(r.playBuffer, r.playGeneration)) Buffer_FreeSlot(r.playBuffer);
    r = InputRecorder();
}
