#pragma once
// Internal to the platform layer: the scripted-answer queue behind Dialog.h.

#include "platform/Dialog.h"

// Records an error dialog and returns the next scripted answer.
DialogAnswer DialogScript_TakeErrorAnswer(const char* text, bool showIgnore);
// Records a message box.
void DialogScript_RecordMessageBox(const char* text);
// True when the build always answers dialogs from the script (test host).
bool DialogScript_DefaultScripted();
// The next scripted answer of a game dialog (the default one when none is
// queued); the dialog is printed on stderr.
GameDialogAnswer DialogScript_TakeGameAnswer(const GameDialogRequest& request);
bool DialogScript_TakeFileAnswer(const FileDialogRequest& request, std::string* path);
