// The input recorder: recordings made from live input play back into the
// same committed state and random numbers; refused and broken recordings
// leave a log line and nothing playing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/Random.h"
#include "input/Highscore.h"
#include "input/Input.h"
#include "input/InputBuiltins.h"
#include "input/InputRecorder.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferStream.h"
#include "io/buffer/BufferTable.h"
#include "platform/WindowInput.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Function.h"

namespace fs = std::filesystem;

namespace {

// Points at the running fixture's log, because the output callback captures nothing; null between
// tests.
std::string* g_log = nullptr;

// Gives each test its own directory tree, a captured debug log and reset input, recorder and
// hooks. Tests feed window events, commit them with Input_Update and drive the recorder through
// its debug builtins.
class InputRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test programs of one build may share a process: register what is missing.
        if (!Function_IsRegistered("highscore_clear")) Input_RegisterBuiltins();
        if (!Function_IsRegistered("debug_input_record")) Input_RegisterDebugInputBuiltins();
        // Together with the process id this keeps the directories of successive tests and of
        // parallel runs apart.
        static int serial = 0;
        root = fs::temp_directory_path() / ("vorrel_rec_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(root / "bin");
        fs::create_directories(root / "save");
        fs::create_directories(root / "games");
        FileArea_SetProgramDirectory((root / "bin").string().c_str());
        FileArea_SetSaveDirectory(((root / "save").string() + "/").c_str());
        WorkingDirectory_Init((root / "games" / "data.win").string().c_str());
        // Set before the callback is installed, because the callback dereferences it on any
        // output.
        g_log = &log;
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_DebugOutputSinks.callback = [](const char* text) { *g_log += text; };
        SubsystemHooks_Reset();
        Input_Install();
        WindowInput_Reset();
        Input_Init();
        // Clears a recording or playback before the Input_Update below, which would otherwise
        // handle a frame of it.
        InputRecorder_Reset();
        Input_Update();
    }
    void TearDown() override {
        InputRecorder_Reset();
        // The callback goes before g_log is nulled and before the log member dies, so later output
        // cannot reach either.
        DebugOutput_ResetSinks();
        g_log = nullptr;
        FileArea_Reset();
        std::error_code ignored;
        // The error code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root, ignored);
    }
    // Calls a one-argument builtin and then frees the argument, so a string from Str needs no
    // release by the caller. A failing ASSERT_TRUE in here leaves just this helper, not the test.
    static void Call(const char* name, RValue arg) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(name, &index)) << name;
        RValue result = RValue_MakeUndefined();
        Function_GetEntry(index)->function(result, nullptr, nullptr, 1, &arg);
        RValue_Free(&arg);
    }
    static RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_InitString(&v, text);
        return v;
    }
    // A recording's header up to its frame count: the version, the
    // generator's seed, position and 16 words, the reserved word.
    static std::vector<uint8_t> Header(int32_t frames) {
        std::vector<uint8_t> header;
        Put(header, kInputRecordingVersion);
        // Filler of 0 to 17 for seed, position and the 16 words. With the version, the reserved
        // word and the frame count the header is 21 words, or 84 bytes.
        for (int i = 0; i < 18; ++i) Put(header, i);
        Put(header, 0);
        Put(header, frames);
        return header;
    }
    static void Put(std::vector<uint8_t>& bytes, int32_t v) {
        // Low byte first whatever the host's order: 20833, or 0x5161, becomes 61 51 00 00. The
        // unsigned cast keeps negative values well defined.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
    // Writes bytes compressed as a saved recording is.
    void WriteCompressed(const char* name, const std::vector<uint8_t>& plain) {
        // The assertions in this helper end just the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        CBuffer b(int32_t(plain.size()), BUFFER_GROW, 1);
        b.WriteBytes(BUFFER_U8, plain.data(), int32_t(plain.size()));
        uint32_t size = 0;
        uint8_t* packed = b.Compress(0, int32_t(plain.size()), &size);
        ASSERT_TRUE(packed);
        ASSERT_TRUE(File_WriteAll(name, packed, size));
        // The compressed block belongs to the caller of Compress, and the file already holds its
        // bytes.
        MEM_FREE(packed);
    }

    // The part of the committed state that recording and playback are compared on, one sample for
    // each Input_Update.
    struct Seen {
        uint8_t keyHeld, keyPressed, mouseDown;
        int32_t textLength, deviceX;
        bool operator==(const Seen&) const = default;
    };
    static Seen Now() {
        // Filled by position, so the order must follow the members of Seen.
        return {g_Input.keyHeld[65], g_Input.keyPressed[65], g_Input.mouseDown[0][0], g_Input.vars.textLength,
                g_Input.deviceX[0]};
    }

    fs::path root;
    std::string log;
};

