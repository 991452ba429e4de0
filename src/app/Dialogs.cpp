/*
 * Shows dialogs for scripts in two ways: the modal builtins wait for the answer and return it,
 * while the asynchronous ones queue a request and return its id at once. QueueDialog adds the
 * request and ShowNext opens the front one. The platform calls Answered, which stores the answer
 * and marks the request complete. The request's process function then builds the event's map,
 * unlinks the request and shows the next. Queue() and g_onScreen are the shared state that keeps
 * one asynchronous dialog open at a time.
 */
#include "app/Dialogs.h"

#include <cstdlib>
#include <deque>
#include <string>

#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "input/Input.h"
#include "io/FileArea.h"
#include "library/ds/DsEventMaps.h"
#include "platform/Dialog.h"
#include "platform/Lock.h"
#include "runtime/Async.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// The event number the three process functions return to the async queue.
constexpr int32_t kDialogEvent = 63;

// One asynchronous dialog: a request of the async queue with its texts.
class DialogRequest : public CAsyncRequest {
public:
    // What the platform is asked to show; its kind also decides in Answered how the answer is
    // stored.
    GameDialogRequest dialog;
    std::string answer;    // the entered text or user name
    std::string password;  // a login's password (never in the answer's buffer)
};

// Waiting dialogs, oldest first; the one on screen is the front.
std::deque<DialogRequest*>& Queue() {
    // Holds plain pointers and frees nothing: erasing an entry here does not delete the request.
    static std::deque<DialogRequest*> queue;
    return queue;
}
// Id of the request whose dialog is open, or -1 when none is. ShowNext opens nothing while it is
// set.
int32_t g_onScreen = -1;

std::string FormatText(const RValue* v) {
    std::string out;
    RValue_FormatText(out, v);
    return out;
}

// The status is stored before the state, and the state with release order, so a thread that sees
// ASYNC_COMPLETE through an acquire load also sees the final status.
void Complete(DialogRequest* r, int32_t status) {
    PlatformLockGuard guard(Async_Lock());
    r->status.store(status);
    r->state.store(ASYNC_COMPLETE, std::memory_order_release);
}

// Null when the request has left the queue while its dialog was still open, for example after
// Dialog_ResetQueue.
DialogRequest* OnScreen() {
    for (DialogRequest* r : Queue())
        if (r->id == g_onScreen) return r;
    return nullptr;
}

void Answered(const GameDialogAnswer& a) {
    DialogRequest* r = OnScreen();
    // Cleared before anything else, so the screen counts as free even when the answer belongs to
    // no queued request and is dropped.
    g_onScreen = -1;
    if (!r) return;
    int32_t status = a.ok ? 1 : 0;
    // A question answers with "1" or an empty text, which ProcessText later turns into the value 1
    // or 0. A message has no answer to refuse, so its status is 1 however it was closed.
    switch (r->dialog.kind) {
    case GameDialogKind::Question: r->answer = a.ok ? "1" : ""; break;
    case GameDialogKind::InputQuery: r->answer = a.ok ? a.text : ""; break;
    case GameDialogKind::Message: status = 1; break;
    case GameDialogKind::Login:
        r->answer = a.ok ? a.text : "";
        r->password = a.ok ? a.password : "";
        // A login's status is the length of the user name plus one: "anna" gives 5. Cancelling or
        // leaving the name empty gives 0.
        status = a.ok && !a.text.empty() ? static_cast<int32_t>(a.text.size()) + 1 : 0;
        break;
    }
    Complete(r, status);
}

// Called after a dialog is queued and after one is processed. An answered request stays at the
// front until its process function unlinks it, so the completion test keeps it from being shown a
// second time, and the dialogs behind it wait.
void ShowNext() {
    if (Queue().empty() || g_onScreen >= 0) return;
    DialogRequest* r = Queue().front();
    if (r->state.load() == ASYNC_COMPLETE) return;
    // Set before the dialog is made, so that Answered finds its request even if it is called from
    // within the show call.
    g_onScreen = r->id;
    // A dialog that cannot be made completes with status 0: the queue moves on.
    if (!PlatformDialog_ShowModeless(r->dialog, Answered)) {
        g_onScreen = -1;
        Complete(r, 0);
    }
}

