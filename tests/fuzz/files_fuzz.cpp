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
//                       and the transport's Content-Length of them
//   flexpanel_fuzz      flexpanel_create_node of a JSON text, laid out
//   text_lines_fuzz     a text file read line by line, as strings and numbers
//                       (file_text_*; the first byte picks the reads)
//   game_change_fuzz    game_change's launch parameters and working folder
//                       (the texts cut at zero bytes)
//   wallpaper_fuzz      the wallpaper link's frames and the messages in them
//   texturegroup_fuzz   texturegroup_add's style JSON, a zero byte and the
//                       page image, the group loaded and deleted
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
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "library/files/ZipArchive.h"
#elif defined(FILES_FUZZ_http_headers)
#include "library/ds/DsAsyncMaps.h"
#include "network/host/HttpCurl.h"
#include "runtime/Async.h"
#elif defined(FILES_FUZZ_flexpanel)
#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#elif defined(FILES_FUZZ_text_lines)
#include "library/files/FileBuiltins.h"
#elif defined(FILES_FUZZ_game_change)
#include "platform/GameChange.h"
#elif defined(FILES_FUZZ_wallpaper)
#include "network/Wallpaper.h"
#elif defined(FILES_FUZZ_texturegroup)
#include "NullGraphics.h"
#include "assets/SpriteInstall.h"
#include "assets/TextureGroupBuiltins.h"
#include "assets/TextureLoad.h"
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

#if defined(FILES_FUZZ_zip_unzip)
// While an archive is unpacked, every call that makes, opens for writing,
// names, renames or removes a file checks that its path lies inside the
// destination, wherever else it may point: the whole tree the process can
// write is watched, not only the scratch folder. (These definitions take the
// place of the C library's; the real calls are found behind them.)
std::string g_unzipRoot;  // canonical destination, with a final '/'
bool g_watching = false;
thread_local bool t_checking = false;

// The path as it would be reached: relative names against the folder (or
// the working folder), the part that exists with its links followed.
std::string Resolved(int dirfd, const char* path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path ? path : "");
    if (p.is_relative()) {
        fs::path base;
        if (dirfd == AT_FDCWD) {
            base = fs::current_path(ec);
        } else {
            base = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
        }
        p = base / p;
    }
    p = p.lexically_normal();
    fs::path existing = p, rest;
    while (!existing.empty() && existing != existing.root_path() && !fs::exists(fs::symlink_status(existing, ec))) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    fs::path whole = fs::weakly_canonical(existing, ec);
    if (!rest.empty()) whole /= rest;
    return whole.lexically_normal().string();
}

void CheckWrite(int dirfd, const char* path) {
    if (!g_watching || t_checking || !path) return;
    t_checking = true;
    const std::string r = Resolved(dirfd, path) + "/";
    t_checking = false;
    if (r.compare(0, g_unzipRoot.size(), g_unzipRoot) != 0) {
        g_watching = false;  // the crash report writes its input file
        std::fprintf(stderr, "zip_unzip_fuzz: an entry reached %s, outside %s\n", r.c_str(), g_unzipRoot.c_str());
        __builtin_trap();
    }
}

template <typename F>
F Real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    void* f = dlsym(RTLD_NEXT, name);
    F out;
    std::memcpy(&out, &f, sizeof out);
    return out;
}

bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_TMPFILE)) != 0; }
bool Writes(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }
#endif

}  // namespace

#if defined(FILES_FUZZ_zip_unzip)
extern "C" {
int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = va_arg(ap, mode_t);
    va_end(ap);
    if (Writes(flags)) CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = va_arg(ap, mode_t);
    va_end(ap);
    if (Writes(flags)) CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = va_arg(ap, mode_t);
    va_end(ap);
    if (Writes(flags)) CheckWrite(dirfd, path);
    static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
    CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*, mode_t)>("creat");
    return real(path, mode);
}
FILE* fopen(const char* path, const char* mode) {
    if (Writes(mode)) CheckWrite(AT_FDCWD, path);
    static auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (Writes(mode)) CheckWrite(AT_FDCWD, path);
    static auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}
int mkdir(const char* path, mode_t mode) {
    // A folder that exists already is left as it is.
    struct stat st;
    if (!path || stat(path, &st) != 0) CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    CheckWrite(dirfd, path);
    static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(dirfd, path, mode);
}
int rename(const char* from, const char* to) {
    CheckWrite(AT_FDCWD, from);
    CheckWrite(AT_FDCWD, to);
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
    CheckWrite(fromfd, from);
    CheckWrite(tofd, to);
    static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromfd, from, tofd, to);
}
int link(const char* from, const char* to) {
    CheckWrite(AT_FDCWD, to);
    static auto real = Real<int (*)(const char*, const char*)>("link");
    return real(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    CheckWrite(tofd, to);
    static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(fromfd, from, tofd, to, flags);
}
int symlink(const char* target, const char* to) {
    CheckWrite(AT_FDCWD, to);
    static auto real = Real<int (*)(const char*, const char*)>("symlink");
    return real(target, to);
}
int unlink(const char* path) {
    CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*)>("unlink");
    return real(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    CheckWrite(dirfd, path);
    static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
    return real(dirfd, path, flags);
}
int rmdir(const char* path) {
    CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*)>("rmdir");
    return real(path);
}
int truncate(const char* path, off_t length) {
    CheckWrite(AT_FDCWD, path);
    static auto real = Real<int (*)(const char*, off_t)>("truncate");
    return real(path, length);
}
}
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ResetScripts();
    Thread_SetMainMarker();
    UseScratchAreas();
    Buffer_RegisterBuiltins();
    Ds_RegisterBuiltins();
