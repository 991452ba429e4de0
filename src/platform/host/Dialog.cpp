// Test host: dialogs print to stderr and take their answer from the script.
#include "platform/Dialog.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/DialogScript.h"

#include <cstdio>

bool DialogScript_DefaultScripted() { return true; }

void Platform_MessageBoxUtf8(const char* text) {
    // Nothing blocks here, but the box stands for one that would.
    g_PlatformEngineHooks.modalDialogStart();
    std::fprintf(stderr, "[%s] %s\n", Platform_GetCaption(), text ? text : "");
    DialogScript_RecordMessageBox(text);
    g_PlatformEngineHooks.modalDialogEnd();
}

DialogAnswer Platform_ErrorDialog(const char* text, bool showIgnore) {
    std::fprintf(stderr, "[Code Error]%s\n", text ? text : "");
    return DialogScript_TakeErrorAnswer(text, showIgnore);
}

// GameEnd.cpp: an end request from a signal waiting for the main thread.
bool GameEnd_TakePending();

// No window messages here; an end request (SIGINT, SIGTERM) is the quit.
void MessagePump_Process() {
    if (GameEnd_TakePending()) g_PlatformEngineHooks.quitReceived();
}

void Platform_DebugBreak() {}

GameDialogAnswer PlatformDialog_RunModal(const GameDialogRequest& request) {
    g_PlatformEngineHooks.modalDialogStart();
    GameDialogAnswer answer = DialogScript_TakeGameAnswer(request);
    g_PlatformEngineHooks.modalDialogEnd();
    return answer;
}

bool PlatformDialog_ShowModeless(const GameDialogRequest& request, void (*done)(const GameDialogAnswer& answer)) {
    const GameDialogAnswer answer = DialogScript_TakeGameAnswer(request);
    if (done) done(answer);
    return true;
}

void* PlatformDialog_ModelessHandle() { return nullptr; }

bool PlatformDialog_ChooseFile(const FileDialogRequest& request, std::string* path) {
    return DialogScript_TakeFileAnswer(request, path);
}
