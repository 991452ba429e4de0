// Scripted dialog answers shared by both builds, and the caption.
#include "platform/Dialog.h"
#include "platform/DialogScript.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace {
// The caption shares this record and its mutex but is not part of the script:
// PlatformDialog_ResetScript leaves it as it is.
struct ScriptState {
    std::mutex mutex;
    std::deque<DialogAnswer> answers;
    std::size_t errorDialogs = 0;
    std::size_t messageBoxes = 0;
    std::string lastErrorText;
    std::string lastMessageBoxText;
    bool lastShowedIgnore = false;
    std::string caption = "Vorrel";
};

// A function-local static is built at the first call, so code that runs during static
// initialisation already finds a constructed record.
ScriptState& State() {
    static ScriptState s;
    return s;
}

bool g_scripted = DialogScript_DefaultScripted();
}  // namespace

// A null caption is stored as an empty one.
void Platform_SetCaption(const char* caption) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().caption = caption ? caption : "";
}

// The pointer reaches into the stored string, so it holds only until the next Platform_SetCaption.
const char* Platform_GetCaption() { return State().caption.c_str(); }

// Where the build answers from the script by default, passing false changes nothing: the "or"
// keeps the flag true.
void PlatformDialog_SetScripted(bool scripted) { g_scripted = scripted || DialogScript_DefaultScripted(); }
bool PlatformDialog_IsScripted() { return g_scripted; }

void PlatformDialog_QueueAnswer(DialogAnswer answer) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().answers.push_back(answer);
}

// Drops the queued error-dialog answers and what was recorded. Queued answers for game and file
// dialogs live in GameAnswers and survive this call.
void PlatformDialog_ResetScript() {
    std::lock_guard<std::mutex> lock(State().mutex);
    ScriptState& s = State();
    s.answers.clear();
    s.errorDialogs = 0;
    s.messageBoxes = 0;
    s.lastErrorText.clear();
    s.lastMessageBoxText.clear();
    s.lastShowedIgnore = false;
}

std::size_t PlatformDialog_ErrorDialogCount() { return State().errorDialogs; }
std::size_t PlatformDialog_MessageBoxCount() { return State().messageBoxes; }
const std::string& PlatformDialog_LastErrorText() { return State().lastErrorText; }
const std::string& PlatformDialog_LastMessageBoxText() { return State().lastMessageBoxText; }
bool PlatformDialog_LastShowedIgnore() { return State().lastShowedIgnore; }

DialogAnswer DialogScript_TakeErrorAnswer(const char* text, bool showIgnore) {
    std::lock_guard<std::mutex> lock(State().mutex);
    ScriptState& s = State();
    ++s.errorDialogs;
    s.lastErrorText = text ? text : "";
    s.lastShowedIgnore = showIgnore;
    DialogAnswer answer = DialogAnswer::Abort;
    // The front answer is used up even when showIgnore is false. With Ignore, Abort queued, a
    // dialog without the button takes the Ignore, returns Abort and leaves one Abort in the queue.
    if (!s.answers.empty()) {
        answer = s.answers.front();
        s.answers.pop_front();
    }
    // A dialog without its Ignore button can only be aborted.
    return showIgnore ? answer : DialogAnswer::Abort;
}

void DialogScript_RecordMessageBox(const char* text) {
    std::lock_guard<std::mutex> lock(State().mutex);
    ++State().messageBoxes;
    State().lastMessageBoxText = text ? text : "";
}

namespace {
std::mutex g_gameMutex;
// Game dialogs and file dialogs draw from this one queue, so a script has to queue its answers in
// the order in which the dialogs will appear.
std::deque<GameDialogAnswer>& GameAnswers() {
    static std::deque<GameDialogAnswer> answers;
    return answers;
}
const char* KindName(GameDialogKind kind) {
    switch (kind) {
    case GameDialogKind::InputQuery: return "input";
    case GameDialogKind::Question: return "question";
    case GameDialogKind::Message: return "message";
    case GameDialogKind::Login: return "login";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, which lets
    // a compiler warn when a new kind is not handled.
    return "dialog";
}
// On an empty queue *out stays untouched, so the callers' freshly built answer (ok false, no text)
// stands for Cancel.
bool TakeQueued(GameDialogAnswer* out) {
    std::lock_guard<std::mutex> lock(g_gameMutex);
    if (GameAnswers().empty()) return false;
    *out = GameAnswers().front();
    GameAnswers().pop_front();
    return true;
}
}  // namespace

void PlatformDialog_QueueGameAnswer(const GameDialogAnswer& answer) {
    std::lock_guard<std::mutex> lock(g_gameMutex);
    GameAnswers().push_back(answer);
}

GameDialogAnswer DialogScript_TakeGameAnswer(const GameDialogRequest& request) {
    // For a login the default user name is printed in place of the prompt; the password is never
    // written out.
    std::fprintf(stderr, "[dialog] %s %s: %s\n", KindName(request.kind), request.caption.c_str(),
                 request.kind == GameDialogKind::Login ? request.defaultText.c_str() : request.text.c_str());
    std::fflush(stderr);
    GameDialogAnswer answer;
    if (!TakeQueued(&answer)) {
        // With nothing queued, a message counts as confirmed with the text "OK", while the other
        // kinds keep ok false.
        answer.ok = request.kind == GameDialogKind::Message;
        if (answer.ok) answer.text = "OK";
    }
    std::fprintf(stderr, "[dialog] answer %s \"%s\"\n", answer.ok ? "OK" : "Cancel", answer.text.c_str());
    std::fflush(stderr);
    return answer;
}

bool DialogScript_TakeFileAnswer(const FileDialogRequest& request, std::string* path) {
    std::fprintf(stderr, "[dialog] %s file %s: %s\n", request.save ? "save" : "open", request.title.c_str(),
                 request.filter.c_str());
    GameDialogAnswer answer;
    // TakeQueued runs first, so a queued Cancel is consumed like any other answer.
    const bool chosen = TakeQueued(&answer) && answer.ok;
    std::fprintf(stderr, "[dialog] answer %s\n", chosen ? answer.text.c_str() : "Cancel");
    std::fflush(stderr);
    // On Cancel the caller's path keeps its former value.
    if (chosen) *path = answer.text;
    return chosen;
}
