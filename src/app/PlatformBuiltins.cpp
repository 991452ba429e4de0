/*
 * Gives scripts the facts of the system they run on (adapter, language, region, network, DPI,
 * clipboard, window handles), opens URLs, and answers the cloud, store and console functions
 * without contacting a service. Most builtins read their arguments, ask a platform function and
 * write one value into the result. Platform_RegisterGroup is the widest entry: it registers the
 * main list, the Windows 8 and UWP stubs, the clipboard and handle functions, and the dialogs.
 * Variable_RegisterOsBuiltins adds the os_ and browser_ variables separately.
 */
#include "app/PlatformBuiltins.h"

#include "app/Dialogs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/StubBuiltins.h"
#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GuiBuiltins.h"
#include "graphics/VertexBuffers.h"
#include "input/InputBuiltins.h"
#include "io/FileArea.h"
#include "library/HashBuiltins.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "platform/MachineId.h"
#include "platform/OsFacts.h"
#include "platform/Timing.h"
#include "platform/Window.h"
#include "runtime/Async.h"
#include "runtime/Frame.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Variables.h"

namespace {

// One row of a stub table: the script name, the function that answers it and its argument count.
// AddAll registers whole tables of these.
struct StubName {
    const char* name;
    BuiltinFunction function;
    int32_t argumentCount;
};

#include "app/PlatformStubNames.inc"

// Takes the table by reference to an array, so its length N is deduced and no count has to be kept
// beside the table.
template <size_t N>
void AddAll(const StubName (&names)[N]) {
    for (const StubName& n : names) Function_Add(n.name, n.function, n.argumentCount);
}

void SetReal(RValue& result, double d) { result = RValue_MakeReal(d); }
void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

bool IsString(const RValue& v) { return RValue_GetKind(&v) == VALUE_STRING; }

// ---- OS and device facts ----------------------------------------------------------------

void SetPointer(RValue& result, void* p) {
    // Fills the value's fields by hand, as a bare pointer with no flags. The value does not own
    // what it points to.
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The adapter the graphics device runs on, empty without a device.
GpuAdapterInfo AdapterInfo() {
    GpuAdapterInfo info;
    if (g_GpuDevice) g_GpuDevice->AdapterInfo(&info);
    return info;
}

void F_OsGetInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const GpuAdapterInfo a = AdapterInfo();
    // Eight entries, each a key, a number and a text. Only the description is a text; the others
    // pass a null text so that the number counts. The ids and memory sizes are stored as reals.
    const int32_t map = DsMap_CreateFromArgs(
        8, "video_adapter_description", 0.0, a.description.c_str(), "video_adapter_vendorid",
        static_cast<double>(a.vendorId), nullptr, "video_adapter_deviceid", static_cast<double>(a.deviceId), nullptr,
        "video_adapter_subsysid", static_cast<double>(a.subSysId), nullptr, "video_adapter_revision",
        static_cast<double>(a.revision), nullptr, "video_adapter_dedicatedvideomemory",
        static_cast<double>(a.dedicatedVideoMemory), nullptr, "video_adapter_dedicatedsystemmemory",
        static_cast<double>(a.dedicatedSystemMemory), nullptr, "video_adapter_sharedsystemmemory",
        static_cast<double>(a.sharedSystemMemory), nullptr);
    if (map >= 0) {
        {
            // The lock covers the lookup by id and the use of the map pointer. The block ends
            // before the later additions, which name the map by its id instead of holding the
            // pointer.
            DsLockGuard lock;
            if (DsMap* m = DsMap_Get(map)) {
                const std::pair<const char*, void*> pointers[] = {{"video_d3d11_device", a.device},
                                                                  {"video_d3d11_context", a.context},
                                                                  {"video_d3d11_swapchain", a.swapChain}};
                for (const auto& [key, pointer] : pointers) {
                    // Both values are made fresh for each pointer. The key holds a string and is
                    // freed after the addition; the value is a bare pointer with nothing to free.
                    RValue k{}, v{};
                    RValue_SetString(&k, key);
                    SetPointer(v, pointer);
                    m->Add(&k, &v);
                    RValue_Free(&k);
                }
            }
        }
        const std::string udid = Platform_GetMachineGuid();
        // "NOT YET SUPPORTED" is the text for a machine without an id, and the map then has no
        // "udid" entry at all. A real id is cut to 2047 characters.
        if (udid != "NOT YET SUPPORTED") DsMap_AddStringUnchecked(map, "udid", udid.substr(0, 2047).c_str());
        DsMap_AddRealUnchecked(map, "is64bit", 1.0);
    }
    result = RValue_MakeRef(REFTAG_DS_MAP, map);
}

void F_OsGetConfig(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // A game without a configuration name reports "Default", so scripts do not see an empty text.
    SetText(result, g_GameHeader.configName.empty() ? "Default" : g_GameHeader.configName);
}
void F_OsGetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*) { SetText(result, Platform_GetLanguage()); }
void F_OsGetRegion(RValue& result, CInstance*, CInstance*, int, RValue*) { SetText(result, Platform_GetRegion()); }

