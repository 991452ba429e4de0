#pragma once
// Message boxes and the runtime-error dialog.
//
// On Windows these show real windows. On the test host nothing is shown: the
// text goes to stderr and the answer is taken from a queue that tests fill
// (Abort when the queue is empty). The Windows build uses the same queue when
// scripted answers are switched on, so its tests never block on a window.

#include <cstddef>
#include <string>

enum class DialogAnswer { Abort, Ignore };

// Caption of message boxes (the game's name).
void Platform_SetCaption(const char* caption);
const char* Platform_GetCaption();

// Shows a top-most message box with the UTF-8 text; returns when dismissed.
void Platform_MessageBoxUtf8(const char* text);

// Shows the runtime-error dialog with the text (CR LF line ends) and returns
// the user's answer. Without showIgnore only Abort can be chosen, and the
// answer is always Abort.
DialogAnswer Platform_ErrorDialog(const char* text, bool showIgnore);

// Processes every pending window message of the calling thread.
void MessagePump_Process();

// Raises a break for an attached native debugger; does nothing when none is
// attached.
void Platform_DebugBreak();

// Scripted answers (test hook). While scripted mode is on, dialogs are not
// shown; each dialog takes the next queued answer (Abort when none is left)
// and is recorded. The test host is always in scripted mode.
void PlatformDialog_SetScripted(bool scripted);
bool PlatformDialog_IsScripted();
void PlatformDialog_QueueAnswer(DialogAnswer answer);
void PlatformDialog_ResetScript();
// What the scripted dialogs saw: how many error dialogs and message boxes
// were raised, the last texts and whether the last error dialog offered
// Ignore.
std::size_t PlatformDialog_ErrorDialogCount();
std::size_t PlatformDialog_MessageBoxCount();
const std::string& PlatformDialog_LastErrorText();
const std::string& PlatformDialog_LastMessageBoxText();
bool PlatformDialog_LastShowedIgnore();