TEST_F(InputRecorderTest, RecordingPlaysBackTheSameInputAndRandomNumbers) {
    // Seeded before recording starts, because the recording keeps the generator's state from that
    // moment; the three draws come after it and must repeat on playback.
    Random_Seed31(123);
    Call("debug_input_record", RValue_MakeReal(kRecordMouse0 | kRecordKeyboard));
    const uint32_t drawn[3] = {Random_Next(), Random_Next(), Random_Next()};
    std::vector<Seen> recorded;
    Window_KeyDown(65, false);
    Window_Char('h');
    Window_Char('i');
    // Button 1 of device 0 shows up as mouseDown[0][0], and x 10 as deviceX[0].
    Input_OnMouseButtonDown(1, 10, 20);
    Input_Update();
    recorded.push_back(Now());
    Window_Char(8);  // a deletion: the text gets shorter
    Window_KeyUp(65);
    Input_Update();
    recorded.push_back(Now());
    // A frame without new events, so the recording also covers state that merely carries over.
    Input_Update();
    recorded.push_back(Now());
    Call("debug_input_save", Str("rec.bin"));
    ASSERT_TRUE(fs::exists(root / "save" / "rec.bin")) << log;
    // Saving also ends the recording.
    EXPECT_EQ(g_InputRecorder.recordBuffer, -1);

    WindowInput_Reset();
    Input_Init();
    Input_Update();
    // A different seed, so equal numbers below can come just from the state in the recording.
    Random_Seed31(999);
    log.clear();
    Call("debug_input_playback", Str("rec.bin"));
    EXPECT_EQ(log, "Found input playback of 3 frames \n");
    ASSERT_TRUE(g_InputRecorder.playing);
    EXPECT_EQ((std::vector<uint32_t>{Random_Next(), Random_Next(), Random_Next()}),
              (std::vector<uint32_t>(drawn, drawn + 3)))
        << "the generator is back at the recording's start";
    Window_KeyDown(66, false);  // live keys are replaced by the recorded ones
    for (size_t frame = 0; frame < recorded.size(); ++frame) {
        SCOPED_TRACE(frame);
        Input_Update();
        Seen now = Now();
        // Played text reaches the pending text and shows one frame later.
        EXPECT_EQ(now.textLength, frame == 0 ? 0 : recorded[frame - 1].textLength);
        // The text was checked above with its one-frame delay: recorded lengths 2, 1, 1 play as 0,
        // 2, 1. Copying the expected length lets the comparison cover the remaining fields.
        now.textLength = recorded[frame].textLength;
        EXPECT_EQ(now, recorded[frame]);
        EXPECT_EQ(g_Input.keyHeld[66], 0);
    }
    // The fourth update finds no frame left, which ends playback, while the text played in the
    // third frame still gets committed.
    Input_Update();
    EXPECT_EQ(g_Input.vars.textLength, 1) << "'hi' less one deletion";
    EXPECT_FALSE(g_InputRecorder.playing) << "the data ran out";
    EXPECT_NE(log.find("Ending playback as we have reached the end of the buffer"), std::string::npos);
}

