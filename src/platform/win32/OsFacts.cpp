// Windows answers: kernel32's file version, the user's locale, WinINet's
// connection state, the clipboard as UTF-16 text, and the default browser's
// command line from the registry.
#include "platform/OsFacts.h"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <wininet.h>

#include <cstring>
#include <vector>

#include "platform/PlatformEngineHooks.h"
#include "platform/Window.h"
#include "platform/win32/WideText.h"

namespace {

// Written by Platform_OpenUrl before the launch, so it holds the command line even when the launch
// then fails.
std::string g_lastCommand;

void Diagnostic(const char* text) { g_PlatformEngineHooks.print(PlatformChannel::Diagnostic, text); }

// The call may write at most 10 units, terminator included, into the zeroed buffer. Failure gives
// an empty string.
std::string LocaleInfo(LCTYPE type) {
    wchar_t buffer[16] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 10) <= 0) return "";
    return WideText_ToUtf8(buffer).substr(0, 15);
}

HWND MainWindow() { return static_cast<HWND>(PlatformWindow_Handle()); }

// The command key of the default browser, or null.
HKEY OpenBrowserCommandKey() {
    // Tried in order: the https choice, then http, then the .html file type, and for each the
    // UserChoiceLatest key before the UserChoice one.
    static const wchar_t* const kChoices[] = {
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoiceLatest\\ProgId",
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice",
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoiceLatest\\ProgId",
        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.html\\UserChoiceLatest\\ProgId",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.html\\UserChoice",
    };
    for (const wchar_t* path : kChoices) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) continue;
        wchar_t progId[512] = {};
        DWORD size = sizeof progId - sizeof(wchar_t);
        DWORD type = REG_SZ;
        const LSTATUS got = RegQueryValueExW(key, L"Progid", nullptr, &type, reinterpret_cast<BYTE*>(progId), &size);
        RegCloseKey(key);
        // A key without a usable Progid isn't final; the search moves on to the next choice.
        if (got != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::wstring sub = std::wstring(progId) + L"\\shell\\open\\command";
        HKEY command = nullptr;
        // The caller owns the returned key and must close it. A ProgId whose class has no open
        // command also falls through to the next choice.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &command) == ERROR_SUCCESS)
            return command;
    }
    // Reached when no user choice led to a command: the classes registered for http and then
    // htmlfile are used.
    for (const wchar_t* path : {L"http\\shell\\open\\command", L"htmlfile\\shell\\open\\command"}) {
        HKEY command = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ | KEY_WOW64_64KEY, &command) == ERROR_SUCCESS)
            return command;
    }
    return nullptr;
}

}  // namespace

// Packs the version as major * 65536 + minor: 10.0 gives 655360 and 6.1 gives 393217. The file's
// version resource is preferred; GetVersionExW is the fallback and can report an older version to
// a program whose manifest doesn't name the running one. Returns -1 if both fail.
double Platform_GetOsVersion() {
    const DWORD size = GetFileVersionInfoSizeW(L"kernel32.dll", nullptr);
    if (size > 0) {
        std::vector<BYTE> block(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        // VerQueryValueW sets info to point into block, so the fields must be read while block is
        // alive.
        if (GetFileVersionInfoW(L"kernel32.dll", 0, size, block.data()) &&
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) && info)
            return HIWORD(info->dwFileVersionMS) * 65536.0 + LOWORD(info->dwFileVersionMS);
    }
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) return -1;
#pragma GCC diagnostic pop
    return static_cast<float>(v.dwMajorVersion) * 65536.0f + static_cast<float>(v.dwMinorVersion);
}

std::string Platform_GetLanguage() { return LocaleInfo(LOCALE_SISO639LANGNAME); }
std::string Platform_GetRegion() { return LocaleInfo(LOCALE_SISO3166CTRYNAME); }

bool Platform_IsNetworkConnected() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}

// The first test matters: GetForegroundWindow can return null, which would otherwise equal a
// missing main window and count as focus.
bool Platform_WindowHasFocus() { return MainWindow() && GetForegroundWindow() == MainWindow(); }

// Windows converts between CF_TEXT and CF_UNICODETEXT, so Unicode text put there by
// Clipboard_SetText is found here too.
bool Clipboard_HasText() { return IsClipboardFormatAvailable(CF_TEXT) == TRUE; }

std::string Clipboard_GetText() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return "";
    std::string text;
    if (!OpenClipboard(MainWindow())) return "";
    // The clipboard owns this handle, so it is only locked and never freed, and the text is
    // converted before CloseClipboard.
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* w = static_cast<const wchar_t*>(GlobalLock(h))) {
            text = WideText_ToUtf8(w);
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return text;
}

// An empty string just clears the clipboard. If the clipboard can't be opened, its contents stay
// as they were.
void Clipboard_SetText(const std::string& text) {
    if (!OpenClipboard(MainWindow())) return;
    EmptyClipboard();
    if (!text.empty()) {
        const std::wstring w = WideText_FromUtf8(text);
        // SetClipboardData needs movable memory. For "abc" this reserves 5 units, of which the
        // copy below fills 4, the terminator included.
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (w.size() + 2) * sizeof(wchar_t))) {
            if (wchar_t* to = static_cast<wchar_t*>(GlobalLock(memory))) {
                std::memcpy(to, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
                GlobalUnlock(memory);
                // On success the system owns the memory and it must not be freed here; only a
                // refused block is still ours.
                if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
            } else {
                GlobalFree(memory);
            }
        }
    }
    CloseClipboard();
}

// Returns 0 when the browser was launched and 1 on failure. The registry command is combined with
// the URL, then split again because ShellExecuteW takes the program and its parameters separately.
int Platform_OpenUrl(const std::string& url) {
    HKEY key = OpenBrowserCommandKey();
    if (!key) {
        Diagnostic("OpenURL: Failed to identify registry key.");
        return 1;
    }
    wchar_t command[512] = {};
    DWORD size = sizeof command - sizeof(wchar_t);
    DWORD type = REG_SZ;
    const LSTATUS got = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(command), &size);
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        Diagnostic("OpenURL: Failed to get command line from registry key.");
        return 1;
    }
    g_lastCommand = Url_BuildCommandLine(WideText_ToUtf8(command), url);
    std::string program, parameters;
    Url_SplitCommandLine(g_lastCommand, &program, &parameters);
    wchar_t directory[1024] = {};
    GetCurrentDirectoryW(1024, directory);
    const std::wstring p = WideText_FromUtf8(program), a = WideText_FromUtf8(parameters);
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", p.c_str(), a.c_str(), directory, SW_HIDE);
    // ShellExecuteW reports success with a value above 32; the result is not a real instance
    // handle.
    if (reinterpret_cast<INT_PTR>(r) <= 32) {
        Diagnostic("OpenURL: ShellExecute failed\n");
        return 1;
    }
    return 0;
}

// The reference is to the global itself, so its text changes with the next Platform_OpenUrl that
// gets as far as building a command. Empty before the first.
const std::string& PlatformUrl_LastCommandLine() { return g_lastCommand; }
