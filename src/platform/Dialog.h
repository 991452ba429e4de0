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

// ---- the game's dialogs ----------------------------------------------------------------
// The four dialogs scripts ask for: a one-line text query, a Yes/No question,
// a message with OK, and a user-name/password login. Scripted mode answers
// each from a queue of its own (printing the dialog on stderr); an empty
// queue answers OK for a message and Cancel/No for the others.
enum class GameDialogKind { InputQuery = 0, Question = 1, Message = 2, Login = 3 };

struct GameDialogAnswer {
    bool ok = false;       // OK or Yes
    std::string text;      // the entered text, or the user name of a login
    std::string password;  // a login's password
};

struct GameDialogRequest {
    GameDialogKind kind = GameDialogKind::Message;
    std::string caption;
    std::string text;         // message or prompt
    std::string defaultText;  // default answer, or a login's user name
    std::string password;     // a login's default password
};

// Shows a modal dialog and returns its answer.
GameDialogAnswer PlatformDialog_RunModal(const GameDialogRequest& request);
// Shows a modeless dialog; `done` runs on the main thread (from the message
// pump, or at once when scripted) with its answer. False when the dialog
// could not be created (done is then never called).
bool PlatformDialog_ShowModeless(const GameDialogRequest& request, void (*done)(const GameDialogAnswer& answer));
// The modeless dialog on screen, null when none (the message pump offers
// it each message first).
void* PlatformDialog_ModelessHandle();

// The open and save dialogs: false on cancel; *path is the chosen UTF-8 path.
struct FileDialogRequest {
    bool save = false;
    std::string filter;  // description|pattern|description|pattern...
    std::string name;    // default name
    std::string directory;
    std::string title;
};
bool PlatformDialog_ChooseFile(const FileDialogRequest& request, std::string* path);

// Scripted answers of the game's dialogs and the file dialogs (a file
// dialog takes `text` as the chosen path; ok false is Cancel).
void PlatformDialog_QueueGameAnswer(const GameDialogAnswer& answer);
