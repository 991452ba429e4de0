// libFuzzer entries over the files and texts a game reads, each through the
// function the program calls (one per build definition):
//   ds_text_fuzz        the container text forms (first byte: which container)
//   secure_map_fuzz     a secure map file's bytes (ds_map_secure_load_buffer)
//   buffer_fuzz         typed reads, zlib and base64 of a buffer's bytes
//   number_fuzz         text to number
//   command_line_fuzz   the program's command line
//   highscore_fuzz      the high-score file
//   input_playback_fuzz an input recording (InputPlayback_Load) and -playback records
//   gamepad_mapping_fuzz the gamepad mapping database file
//   texture_blob_fuzz   an embedded texture page (DDS, raw pixels, every image kind)
//   zip_unzip_fuzz      a zip archive unpacked to a scratch folder
//   http_headers_fuzz   an HTTP response's header lines into the request's
//                       response-headers map (as a finished request fills it)
#include <cstring>
#include <filesystem>

#include "FuzzSupport.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsSecureMaps.h"
#include "platform/Thread.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"

#if defined(FILES_FUZZ_command_line)
#include "platform/CommandLine.h"
#elif defined(FILES_FUZZ_highscore)
#include "input/Highscore.h"
#elif defined(FILES_FUZZ_input_playback)
#include "input/InputFile.h"
#include "input/InputRecorder.h"
#elif defined(FILES_FUZZ_gamepad_mapping)
#include "input/gamepad/GamepadMapping.h"
#elif defined(FILES_FUZZ_texture_blob)
#include "assets/ImageDecode.h"
#include "assets/TextureImages.h"
#include "graphics/Texture.h"
#elif defined(FILES_FUZZ_zip_unzip)
#include "library/files/ZipArchive.h"
#elif defined(FILES_FUZZ_http_headers)
#include "library/ds/DsAsyncMaps.h"
#include "runtime/Async.h"
#endif

namespace {

// The save area and the program folder in the scratch folder.
void UseScratchAreas() {
    namespace fs = std::filesystem;
    const fs::path root = fuzz::ScratchDir();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "save");
    FileArea_SetProgramDirectory((root / "bin").string().c_str());
    FileArea_SetSaveDirectory(((root / "save").string() + "/").c_str());
}

std::string SavePath(const char* name) { return fuzz::ScratchDir() + "/save/" + name; }