void F_OsIsNetworkConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing argument counts as 1. Values from 0 to 3 are accepted and all give the same
    // answer; -1 or 4 raises an error. The result is set to false beforehand, so it holds a value
    // on that path too.
    const int32_t attempt = argc > 0 ? ZBGetInt32(args, 0) : 1;
    result = RValue_MakeBool(false);
    if (attempt < 0 || attempt > 3) {
        Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        return;
    }
    result = RValue_MakeBool(Platform_IsNetworkConnected());
}

// 1 in the frame that took a pause event (the window was deactivated).
void F_OsIsPaused(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_FrameState.pausedThisFrame ? 1.0 : 0.0);
}
void F_WindowHasFocus(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, Platform_WindowHasFocus() ? 1.0 : 0.0);
}
void F_GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, static_cast<double>(Timing_GetTime()));
}
// The argument is read, but no power setting is changed and the result is not written.
void F_OsPowersaveEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { ZBGetBool(args, 0); }
void F_OsLockOrientation(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ZBGetInt32(args, 0);
    SetReal(result, 0.0);
}
// Reads the second argument before the first, uses neither and returns 0.
void F_OsSetOrientationLock(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ZBGetBool(args, 1);
    ZBGetBool(args, 0);
    SetReal(result, 0.0);
}

// ---- dots per inch ------------------------------------------------------------------------

void F_DisplayGetDpiX(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, Platform_GetDpiX()); }
void F_DisplayGetDpiY(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, Platform_GetDpiY()); }

// ---- URLs ---------------------------------------------------------------------------------

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// The path of a file in the save area, else in the bundle; "" when neither holds it.
std::string MappedFile(const std::string& name) {
    // A file counts only if the name maps, the path is not empty and it is a regular file, so a
    // directory is not accepted. The save area comes first, which lets a saved file stand in for a
    // bundled one of the same name. The path is cleared in between so that nothing of the first
    // try is left.
    std::string path;
    if (File_MapToSaveArea(&path, name.c_str()) >= 0 && !path.empty() && File_IsRegularFile(path.c_str())) return path;
    path.clear();
    if (File_MapToBundleArea(&path, name.c_str()) >= 0 && !path.empty() && File_IsRegularFile(path.c_str()))
        return path;
    return "";
}

// Opens either a web-style URL or a file of the game. The result starts as 0, and every early
// return after an error leaves it so; otherwise it is what Platform_OpenUrl returns.
void UrlOpen(RValue& result, int argc, RValue* args) {
    SetReal(result, 0.0);
    if (argc != 1) {
        Error_Raise("Illegal argument count");
        return;
    }
    if (!IsString(args[0])) {
        Error_Raise("Illegal argument type");
        return;
    }
    const std::string text = RValue_GetStringText(&args[0]);
    const size_t colon = text.find(':');
    std::string url = text;
    if (colon == std::string::npos || colon == 1) {
        const std::string path = MappedFile(text);
        if (path.empty()) {
            Error_Raise(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                "included file.");
            return;
        }
        // The file: address is built here from a path that MappedFile has found, after which the
        // function returns and does not meet the refusal of file: below.
        SetReal(result, Platform_OpenUrl(Url_PrepareForCommandLine("file:/" + path)));
        return;
    }
    // Scripts may not name these two schemes themselves, in upper or lower case. A file has to be
    // given by its name, so that it is looked up in the save area and the bundle.
    if (StartsWithNoCase(text, "file:/") || StartsWithNoCase(text, "javascript:")) {
        Error_Raise("Requested URI protocol is not supported.");
        return;
    }
    SetReal(result, Platform_OpenUrl(Url_PrepareForCommandLine(url)));
}

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { UrlOpen(result, argc, args); }
void F_UrlOpenExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Passes on a count of 1 so that the extra arguments of url_open_ext and url_open_full are
    // ignored. A count of 0 stays 0 and raises the argument count error.
    UrlOpen(result, argc > 0 ? 1 : argc, args);
}
void F_UrlGetDomain(RValue& result, CInstance*, CInstance*, int, RValue*) { SetText(result, "localhost"); }