// Finds the request by its address and stops at once, since erasing invalidates the iterator. A
// request that a reset already dropped is not found, which does no harm.
void Unlink(CAsyncRequest* request) {
    for (auto it = Queue().begin(); it != Queue().end(); ++it)
        if (*it == request) {
            Queue().erase(it);
            break;
        }
    if (g_onScreen == request->id) g_onScreen = -1;
}

// Serves both questions and text input. The map's arguments come in threes: a key, a number and a
// text, with a null text where the number counts. The answer is delivered as text and as a number
// read from its start: "12abc" gives 12, "abc" gives 0.
int32_t ProcessText(CAsyncRequest* request, void*, int32_t* outMap) {
    auto* r = static_cast<DialogRequest*>(request);
    *outMap = DsMap_CreateFromArgs(4, "id", double(r->id), nullptr, "result", 0.0, r->answer.c_str(), "value",
                                   std::atof(r->answer.c_str()), nullptr, "status", double(r->status.load()), nullptr);
    Unlink(r);
    ShowNext();
    return kDialogEvent;
}

int32_t ProcessLogin(CAsyncRequest* request, void*, int32_t* outMap) {
    auto* r = static_cast<DialogRequest*>(request);
    *outMap = DsMap_CreateFromArgs(4, "id", double(r->id), nullptr, "username", 0.0, r->answer.c_str(), "password", 0.0,
                                   r->password.c_str(), "status", double(r->status.load()), nullptr);
    // Unlinking comes before ShowNext: with the finished request still at the front, the next
    // dialog would not open.
    Unlink(r);
    ShowNext();
    return kDialogEvent;
}

int32_t ProcessMessage(CAsyncRequest* request, void*, int32_t* outMap) {
    auto* r = static_cast<DialogRequest*>(request);
    *outMap = DsMap_CreateFromArgs(2, "id", double(r->id), nullptr, "status", double(r->status.load()), nullptr);
    Unlink(r);
    ShowNext();
    return kDialogEvent;
}

double QueueDialog(GameDialogKind kind, const std::string& text, const std::string& defaultText,
                   const std::string& password) {
    auto* r = new DialogRequest();
    AsyncProcessFn process = kind == GameDialogKind::Message ? ProcessMessage
                             : kind == GameDialogKind::Login ? ProcessLogin
                                                             : ProcessText;
    // Init comes before the request enters the queue, because ShowNext and Answered match requests
    // by id and state.
    r->Init(nullptr, 0, process, nullptr, nullptr, false);
    r->dialog.kind = kind;
    r->dialog.caption = kind == GameDialogKind::Login ? "Login" : Platform_GetCaption();
    r->dialog.text = text;
    r->dialog.defaultText = defaultText;
    r->dialog.password = password;
    Queue().push_back(r);
    const double id = r->id;
    // Opens the dialog right away when nothing is ahead of it; otherwise it waits until the
    // earlier ones are processed.
    ShowNext();
    return id;
}

// ---- builtins -----------------------------------------------------------------------------

void F_ShowMessageAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(QueueDialog(GameDialogKind::Message, FormatText(&args[0]), "", ""));
    Input_ClearAll();
}
void F_ShowQuestionAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(QueueDialog(GameDialogKind::Question, FormatText(&args[0]), "", ""));
    Input_ClearAll();
}
// Also registered as get_integer_async, whose number scripts take from the event's "value" entry.
void F_GetStringAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string prompt = ZBGetString(args, 0);
    result = RValue_MakeReal(QueueDialog(GameDialogKind::InputQuery, prompt, FormatText(&args[1]), ""));
}
void F_GetLoginAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string user = ZBGetString(args, 0);
    const std::string password = ZBGetString(args, 1);
    result = RValue_MakeReal(QueueDialog(GameDialogKind::Login, "", user, password));
}

GameDialogAnswer Modal(GameDialogKind kind, const std::string& text, const std::string& defaultText) {
    GameDialogRequest q;
    q.kind = kind;
    q.caption = Platform_GetCaption();
    q.text = text;
    q.defaultText = defaultText;
    const GameDialogAnswer a = PlatformDialog_RunModal(q);
    // Drops the input gathered while the dialog was open, so that keys and clicks meant for it do
    // not reach the game.
    Input_ClearAll();
    return a;
}