#if defined(FILES_FUZZ_flexpanel)
    Flexpanel_RegisterBuiltins();
#elif defined(FILES_FUZZ_text_lines)
    File_RegisterBuiltins();
#elif defined(FILES_FUZZ_wallpaper)
    Wallpaper_RegisterBuiltins();
    Wallpaper_RegisterVariables();
#elif defined(FILES_FUZZ_texturegroup)
    fuzz::StartNullGraphics();
    Sprites_RegisterBuiltins();
    if (!Function_IsRegistered("texturegroup_load")) TextureGroups_RegisterBuiltins();
    TextureLoadManager_Get().m_async = false;
#endif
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
    fuzz::WriteFile(archive, data, size);
    // The destination as zip_unzip takes it: a folder of the save area.
    std::string destination;
    File_MapToSaveArea(&destination, "unzipped/");
    std::error_code ec;
    fs::create_directories(destination, ec);
    g_unzipRoot = fs::canonical(destination, ec).string() + "/";
    // Nothing may be written outside the destination (the calls above check
    // every write while this runs).
    g_watching = true;
    Zip_Unzip(archive.c_str(), destination.c_str());
    g_watching = false;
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
    // The transport's own read of the same lines: a length, or none.
    if (HttpCurl_ContentLength(text) < -1) __builtin_trap();
#elif defined(FILES_FUZZ_flexpanel)
    const fuzz::Val node = fuzz::Call("flexpanel_create_node", {fuzz::Val(text)});
    if (RValue_GetKind(&node.v) == VALUE_REF) {
        fuzz::Call("flexpanel_calculate_layout", {node, 320.0, 240.0, double(size & 3)});
        fuzz::Call("flexpanel_node_get_struct", {node});
        fuzz::Call("flexpanel_delete_node", {node, 1.0});
    }
    // The node and every child its text made have gone.
    for (int32_t i = 0; i < Flexpanel_NodeCount(); ++i)
        if (Flexpanel_NodeAt(i)) __builtin_trap();
#elif defined(FILES_FUZZ_text_lines)
    if (size < 1) return 0;
    // The file, or the same text opened from a string (odd first byte).
    fuzz::WriteFile(SavePath("lines.txt"), data + 1, size - 1);
    const fuzz::Val file = (data[0] & 1) ? fuzz::Call("file_text_open_from_string", {fuzz::Val(text.substr(1))})
                                         : fuzz::Call("file_text_open_read", {fuzz::Val(std::string("lines.txt"))});
    if (file.Real() >= 0) {
        static const char* const reads[] = {"file_text_read_string", "file_text_readln", "file_text_read_real",
                                            "file_text_eoln"};
        uint8_t pick = data[0];
        for (int i = 0; i < 4096; ++i) {
            const fuzz::Val eof = fuzz::Call("file_text_eof", {file});
            if (RValue_GetKind(&eof.v) != VALUE_BOOL && RValue_GetKind(&eof.v) != VALUE_REAL) break;
            if (eof.v.real != 0) break;
            fuzz::Call(reads[(pick >> 1) & 3], {file});
            pick = uint8_t(pick * 5 + 1);
        }
        fuzz::Call("file_text_close", {file});
    }
#elif defined(FILES_FUZZ_game_change)
    const size_t z1 = text.find('\0');
    const std::string parameters = text.substr(0, z1);
    const std::string rest = z1 == std::string::npos ? "" : text.substr(z1 + 1);
    const size_t z2 = rest.find('\0');
    const std::string base = "/games/one/" + rest.substr(0, z2);
    const std::string requested = z2 == std::string::npos ? "" : rest.substr(z2 + 1);
    const std::vector<std::string> arguments = GameChange_SplitParameters(parameters);
    GameChange_QuoteArguments(arguments);
    // The next game's folder never lies outside the roots.
    const std::string folder = GameChange_WorkingDirectory(base, requested, {"/games/"});
    if (!folder.empty() && folder != "/games" && folder.compare(0, 7, "/games/") != 0) __builtin_trap();
#elif defined(FILES_FUZZ_wallpaper)
    // The bytes as they arrive, in pieces of the size the first byte gives.
    Wallpaper_ResetState();
    if (size < 1) return 0;
    const size_t piece = size_t(data[0]) + 1;
    std::vector<uint8_t> received;
    for (size_t at = 1; at < size; at += piece) {
        received.insert(received.end(), data + at, data + std::min(size, at + piece));
        const bool followed = Wallpaper_CutFrames(
            received,
            [](const char* message, int32_t length) {
                try {
                    Wallpaper_Dispatch(message, length);
                } catch (const fuzz::ScriptError&) {}
            },
            [] { return true; });
        if (!followed) break;
    }
    Wallpaper_ResetState();
    FrameArena_EndFrame();
#elif defined(FILES_FUZZ_texturegroup)
    const size_t zero = text.find('\0');
    const std::string style = text.substr(0, zero);
    if (zero != std::string::npos) fuzz::WriteFile(SavePath("page.png"), data + zero + 1, size - zero - 1);
    else std::remove(SavePath("page.png").c_str());
    fuzz::Call("texturegroup_add",
               {fuzz::Val(std::string("fuzzgroup")), fuzz::Val(std::string("page.png")), fuzz::Val(style)});
    fuzz::Call("texturegroup_load", {fuzz::Val(std::string("fuzzgroup")), 0.0});
    fuzz::Call("texturegroup_get_sprites", {fuzz::Val(std::string("fuzzgroup"))});
    fuzz::Call("texturegroup_delete", {fuzz::Val(std::string("fuzzgroup"))});
    TextureLoadManager_Get().Reset();
    TextureLoadManager_Get().m_async = false;
    NullDevice_Get().ClearRecords();
#endif
    return 0;
}