// Played code points fill the pending text up to 1024 and no further.
TEST_F(InputRecorderTest, PlayedTextStopsAt1024CodePoints) {
    Call("debug_input_record", RValue_MakeReal(kRecordKeyboard));
    for (char c : std::string("abcdefghij")) Window_Char(uint32_t(c));
    Input_Update();
    Call("debug_input_save", Str("text.bin"));
    WindowInput_Reset();
    Input_Init();
    Input_Update();
    Call("debug_input_playback", Str("text.bin"));
    WindowInputState& w = g_WindowInput;
    // Filled straight into the pending text after playback has started. Of the ten recorded
    // letters four still fit, at 1020 to 1023, so the last one kept is 'd' and index 1024 holds
    // the terminating zero.
    for (int i = 0; i < 1020; ++i) w.keyboardString[i] = 'z';
    w.keyboardLength = 1020;
    w.keyboardString[1020] = 0;
    Input_Update();
    EXPECT_EQ(w.keyboardLength, 1024);
    EXPECT_EQ(w.keyboardString[1023], uint32_t('d'));
    EXPECT_EQ(w.keyboardString[1024], 0u);
    // The pending text becomes the committed text one update later.
    Input_Update();
    EXPECT_EQ(g_Input.vars.textLength, 1024);
}

// Recording only the keyboard leaves the mouse to live input on playback.
TEST_F(InputRecorderTest, KeyboardOnlyRecordingLeavesTheMouseLive) {
    Call("debug_input_record", RValue_MakeReal(kRecordKeyboard));
    Window_KeyDown(65, false);
    Input_Update();
    // Playback below uses one frame, so this second one keeps the recording from running out
    // before the checks.
    Input_Update();
    Call("debug_input_save", Str("keys.bin"));
    WindowInput_Reset();
    Input_Init();
    Input_Update();
    Call("debug_input_playback", Str("keys.bin"));
    // The button goes down after playback has begun, so it would be lost if playback replaced the
    // mouse too.
    Input_OnMouseButtonDown(1, 30, 40);
    Input_Update();
    EXPECT_EQ(g_Input.keyHeld[65], 1);
    EXPECT_EQ(g_Input.mouseDown[0][0], 1) << "live";
    EXPECT_EQ(g_Input.deviceX[0], 30);
}

TEST_F(InputRecorderTest, RefusalsAndBrokenRecordingsLogOnceAndPlayNothing) {
    Call("debug_input_save", Str("none.bin"));
    EXPECT_EQ(log, "Unable to find RecordBuffer, can't save recording\n");
    EXPECT_FALSE(fs::exists(root / "save" / "none.bin"));

    const std::vector<uint8_t> header = Header(5);
    ASSERT_NO_FATAL_FAILURE(WriteCompressed("cut.bin", header));  // the header stops before its flags
    std::vector<uint8_t> wrongVersion(header);
    // Changes just the low byte, turning 0x5161 into 0x5101: 20833 becomes 20737, as the expected
    // message shows.
    wrongVersion[0] = 1;
    ASSERT_NO_FATAL_FAILURE(WriteCompressed("old.bin", wrongVersion));
    // 17 is the length of the text without its terminator.
    ASSERT_TRUE(File_WriteAll("plain.bin", "not a zlib stream", 17));

    // Each file fails at a later step: loading, decompressing, the version, then the rest of the
    // header. old.bin is cut short as well, yet reports its version, so that check comes first.
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.bin", "Unable to load file unable to playback input missing.bin\n"},
        {"../outside.bin", "Unable to load file unable to playback input ../outside.bin\n"},
        {"plain.bin", "Unable to decompress input playback plain.bin\n"},
        {"old.bin", "Version mismatch in input playback 20737 to 20833 \n"},
        {"cut.bin", "Unable to read the header of input playback cut.bin\n"},
    };
    Random_Seed31(5);
    // cut.bin carries a full set of generator words and fails after them, so this copy shows that
    // the state is taken over only once the header has been read whole.
    const RandomState before = g_RandomState;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.clear();
        Call("debug_input_playback", Str(c.file));
        // Takes the last line of the log, since other output may come before it. The search starts
        // at size - 2 to skip the final newline: in "a\nb\n" it finds index 1 and the line starts
        // at 2.
        EXPECT_EQ(log.substr(log.find_last_of('\n', log.size() - 2) == std::string::npos
                                 ? 0
                                 : log.find_last_of('\n', log.size() - 2) + 1),
                  c.message);
        EXPECT_FALSE(g_InputRecorder.playing);
        EXPECT_EQ(std::memcmp(&g_RandomState, &before, sizeof before), 0) << "the generator is kept";
    }

    // Recording and playing exclude each other.
    Call("debug_input_record", RValue_MakeReal(kRecordKeyboard));
    log.clear();
    Call("debug_input_record", RValue_MakeReal(kRecordKeyboard));
    EXPECT_EQ(log, "Input already recording, can't record\n");
    // A script deleting the recorder's buffer and reusing its slot keeps
    // its own buffer untouched.
    Buffer_FreeSlot(g_InputRecorder.recordBuffer);
    const int32_t scripts = Buffer_Create(16, BUFFER_FIXED, 1);
    ASSERT_EQ(scripts, g_InputRecorder.recordBuffer);
    log.clear();
    Input_Update();
    EXPECT_EQ(log, "Unable to find RecordBuffer, can't record frame\n");
    // A cursor still at 0 shows that no frame was written, although the slot number is valid
    // again.
    EXPECT_EQ(Buffer_Get(scripts)->m_cursor, 0u);
    Buffer_FreeSlot(scripts);
}