void F_ShowMessage(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Platform_MessageBoxUtf8(FormatText(&args[0]).c_str());
    Input_ClearAll();
}
void F_ShowQuestion(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(Modal(GameDialogKind::Question, FormatText(&args[0]), "").ok ? 1.0 : 0.0);
}
void F_GetString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string prompt = ZBGetString(args, 0);
    const GameDialogAnswer a = Modal(GameDialogKind::InputQuery, prompt, FormatText(&args[1]));
    RValue_SetString(&result, a.ok ? a.text.c_str() : "");
}
void F_GetInteger(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string prompt = ZBGetString(args, 0);
    const GameDialogAnswer a = Modal(GameDialogKind::InputQuery, prompt, FormatText(&args[1]));
    // The number is not cut to an integer: "2.7" gives 2.7. When the dialog is cancelled, the
    // result is left as the caller set it.
    if (a.ok) result = RValue_MakeReal(std::atof(a.text.c_str()));
}

void F_ShowError(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::string text = ZBGetString(args, 0);
    ZBGetBool(args, 1);
    // The text goes through "%s", so percent signs in it are not taken as format directives.
    Error_Raise("%s", text.c_str());
    if (!g_RuntimeGame.debuggerDisabled) g_DebuggerHooks.message(1, "Show error");
}
void F_ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*) {
    Debug_Printf("show_info(str) not supported\n");
    Input_ClearAll();
}
void F_LoadInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Debug_Printf("load_info(str) not supported\n");
    result = RValue_MakeReal(0.0);
}

// The shared body of the four file dialog builtins. A chosen path is added to the allowed list for
// reading or for writing, according to the dialog's kind. Cancelling adds nothing and returns an
// empty text.
void FileDialog(RValue& result, const RValue* args, int argc, bool save) {
    FileDialogRequest q;
    q.save = save;
    q.filter = ZBGetString(args, 0);
    q.name = ZBGetString(args, 1);
    // Only the _ext forms pass four arguments; with two, directory and title keep their defaults.
    if (argc >= 4) {
        q.directory = ZBGetString(args, 2);
        q.title = ZBGetString(args, 3);
    }
    std::string path;
    if (PlatformDialog_ChooseFile(q, &path))
        File_AddAllowedPath(save ? AllowedList::Write : AllowedList::Read, path.c_str(), false);
    else path.clear();
    RValue_SetString(&result, path.c_str());
    Input_ClearAll();
}
void F_GetOpenFilename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FileDialog(result, args, argc, false);
}
void F_GetSaveFilename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FileDialog(result, args, argc, true);
}

}  // namespace

// With g_onScreen at -1, an answer that still arrives from an open dialog matches no request and
// is ignored.
void Dialog_ResetQueue() {
    Queue().clear();
    g_onScreen = -1;
}

// The number after each function is its argument count. The plain and _ext file dialogs share one
// function, which tells them apart by that count.
void Dialog_RegisterBuiltins() {
    Function_Add("show_message", F_ShowMessage, 1);
    Function_Add("show_message_async", F_ShowMessageAsync, 1);
    Function_Add("show_question", F_ShowQuestion, 1);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1);
    Function_Add("get_string", F_GetString, 2);
    Function_Add("get_string_async", F_GetStringAsync, 2);
    Function_Add("get_integer", F_GetInteger, 2);
    Function_Add("get_integer_async", F_GetStringAsync, 2);
    Function_Add("get_login_async", F_GetLoginAsync, 2);
    Function_Add("show_error", F_ShowError, 2);
    Function_Add("show_info", F_ShowInfo, 0);
    Function_Add("load_info", F_LoadInfo, 1);
    Function_Add("get_open_filename", F_GetOpenFilename, 2);
    Function_Add("get_open_filename_ext", F_GetOpenFilename, 4);
    Function_Add("get_save_filename", F_GetSaveFilename, 2);
    Function_Add("get_save_filename_ext", F_GetSaveFilename, 4);
}