// ---- cloud, store, release mode ----------------------------------------------------------------

bool CloudArgs(RValue& result, int argc, const RValue* args) {
    // Sets the result to 0 for the save functions before any test, so a caller that stops on false
    // needs to write nothing more.
    SetReal(result, 0.0);
    if (argc != 2) {
        Error_Raise("Illegal argument count");
        return false;
    }
    if (!IsString(args[0]) && !IsString(args[1])) {
        Error_Raise("Illegal argument type");
        return false;
    }
    return true;
}

// Reads the async request counter without advancing it. The number looks like a request id to
// scripts, but no request is made here, and two calls in a row can return the same one.
double AsyncCounter() { return static_cast<double>(g_AsyncRequestCounter.load()); }

void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CloudArgs(result, argc, args)) return;
    const std::string name = ZBGetString(args, 0);
    // When the file is missing or cannot be opened, the failure goes to the debug output and the
    // result stays 0; no script error is raised.
    const std::string path = MappedFile(name);
    if (path.empty()) {
        Debug_Printf("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    // The file is read whole as an upload would send it; nothing is sent.
    std::FILE* file = File_OpenUtf8(path.c_str(), "rb");
    if (!file) {
        Debug_Printf("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    std::vector<char> data;
    // Seeking to the end and asking for the position gives the size. An empty file, or one that
    // cannot be sought, leaves the buffer empty, and the function still carries on to return a
    // number.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            data.resize(static_cast<size_t>(size) + 1);
            // One byte more than the file is kept, and resize has zeroed it. A file of 5 bytes
            // makes a buffer of 6; if only 3 are read it shrinks to 4, and the last byte is still
            // zero.
            data.resize(std::fread(data.data(), 1, static_cast<size_t>(size), file) + 1);
        }
    }
    std::fclose(file);
    // Set only after the file has been opened, so 0 tells a script that there was nothing to save.
    SetReal(result, AsyncCounter());
    ZBGetString(args, 1);
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!CloudArgs(result, argc, args)) return;
    SetReal(result, AsyncCounter());
    ZBGetString(args, 1);
    ZBGetString(args, 0);
}

void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, AsyncCounter()); }

// Reads its arguments from last to first, does nothing with them and leaves the result alone.
void F_ShopLeaveRating(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    for (int i = argc - 1; i >= 0; --i) ZBGetString(args, i);
}

void F_LklReleaseMode(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The sense turns round here: 1 gives checks = false and switches release mode on, 0 gives
    // checks = true and switches it off. The border is 0.5, which itself counts as on.
    const bool checks = ZBGetReal(args, 0) < 0.5;
    // The unchecked grid routines keep a silent bounds check.
    DsGrid_SetReleaseMode(!checks);
    // The fast vertex writers never write outside their buffer.
    VertexBuffer_SetReleaseMode(!checks);
}

// ---- clipboard and handles ---------------------------------------------------------------------

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}
void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) { SetText(result, Clipboard_GetText()); }
void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int, RValue* args) { Clipboard_SetText(ZBGetString(args, 0)); }

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetPointer(result, PlatformWindow_Handle());
}
void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) { SetPointer(result, AdapterInfo().device); }

// ---- variables ----------------------------------------------------------------------------------

bool GetOsType(CInstance*, int32_t, RValue* out) { return *out = RValue_MakeReal(0.0), true; }
bool GetMinusOne(CInstance*, int32_t, RValue* out) { return *out = RValue_MakeReal(-1.0), true; }
bool GetOsVersion(CInstance*, int32_t, RValue* out) { return *out = RValue_MakeReal(Platform_GetOsVersion()), true; }
bool GetBrowserWidth(CInstance*, int32_t, RValue* out) {
    // Before the device has a window size, the width is 640 and, in the getter below, the height
    // is 480, so scripts that divide by them do not meet zero.
    return *out = RValue_MakeReal(g_Device.windowWidth ? g_Device.windowWidth : 640), true;
}
bool GetBrowserHeight(CInstance*, int32_t, RValue* out) {
    return *out = RValue_MakeReal(g_Device.windowHeight ? g_Device.windowHeight : 480), true;
}

}  // namespace

// Registers everything this code offers to functions; the variables are left to
// Variable_RegisterOsBuiltins.
void Platform_RegisterGroup() {
    Platform_RegisterBuiltins();
    Windows8_RegisterStubs();
    // The clipboard and the native handles.
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1);
    Function_Add("window_handle", F_WindowHandle, 0);
    Function_Add("window_device", F_WindowDevice, 0);
    // The dialogs and file dialogs (their own registration, for the
    // interaction group to call).
    Dialog_RegisterBuiltins();
}