// A recording inflates to at most what its header's frames can take: a
// small file that inflates far past that is refused before it fills memory.
TEST_F(InputRecorderTest, AFileInflatingPastWhatItsFramesHoldIsRefused) {
    // The whole recording is 84 bytes of header, 4 of flags, 1 for the empty name and two frames
    // of 21 words, 257 bytes in all.
    std::vector<uint8_t> plain = Header(2);
    Put(plain, kRecordMouse0);  // flags
    plain.push_back(0);         // the name
    for (int frame = 0; frame < 2; ++frame)
        for (int w = 0; w < 21; ++w) Put(plain, w == 0 ? 7 : 0);  // x, y, buttons, wheel
    ASSERT_NO_FATAL_FAILURE(WriteCompressed("two.bin", plain));
    // Adds 32 MiB of zeros while the header still says two frames.
    plain.resize(plain.size() + (size_t(32) << 20), 0);
    ASSERT_NO_FATAL_FAILURE(WriteCompressed("bomb.bin", plain));
    // Zeros compress to under 64 KiB, so the size on disk gives no hint of the inflated size.
    EXPECT_LT(fs::file_size(root / "save" / "bomb.bin"), 64u << 10);

    log.clear();
    Call("debug_input_playback", Str("bomb.bin"));
    EXPECT_NE(log.find("Unable to decompress input playback bomb.bin\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Found input playback"), std::string::npos) << log;
    EXPECT_FALSE(g_InputRecorder.playing);

    // The same recording without the zeros plays, so the padding alone caused the refusal.
    log.clear();
    Call("debug_input_playback", Str("two.bin"));
    EXPECT_NE(log.find("Found input playback of 2 frames \n"), std::string::npos) << log;
    EXPECT_TRUE(g_InputRecorder.playing);
}

// The table is read at its first use and written back only when changed.
TEST_F(InputRecorderTest, HighscoresAreReadWhenFirstNeededAndSavedWhenChanged) {
    g_Highscores = HighscoreTable();
    HighscoreTable stored;
    // Used to fill all places with their defaults before the copy, so that the encoded table is
    // complete.
    Highscore_Clear();
    stored = g_Highscores;
    stored.places[0] = {"kept", 77};
    const std::vector<uint8_t> bytes = Highscore_Encode(stored);
    ASSERT_TRUE(File_WriteAll("hiscore.dat", bytes.data(), bytes.size()));
    // Clearing does not count as loading: the Highscore_Add that follows still reads the file, and
    // "kept" with 77 ranks above "new" with 50.
    Highscore_Clear();
    Highscore_Add("new", 50);
    EXPECT_EQ(g_Highscores.places[0].name, "kept") << "loaded before adding";
    EXPECT_EQ(g_Highscores.places[1].name, "new");
    Highscore_Save();
    // Drops the table in memory, so the entries checked next must come from the saved file.
    g_Highscores = HighscoreTable();
    Highscore_EnsureLoaded();
    EXPECT_EQ(g_Highscores.places[1].name, "new");
    EXPECT_EQ(g_Highscores.places[1].score, 50);
    // Unchanged: no write (the file's time and bytes stay).
    fs::remove(root / "save" / "hiscore.dat");
    Highscore_Save();
    EXPECT_FALSE(fs::exists(root / "save" / "hiscore.dat"));
}

}  // namespace
