// Test host: dialogs print to stderr and take their answer from the script.
#include "platform/Dialog.h"
#include "platform/DialogScript.h"

#include <cstdio>

bool DialogScript_DefaultScripted() { return true; }

void Platform_MessageBoxUtf8(const char* text) {
    std::fprintf(stderr, "[%s] %s\n", Platform_GetCaption(), text ? text : "");
    DialogScript_RecordMessageBox(text);
}

DialogAnswer Platform_ErrorDialog(const char* text, bool showIgnore) {
    std::fprintf(stderr, "[Code Error]%s\n", text ? text : "");
    return DialogScript_TakeErrorAnswer(text, showIgnore);
}

void MessagePump_Process() {}

void Platform_DebugBreak() {}
