// The test host's answers: the kernel's version, the locale of the
// environment, an in-memory clipboard, and URLs recorded instead of opened.
#include "platform/OsFacts.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::string g_clipboard;
std::string g_lastCommand;

// "en_GB.UTF-8" -> "en" and "GB".
std::string LocalePart(bool region) {
    // The first variable that is set and not empty wins, so LC_ALL overrides LC_MESSAGES, which
    // overrides LANG. An empty variable counts as unset.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string locale;
    for (const char* n : names)
        if (const char* v = std::getenv(n); v && *v) {
            locale = v;
            break;
        }
    // With no usable locale the language falls back to "en", while the region stays empty.
    if (locale.empty() || locale == "C" || locale == "POSIX") return region ? "" : "en";
    // Cuts the encoding or modifier: "sr_RS@latin" becomes "sr_RS". Without either mark,
    // find_first_of gives npos and the whole name stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t bar = locale.find('_');
    // Without '_' the whole name is the language and the region is empty.
    std::string part = region ? (bar == std::string::npos ? "" : locale.substr(bar + 1)) : locale.substr(0, bar);
    return part.substr(0, 15);
}
}  // namespace

double Platform_GetOsVersion() {
    utsname u;
    if (uname(&u) != 0) return -1;
    int major = 0, minor = 0;
    // One number is enough: a release of "6" gives minor 0.
    if (std::sscanf(u.release, "%d.%d", &major, &minor) < 1) return -1;
    // The major number sits above the low 16 bits: "5.15.0" gives 5 * 65536 + 15 = 327695.
    return major * 65536.0 + minor;
}

std::string Platform_GetLanguage() { return LocalePart(false); }
std::string Platform_GetRegion() { return LocalePart(true); }
bool Platform_IsNetworkConnected() { return true; }
bool Platform_WindowHasFocus() { return false; }

bool Clipboard_HasText() { return !g_clipboard.empty(); }
std::string Clipboard_GetText() { return g_clipboard; }
void Clipboard_SetText(const std::string& text) { g_clipboard = text; }

int Platform_OpenUrl(const std::string& url) {
    g_lastCommand = Url_BuildCommandLine("xdg-open", url);
    return 0;
}
const std::string& PlatformUrl_LastCommandLine() { return g_lastCommand; }