// A buffer of the bytes, cursor at the start.
int32_t BufferOf(const uint8_t* data, size_t size, int32_t type = BUFFER_FIXED, int32_t alignment = 1) {
    const int32_t index = Buffer_Create(int32_t(size ? size : 1), type, alignment);
    CBuffer* b = Buffer_Get(index);
    if (!b) return -1;
    if (size) b->WriteBytes(BUFFER_U8, data, int32_t(size));
    b->Seek(BUFFER_SEEK_START, 0);
    return index;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ResetScripts();
    Thread_SetMainMarker();
    UseScratchAreas();
    Buffer_RegisterBuiltins();
    Ds_RegisterBuiltins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
#if defined(FILES_FUZZ_ds_text)
    if (size < 1) return 0;
    static const char* const kinds[][3] = {
        {"ds_list_create", "ds_list_read", "ds_list_destroy"},
        {"ds_map_create", "ds_map_read", "ds_map_destroy"},
        {"ds_grid_create", "ds_grid_read", "ds_grid_destroy"},
        {"ds_queue_create", "ds_queue_read", "ds_queue_destroy"},
        {"ds_stack_create", "ds_stack_read", "ds_stack_destroy"},
        {"ds_priority_create", "ds_priority_read", "ds_priority_destroy"},
    };
    const auto& k = kinds[data[0] % 6];
    // The second bit picks the older text form.
    const bool legacy = (data[0] / 6) & 1;
    fuzz::Val handle = data[0] % 6 == 2 ? fuzz::Call(k[0], {fuzz::Val(2.0), fuzz::Val(2.0)}) : fuzz::Call(k[0]);
    fuzz::Call(k[1], {handle, fuzz::Val(text.substr(1).c_str()), fuzz::Val(legacy ? 1.0 : 0.0)});
    fuzz::Call(k[2], {handle});
    Ds_DestroyAll();
#elif defined(FILES_FUZZ_secure_map)
    const int32_t index = BufferOf(data, size);
    fuzz::Val buffer;
    buffer.v = RValue_MakeRef(REFTAG_BUFFER, index);
    fuzz::Call("ds_map_secure_load_buffer", {buffer});
    Buffer_FreeSlot(index);
    Ds_DestroyAll();
#elif defined(FILES_FUZZ_buffer)
    // Header: buffer type, alignment, then eight read types; the rest is
    // the buffer's bytes.
    if (size < 10) return 0;
    const int32_t type = data[0] % 4;
    const int32_t alignment = 1 << (data[1] % 4);
    const int32_t index = BufferOf(data + 10, size - 10, type, alignment);
    fuzz::Val buffer;
    buffer.v = RValue_MakeRef(REFTAG_BUFFER, index);
    for (int round = 0; round < 64; ++round) {
        const fuzz::Val read = fuzz::Call("buffer_read", {buffer, fuzz::Val(double(1 + data[2 + round % 8] % 13))});
        if (read.Real() == BUFFER_READ_OUTSIDE) break;
    }
    fuzz::Call("buffer_seek", {buffer, fuzz::Val(0.0), fuzz::Val(0.0)});
    const fuzz::Val plain = fuzz::Call("buffer_decompress", {buffer});
    if (plain.Real() >= 0) fuzz::Call("buffer_delete", {plain});
    const fuzz::Val decoded = fuzz::Call("buffer_base64_decode", {fuzz::Val(text.substr(10).c_str())});
    if (decoded.Real() >= 0) fuzz::Call("buffer_delete", {decoded});
    fuzz::Call("buffer_base64_decode_ext", {buffer, fuzz::Val(text.substr(10).c_str()), fuzz::Val(double(data[2]))});
    fuzz::Call("buffer_delete", {buffer});
#elif defined(FILES_FUZZ_number)
    double real = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    bool flag = false;
    for (bool strict : {false, true}) {
        g_StrictNumberParsing = strict;
        String_ToReal(text.c_str(), &real);
        String_ToInt64(text.c_str(), &i64);
        String_ToInt32(text.c_str(), &i32);
        String_ToBool(text.c_str(), &flag);
    }
    g_StrictNumberParsing = false;
#elif defined(FILES_FUZZ_command_line)
    CommandLine_Reset();
    CommandLine_Parse(text.c_str());
    for (int32_t i = 0; i < CommandLine_ArgCount(); ++i) (void)std::strlen(CommandLine_Arg(i));
    CommandLine_BuildRelaunch();
    CommandLine_Reset();
#elif defined(FILES_FUZZ_highscore)
    fuzz::WriteFile(SavePath("hiscore.dat"), data, size);
    Highscore_Load();
    Highscore_Add("fuzz", 5);
#elif defined(FILES_FUZZ_input_playback)
    // The recorder's file (compressed, with its header) and the -playback
    // file of fixed records, both from the same bytes.
    fuzz::WriteFile(SavePath("fuzz.rec"), data, size);
    InputPlayback_Load("fuzz.rec");
    InputRecorder_Reset();
    for (size_t at = 0; at + kInputFileFrameSize <= size && at < 8 * size_t(kInputFileFrameSize);
         at += kInputFileFrameSize) {
        uint8_t frame[kInputFileFrameSize];
        std::memcpy(frame, data + at, kInputFileFrameSize);
        InputFile_DecodeFrame(frame);
    }
#elif defined(FILES_FUZZ_gamepad_mapping)
    fuzz::WriteFile(SavePath("mappings.txt"), data, size);
    GamepadMapping_LoadFile("mappings.txt");
    GamepadMapping_Find("030000005e0400008e02000014010000");
    GamepadMapping_ClearDatabase();
#elif defined(FILES_FUZZ_texture_blob)
    static bool sized = (ImageDecode_SetMaxDimension(4096), true);
    (void)sized;
    std::vector<uint8_t> copy(data, data + size);
    int32_t w = 0, h = 0;
    // A decoder may raise a script error (which a game may catch).
    try {
        Texture_Free(Texture_LoadFromMemory(copy.data(), int64_t(copy.size()), &w, &h, (size & 1) != 0));
    } catch (const fuzz::ScriptError&) {}
#elif defined(FILES_FUZZ_zip_unzip)
    namespace fs = std::filesystem;
    const std::string archive = fuzz::ScratchDir() + "/archive.zip";
    const fs::path destination = fs::path(fuzz::ScratchDir()) / "unzipped";
    fuzz::WriteFile(archive, data, size);
    Zip_Unzip(archive.c_str(), (destination.string() + "/").c_str());
    // Nothing may land outside the destination.
    for (const auto& e : fs::directory_iterator(fuzz::ScratchDir())) {
        const std::string name = e.path().filename().string();
        if (name != "archive.zip" && name != "unzipped" && name != "bin" && name != "save") __builtin_trap();
    }
    std::error_code ec;
    fs::remove_all(destination, ec);
#elif defined(FILES_FUZZ_http_headers)
    static bool hooked = (Ds_InstallAsyncMapHooks(), true);
    (void)hooked;
    {
        CAsyncRequest request;
        request.responseHeaders = g_AsyncMapHooks.create();
        request.SetResponseHeaders(text.c_str());
    }
    Ds_DestroyAll();
#endif
    return 0;
}