// Mixes single functions, stub tables and registration calls into the input, GUI and hash code. A
// name belongs either in a table or in a line here, so look in both before adding one.
void Platform_RegisterBuiltins() {
    AddAll(kIap);
    Input_RegisterVirtualKeyBuiltins();
    AddAll(kPushAndAchievements);
    Function_Add("cloud_file_save", F_CloudFileSave, 2);
    Function_Add("cloud_string_save", F_CloudStringSave, 2);
    Function_Add("cloud_synchronise", F_CloudSynchronise, 0);
    Function_Add("url_open", F_UrlOpen, 1);
    // The ext and full forms differ only in their argument count; both end in UrlOpen with the
    // first argument alone.
    Function_Add("url_open_ext", F_UrlOpenExt, 2);
    Function_Add("url_open_full", F_UrlOpenExt, 3);
    Function_Add("url_get_domain", F_UrlGetDomain, 1);
    AddAll(kClickables);
    Function_Add("shop_leave_rating", F_ShopLeaveRating, 4);
    Function_Add("get_timer", F_GetTimer, 0);
    Function_Add("os_get_config", F_OsGetConfig, 0);
    Function_Add("os_get_info", F_OsGetInfo, 0);
    Function_Add("os_get_language", F_OsGetLanguage, 0);
    Function_Add("os_get_region", F_OsGetRegion, 0);
    // The permission, keypad and tilt functions and code_is_compiled share one stub, since their
    // names need only exist for scripts that call them.
    Function_Add("os_request_permission", F_StubZero, 1);
    Function_Add("os_check_permission", F_StubZero, 1);
    Function_Add("code_is_compiled", F_StubZero, 0);
    Function_Add("display_get_dpi_x", F_DisplayGetDpiX, 0);
    Function_Add("display_get_dpi_y", F_DisplayGetDpiY, 0);
    Gui_RegisterSizeBuiltins();
    AddAll(kLoginStatus);
    Function_Add("Zubo_IsKeypadOpen", F_StubZero, 0);
    Input_RegisterDeviceMouseBuiltins();
    Gui_RegisterDeviceMouseBuiltins();
    Function_Add("device_get_tilt_x", F_StubZero, 0);
    Function_Add("device_get_tilt_y", F_StubZero, 0);
    Function_Add("device_get_tilt_z", F_StubZero, 0);
    Function_Add("device_is_keypad_open", F_StubZero, 0);
    Function_Add("os_is_paused", F_OsIsPaused, 0);
    Function_Add("window_has_focus", F_WindowHasFocus, 0);
    Library_RegisterHashBuiltins();
    Function_Add("os_is_network_connected", F_OsIsNetworkConnected, 0);
    Function_Add("os_powersave_enable", F_OsPowersaveEnable, 1);
    Function_Add("os_lock_orientation", F_OsLockOrientation, 1);
    Function_Add("os_set_orientation_lock", F_OsSetOrientationLock, 2);
    AddAll(kAnalyticsAndTiles);
    Function_Add("lkl_release_mode", F_LklReleaseMode, 1);
    Gui_RegisterApplicationSurfaceBuiltins();
    AddAll(kExtensionStubs);
    AddAll(kConsoles1);
    AddAll(kStoreStubs);
    Input_RegisterDebugInputBuiltins();
    AddAll(kConsoles2);
    // video_* come with video playback.
    AddAll(kConsoles3);
}

// Kept apart from the main list, so these two tables can be registered on their own.
void Windows8_RegisterStubs() {
    AddAll(kWindows8);
    AddAll(kUwp);
}

void Variable_RegisterOsBuiltins() {
    // Makes a second call harmless. os_type stands for the whole set, so the variables have to be
    // added together, and its own line cannot be dropped without changing this test.
    if (Variable_BuiltIn_Find("os_type") >= 0) return;
    Variable_BuiltIn_Add("os_type", GetOsType, nullptr);
    // Device and browser share a getter that reports -1.
    Variable_BuiltIn_Add("os_device", GetMinusOne, nullptr);
    Variable_BuiltIn_Add("os_version", GetOsVersion, nullptr);
    Variable_BuiltIn_Add("os_browser", GetMinusOne, nullptr);
    Variable_BuiltIn_Add("browser_width", GetBrowserWidth, nullptr);
    Variable_BuiltIn_Add("browser_height", GetBrowserHeight, nullptr);
}
