/*
 * Turns a DLL name into a loaded module and finds exports in it. ResolvePath maps the name to a
 * path in the save area or the game's folder, and FindOrLoad reuses a module registered for that
 * path before it loads one. Open wraps this with the wallpaper refusal, the alternative names and
 * the failure line, for which DescribeLoadFailure reads the file's headers. FindSymbol takes the
 * handle these return, while Close starts again from the name.
 */
#include "extension/ExtensionDll.h"

#include "core/DebugOutput.h"
#include "extension/NativeCalls.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "io/FileHost.h"
#include "io/Path.h"
#include "platform/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace {

// The alternative file names: the name cut at its last '.' between these.
struct AlternativeName {
    const char* prefix;
    const char* suffix;
};
// Tried in this order until one loads: "foo.dll" gives "libfoo.dll", then "foo_x64.dll", then
// "libfoo_x64.dll". The old ending is dropped, so each suffix brings its own ".dll".
constexpr AlternativeName kAlternativeNames[] = {{"lib", ".dll"},      {"", "_x64.dll"},    {"lib", "_x64.dll"},
                                                 {"", "_arm.dll"},     {"lib", "_arm.dll"}, {"", "_arm64.dll"},
                                                 {"lib", "_arm64.dll"}};

// Path or name of the last reported failure. It changes together with g_explanation, because Open
// reuses that text whenever the path matches.
std::string g_explainedPath;
std::string g_explanation;

bool Inside(const std::string& path, const std::string& dir) {
    return !dir.empty() && Path_InDirectory(path, dir, kHostPathStyle);
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

struct MachineName {
    uint16_t code;
    const char* name;
};

constexpr MachineName kMachines[] = {
    {0x0001, "TARGET_HOST"}, {0x014C, "x86/I386"},  {0x0162, "R3000"},     {0x0166, "R4000"},   {0x0168, "R10000"},
    {0x0169, "WCEMIPSV2"},   {0x0184, "ALPHA"},     {0x01A2, "SH3"},       {0x01A3, "SH3DSP"},  {0x01A4, "SH3E"},
    {0x01A6, "SH4"},         {0x01A8, "SH5"},       {0x01C0, "ARM"},       {0x01C2, "THUMB"},   {0x01C4, "ARMNT"},
    {0x01D3, "AM33"},        {0x01F0, "POWERPC"},   {0x01F1, "POWERPCFP"}, {0x0200, "IA64"},    {0x0266, "MIPS16"},
    {0x0284, "ALPHA64"},     {0x0366, "MIPSFPU"},   {0x0466, "MIPSFPU16"}, {0x0520, "TRICORE"}, {0x0CEF, "CEF"},
    {0x0EBC, "EBC"},         {0x8664, "x64/AMD64"}, {0x9041, "M32R"},      {0xAA64, "ARM64"},   {0xC0EE, "CEE"},
};

}  // namespace

const char* Pe_MachineName(uint16_t code) {
    for (const MachineName& m : kMachines)
        if (m.code == code) return m.name;
    return "Unknown";
}

void ExtensionDll_ResetCache() {
    g_explainedPath.clear();
    g_explanation.clear();
}

