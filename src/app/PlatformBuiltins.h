// The platform builtin group: OS and device facts, URLs, cloud and store
// stand-ins, release mode, the stubs of other platforms, and the
// clipboard and native-handle builtins.
#pragma once

// The platform group, then the stubs, the clipboard, the native handles and
// the dialogs.
void Platform_RegisterGroup();
// The platform group in its fixed order.
void Platform_RegisterBuiltins();
// The Windows 8 and UWP stubs (registered right after the platform group).
void Windows8_RegisterStubs();
// os_type, os_device, os_version, os_browser, browser_width, browser_height.
void Variable_RegisterOsBuiltins();
