/*
 * Reads the machine's GUID string from the 64-bit registry view and returns it as UTF-8; a failed
 * read, a value of another type or an empty one gives NOT SUPPORTED.
 */
#include "platform/MachineId.h"

#include <windows.h>

#include "platform/win32/WideText.h"

std::string Platform_GetMachineGuid() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return "NOT SUPPORTED";
    }
    wchar_t value[512] = {};
    DWORD size = sizeof value - sizeof(wchar_t);  // room for a terminator the registry may leave out
    DWORD type = REG_SZ;
    const LONG status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return "NOT SUPPORTED";
    // The query accepts at most 1022 bytes, so this index is 511 at the highest.
    value[size / sizeof(wchar_t)] = 0;
    const std::string text = WideText_ToUtf8(value);
    return text.empty() ? "NOT SUPPORTED" : text;
}
