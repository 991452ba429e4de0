/*
 * Copies the committed input state to and from fixed-size records, one per frame. Opening picks
 * playback or recording from the command line, and the two flags and the file handle set there
 * steer every later call. Recording encodes g_Input into a static buffer and writes it; playback
 * reads one whole record and decodes it over g_Input. The encoder and decoder must visit the same
 * fields in the same order and widths, because a record carries no tags.
 */
#include "input/InputFile.h"

#include <cstdio>
#include <cstring>

#include "core/DebugOutput.h"
#include "input/Input.h"
#include "io/FileArea.h"
#include "platform/CommandLine.h"

namespace {

constexpr int32_t kTextValues = 1025;  // 1024 code points and the terminator

std::FILE* g_file = nullptr;
bool g_recordToFile = false;
bool g_playbackFromFile = false;

// Advances through a caller's buffer without checking its end, so the caller must supply room for
// everything written.
class Writer {
public:
    explicit Writer(uint8_t* at) : m_at(at) {}
    void I32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        // Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) *m_at++ = static_cast<uint8_t>(u >> (8 * i));
    }
    void Bytes(const uint8_t* p, size_t n) {
        std::memcpy(m_at, p, n);
        m_at += n;
    }

private:
    uint8_t* m_at;
};

class Reader {
public:
    explicit Reader(const uint8_t* at) : m_at(at) {}
    int32_t I32() {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(*m_at++) << (8 * i);
        return static_cast<int32_t>(u);
    }
    // Flags are stored as bytes; anything but 0 is set.
    void Flags(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = *m_at++ != 0 ? 1 : 0;
    }

private:
    const uint8_t* m_at;
};

}  // namespace

void InputFile_Open() {
    // Drops a file left from an earlier open and clears both flags before they are set again.
    InputFile_Close();
    const CommandLineSettings& c = g_CommandLine;
    g_playbackFromFile = c.playback;
    g_recordToFile = c.record && !c.playback;
    // An empty file name leaves the mode flag set with no file, so playing a frame returns false
    // and recording one does nothing.
    if (!(g_playbackFromFile || g_recordToFile) || c.inputFile.empty()) return;
    g_file = File_OpenUtf8(c.inputFile.c_str(), g_playbackFromFile ? "rb" : "w+b");
    if (!g_file) {
        g_DebugOutputChannel.Printf("Unable to open input %s file %s\n", g_playbackFromFile ? "playback" : "record",
                                    c.inputFile.c_str());
        return;
    }
    std::setvbuf(g_file, nullptr, _IONBF, 0);
}

void InputFile_Close() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_recordToFile = g_playbackFromFile = false;
}

bool InputFile_PlaybackMode() { return g_playbackFromFile; }

// The fields add up to the 5138 bytes of a record: 4 + 4100 + 8 for character, text and keys, 768
// for key flags, 80 for button words, 150 for mouse flags, 20 for wheels and 8 for the position. A
// changed field needs a changed size and decoder.
void InputFile_EncodeFrame(uint8_t (&frame)[kInputFileFrameSize]) {
    const InputVariables& v = g_Input.vars;
    Writer w(frame);
    w.I32(v.lastChar);
    for (int32_t i = 0; i < kTextValues; ++i) w.I32(static_cast<int32_t>(v.text[i]));
    w.I32(v.lastKey);
    w.I32(v.key);
    w.Bytes(g_Input.keyHeld, 256);
    w.Bytes(g_Input.keyReleased, 256);
    w.Bytes(g_Input.keyPressed, 256);
    for (const int32_t b : g_Input.lastButton) w.I32(b);
    for (const int32_t b : g_Input.button) w.I32(b);
    w.Bytes(&g_Input.mouseDown[0][0], sizeof g_Input.mouseDown);
    w.Bytes(&g_Input.mouseReleased[0][0], sizeof g_Input.mouseReleased);
    w.Bytes(&g_Input.mousePressed[0][0], sizeof g_Input.mousePressed);
    w.Bytes(g_Input.wheelUp, sizeof g_Input.wheelUp);
    w.Bytes(g_Input.wheelDown, sizeof g_Input.wheelDown);
    w.I32(g_Input.mouseWindowX);
    w.I32(g_Input.mouseWindowY);
}

void InputFile_DecodeFrame(const uint8_t (&frame)[kInputFileFrameSize]) {
    InputVariables& v = g_Input.vars;
    Reader r(frame);
    v.lastChar = r.I32();
    for (int32_t i = 0; i < kTextValues; ++i) v.text[i] = static_cast<uint32_t>(r.I32());
    // The text ends at its first terminator, and at 1024 code points at most.
    v.text[kTextValues - 1] = 0;
    int32_t length = 0;
    while (v.text[length] != 0) ++length;
    // The length is not in the record; it is counted from the text, and the zero forced into the
    // last slot bounds that count.
    v.textLength = length;
    v.lastKey = r.I32();
    v.key = r.I32();
    r.Flags(g_Input.keyHeld, 256);
    r.Flags(g_Input.keyReleased, 256);
    r.Flags(g_Input.keyPressed, 256);
    for (int32_t& b : g_Input.lastButton) b = r.I32();
    for (int32_t& b : g_Input.button) b = r.I32();
    r.Flags(&g_Input.mouseDown[0][0], sizeof g_Input.mouseDown);
    r.Flags(&g_Input.mouseReleased[0][0], sizeof g_Input.mouseReleased);
    r.Flags(&g_Input.mousePressed[0][0], sizeof g_Input.mousePressed);
    r.Flags(g_Input.wheelUp, sizeof g_Input.wheelUp);
    r.Flags(g_Input.wheelDown, sizeof g_Input.wheelDown);
    g_Input.mouseWindowX = r.I32();
    g_Input.mouseWindowY = r.I32();
    // These two mirror device 0 and are not stored separately, so they are rebuilt from the
    // arrays.
    v.mouseLastButton = g_Input.lastButton[0];
    v.mouseButton = g_Input.button[0];
}

bool InputFile_PlayFrame() {
    if (!g_file) return false;
    static uint8_t frame[kInputFileFrameSize];
    // Only a whole record counts: a cut-off last record ends the playback.
    if (std::fread(frame, 1, sizeof frame, g_file) != sizeof frame) return false;
    InputFile_DecodeFrame(frame);
    return true;
}

void InputFile_RecordFrame() {
    if (!g_recordToFile || !g_file) return;
    static uint8_t frame[kInputFileFrameSize];
    InputFile_EncodeFrame(frame);
    std::fwrite(frame, 1, sizeof frame, g_file);
    std::fflush(g_file);
}