namespace ExtensionDll {

// The save area is asked first, so a downloaded DLL takes precedence over one of the same name in
// the game's folder. An empty string is the sign of failure.
std::string ResolvePath(const char* name) {
    if (!name || !*name) return std::string();
    std::string path;
    // A DLL the game keeps in its save area (one it downloaded), reached
    // through no link that could lead out of it.
    if (File_MapToSaveArea(&path, name) == 0 && Inside(path, FileArea_SaveDirectory()) &&
        File_IsRegularFile(path.c_str()) && File_PathFreeOfLinks(path))
        return path;
    // One that came with the game, in its folder.
    File_MapToBundleArea(&path, name);
    if (Inside(path, FileArea_ProgramDirectory()) && File_IsRegularFile(path.c_str())) return path;
    // Never a bare name for the system's search, the current directory or a
    // path the mappings would let out of the two folders.
    return std::string();
}

NativeLibraryHandle FindOrLoad(const char* name, std::string* out) {
    const std::string path = ResolvePath(name);
    if (out) *out = path;
    if (NativeLibraryHandle known = NativeCalls_ModuleOfPath(path.c_str())) return known;
    if (path.empty()) return nullptr;
    return NativeLibrary_Open(path.c_str());
}

NativeLibraryHandle Open(const char* name, std::string* path) {
    if (g_CommandLine.wallpaper) {
        g_OutputChannel.Printf("Loading of extension DLL \"%s\" is not allowed in desktop wallpaper mode\n",
                               name ? name : "");
        return nullptr;
    }
    std::string resolved;
    if (NativeLibraryHandle module = FindOrLoad(name, &resolved)) {
        if (path) *path = resolved;
        return module;
    }
    if (path) *path = resolved;
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (dot) {
        const std::string base(name, static_cast<size_t>(dot - name));
        for (const AlternativeName& a : kAlternativeNames) {
            const std::string alternative = a.prefix + base + a.suffix;
            if (NativeLibraryHandle module = FindOrLoad(alternative.c_str(), nullptr)) return module;
        }
    }
    std::string systemText;
    // With an empty path the name as given never reached the system loader, so no system error is
    // asked for: the line shows code 0 and the text below.
    const int32_t code = resolved.empty() ? 0 : NativeLibrary_LastError(&systemText);
    if (resolved.empty()) systemText = "No such file in the game's folder or its save area";
    const std::string shown = resolved.empty() ? std::string(name ? name : "") : resolved;
    // Repeated failures of one path reuse the stored text, so the file isn't opened and inspected
    // each time. The line itself is still printed.
    if (shown != g_explainedPath) {
        g_explainedPath = shown;
        g_explanation = resolved.empty() ? std::string() : DescribeLoadFailure(resolved);
    }
    g_OutputChannel.Printf("LoadLibraryW(\"%s\") failed with error code %d (\"%s\")%s%s\n", shown.c_str(), code,
                           systemText.c_str(), g_explanation.empty() ? "" : ". ", g_explanation.c_str());
    return nullptr;
}

void* FindSymbol(NativeLibraryHandle module, const char* name, int32_t* form, int32_t argumentCount,
                 const int32_t* stringFlags) {
    if (!module || !name) return nullptr;
    if (void* f = NativeLibrary_Symbol(module, name)) {
        *form = 0;
        return f;
    }
    int32_t bytes = 0;
    // The stdcall suffix is the byte size of the arguments: 4 for one flagged as a string, 8
    // otherwise. Real, string, real gives 8 + 4 + 8, hence "_name@20". Only the first 16 flags are
    // read; later arguments count 8.
    for (int32_t i = 0; i < argumentCount && i < 16; ++i) bytes += stringFlags && stringFlags[i] ? 4 : 8;
    for (int32_t i = 16; i < argumentCount; ++i) bytes += 8;
    char decorated[512];
    std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
    if (void* f = NativeLibrary_Symbol(module, decorated)) {
        *form = 1;
        return f;
    }
    // The C++ decorated name, in the scheme of the 64-bit Microsoft compiler, of a void function
    // taking (RValue&, CInstance*, CInstance*, int, RValue*), as the F_ builtins do.
    std::snprintf(decorated, sizeof decorated, "?%s@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z", name);
    if (void* f = NativeLibrary_Symbol(module, decorated)) {
        *form = 2;
        return f;
    }
    return nullptr;
}

// Resolves the name afresh and so acts on the file it maps to now. The alternative names aren't
// tried, and a name that maps to no file does nothing.
void Close(const char* name) {
    const std::string path = ResolvePath(name);
    if (path.empty()) return;
    NativeCalls_ForgetModule(path.c_str());
}

std::string DescribeLoadFailure(const std::string& path) {
    // Asked first because a directory would fail the regular-file test too and be reported as
    // missing.
    if (Directory_Exists(path.c_str())) return "Path points to a directory, not a file.";
    if (!File_IsRegularFile(path.c_str())) return "File doesn't exist.";
    std::FILE* f = File_OpenUtf8(path.c_str(), "rb");
    if (!f) return "Couldn't open the file for inspection.";
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    auto read16 = [&](uint64_t at, uint16_t* v) {
        uint8_t b[2];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(b, 1, 2, f) != 2) return false;
        *v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    };
    auto read32 = [&](uint64_t at, uint32_t* v) {
        uint8_t b[4];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) return false;
        *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    };
    std::string text;
    uint16_t magic = 0, next = 0, machine = 0;
    // The offset is widened to 64 bits before 18 is added, so a huge value can't wrap round to a
    // small one. In a 100-byte file offset 81 passes (99) and 82 is refused (100).
    uint32_t offset = 0, signature = 0;
    // Each test relies on those before it: more than 64 bytes means the offset field at 60 to 63
    // exists, and the machine code is read only after the signature matched.
    if (size == 0) text = "The file is empty.";
    else if (size <= 64) text = "The file is too small to be a valid DLL.";
    else if (!read16(0, &magic)) text = "Couldn't check the PE signature for the file.";
    else if (magic != 0x5A4D) {
        text = "The file is not a valid DLL (expected a 0x5a4d signature, got 0x" + Hex(magic, 4) + ").";
        // Together with `magic` this makes a four-byte signature, low byte first: the ELF bytes 7F
        // 45 4C 46 read as 0x457F and 0x464C.
        read16(2, &next);
        if (magic == 0x457F && next == 0x464C) text += " Looks like a Mac/Linux binary (ELF).";
        else if (((magic == 0xFACE || magic == 0xFACF) && next == 0xFEED) || (magic == 0xFECA && next == 0xBEBA))
            text += " Looks like a Mac binary (DyLib).";
    } else if (!read32(60, &offset)) text = "Couldn't read the PE offset from the file.";
    else if (uint64_t{offset} + 18 >= size || !read32(offset, &signature))
        text = "The file is not a valid DLL (file size of " + std::to_string(size) +
               "B is too small to fit a PE header at reported offset " + std::to_string(offset) + ").";
    else if (signature != 0x00004550)
        text = "The file is not a valid DLL (expected PE header at offset " + std::to_string(offset) +
               " to start with 0x00004550, got 0x" + Hex(signature, 8) + ").";
    else if (!read16(uint64_t{offset} + 4, &machine)) text = "Couldn't check the PE signature for the file.";
    else if (machine != PE_MACHINE_AMD64) {
        // These codes get the firm wording. A 32-bit DLL with 0x014C is reported as type 332
        // (x86/I386).
        const bool known = machine == 0x014C || machine == 0x0200 || machine == 0x8664 || machine == 0xAA64;
        text = std::string(known ? "Machine type" : "Possible machine type") + " mismatch - DLL is type " +
               std::to_string(machine) + " (" + Pe_MachineName(machine) + "), game is type 34404 (x64/AMD64).";
    }
    std::fclose(f);
    return text;
}

}  // namespace ExtensionDll
