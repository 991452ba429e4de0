// The game's dialogs on Windows: the input query, question, message and
// login templates built in memory (dialog units, "MS Shell Dlg" 8), shown
// modally or modelessly, and the common open and save dialogs.
#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/DialogScript.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Window.h"
#include "platform/win32/WideText.h"

namespace {

// Class atoms that Item writes after 0xFFFF in place of a class name; the dialog manager reads
// them as button, edit and static controls.
constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;

// Control ids.
constexpr WORD kIdPrompt = 1055;
constexpr WORD kIdAnswer = 1061;
constexpr WORD kIdYes = 1066;
constexpr WORD kIdNo = 1067;
constexpr WORD kIdQuestionText = 1068;
constexpr WORD kIdMessageText = 1084;
constexpr WORD kIdUser = 1070;
constexpr WORD kIdPassword = 1062;
// The same number as kIdQuestionText. The two never sit in one template, so a lookup by id stays
// unambiguous.
constexpr WORD kIdUserLabel = 1068;
constexpr WORD kIdPasswordLabel = 1069;

// Lays out a DLGTEMPLATE and its items as a run of 16-bit words. The order of the writes is the
// format: the constructor writes the header, then Item must run exactly as often as the count
// given there before Get is used.
class TemplateWriter {
public:
    TemplateWriter(const wchar_t* caption, short cx, short cy, WORD controls) {
        Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        Dword(0);
        Word(controls);
        // After the control count come position and size; the two zero words that follow the size
        // mean no menu and the standard dialog class.
        Word(0);
        Word(0);
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(0);
        Word(0);
        Text(caption);
        // DS_SETFONT announces this point size and the font name after it. Flag and fields must
        // stay together, or the items would be read from the wrong place.
        Word(8);
        Text(L"MS Shell Dlg");
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* title) {
        // Each item must start on a 4-byte boundary. After 41 words one padding word is added, and
        // the item starts at word 42, byte 84.
        if (m_words.size() % 2) Word(0);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        Word(0xFFFF);
        Word(classAtom);
        Text(title);
        // No creation data follows the title.
        Word(0);
    }
    // Points into m_words, so a later Item can invalidate it by making the vector grow.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    void Word(WORD w) { m_words.push_back(w); }
    // Low word first, as a DWORD lies in memory on Windows: 0x00C80080 becomes 0x0080, then
    // 0x00C8.
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s) Word(static_cast<WORD>(*s));
        Word(0);
    }
    std::vector<WORD> m_words;
};

// Builds a template on the first request for its kind and keeps it for the life of the program, so
// the pointer stays valid. The last constructor argument must match the number of Item calls below
// it, and the order of those calls is the tab order.
const DLGTEMPLATE* TemplateOf(GameDialogKind kind) {
    static TemplateWriter* input = nullptr;
    static TemplateWriter* question = nullptr;
    static TemplateWriter* message = nullptr;
    static TemplateWriter* login = nullptr;
    switch (kind) {
    case GameDialogKind::InputQuery:
        if (!input) {
            input = new TemplateWriter(L"Lumenkast", 319, 74, 4);
            input->Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 205, 53, 50, 14, IDOK, kButton, L"OK");
            input->Item(BS_PUSHBUTTON | WS_TABSTOP, 262, 53, 50, 14, IDCANCEL, kButton, L"Cancel");
            input->Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 17, 27, 282, 14, kIdAnswer, kEdit, L"");
            input->Item(SS_LEFT, 17, 16, 248, 8, kIdPrompt, kStatic, L"Prompt");
        }
        return input->Get();
    case GameDialogKind::Question:
        if (!question) {
            question = new TemplateWriter(L"Lumenkast", 319, 74, 3);
            question->Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 60, 53, 50, 14, kIdYes, kButton, L"Yes");
            question->Item(BS_PUSHBUTTON | WS_TABSTOP, 211, 53, 50, 14, kIdNo, kButton, L"No");
            question->Item(SS_CENTER, 17, 16, 286, 30, kIdQuestionText, kStatic, L"Prompt");
        }
        return question->Get();
    case GameDialogKind::Message:
        if (!message) {
            message = new TemplateWriter(L"Dialog", 316, 92, 2);
            message->Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 259, 71, 50, 14, IDOK, kButton, L"OK");
            message->Item(SS_LEFT, 17, 14, 279, 51, kIdMessageText, kStatic, L"Static");
        }
        return message->Get();
    case GameDialogKind::Login:
        if (!login) {
            login = new TemplateWriter(L"Login", 197, 82, 6);
            login->Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 61, 50, 14, IDOK, kButton, L"OK");
            login->Item(BS_PUSHBUTTON | WS_TABSTOP, 140, 61, 50, 14, IDCANCEL, kButton, L"Cancel");
            login->Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 55, 20, 124, 14, kIdUser, kEdit, L"");
            login->Item(ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 55, 38, 123, 14, kIdPassword, kEdit,
                        L"");
            login->Item(SS_LEFT, 14, 20, 38, 12, kIdUserLabel, kStatic, L"Username");
            login->Item(SS_LEFT, 15, 39, 38, 12, kIdPasswordLabel, kStatic, L"Password");
        }
        return login->Get();
    }
    return nullptr;
}

// One dialog's state: its request, its answer and, for a modeless one,
// what runs when it is answered. User name and password never share a buffer.
struct DialogRun {
    GameDialogRequest request;
    GameDialogAnswer answer;
    // Decides who owns the run: a modal one lives on the stack of PlatformDialog_RunModal, a
    // modeless one on the heap until Finish deletes it.
    bool modeless = false;
    void (*done)(const GameDialogAnswer&) = nullptr;
};
HWND g_modeless = nullptr;

// Takes at most 4096 UTF-16 units and cuts the rest. The zeroed buffer yields an empty string when
// the control cannot be read.
std::string ItemText(HWND dialog, int id) {
    wchar_t buffer[4097] = {};
    GetDlgItemTextW(dialog, id, buffer, 4097);
    return WideText_ToUtf8(buffer);
}

void SetItemText(HWND dialog, int id, const std::string& text) {
    SetDlgItemTextW(dialog, id, WideText_FromUtf8(text).c_str());
}

// Grows the dialog to the lines of its text and moves the listed controls
// down by as much as it grew.
void FitText(HWND dialog, const std::string& text, int textId, UINT format, const std::vector<int>& moved) {
    HWND control = GetDlgItem(dialog, textId);
    if (!control) return;
    RECT d, t;
    GetWindowRect(dialog, &d);
    GetWindowRect(control, &t);
    HDC dc = GetDC(control);
    if (!dc) return;
    // A fresh device context has the default font; measuring needs the one the control draws with.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT r = t;
    DrawTextW(dc, L"W", 1, &r, format | DT_CALCRECT);
    // The height of one line in pixels, at least 1 because it is a divisor below.
    const int line = r.bottom - r.top > 0 ? r.bottom - r.top : 1;
    int lines = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        const bool lineFeed = end != std::string::npos;
        end = lineFeed ? end + 1 : text.size();
        const std::wstring piece = WideText_FromUtf8(text.substr(from, end - from));
        RECT m = t;
        DrawTextW(dc, piece.c_str(), static_cast<int>(piece.size()), &m, format | DT_CALCRECT | DT_WORDBREAK);
        // With a line height of 13, "A\nB" counts 1 for the piece ending in a line feed and 1 + 1
        // for the last piece: 3 lines, 39 pixels.
        if (!lineFeed) lines += (m.bottom - m.top) / line;
        lines += 1;
        from = end;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    const int height = lines * line;
    // Negative when the text needs less room than the template gave it: the dialog then shrinks
    // and the listed controls move up. An empty text counts no lines and gives height 0.
    const int delta = height - (t.bottom - t.top);
    SetWindowPos(dialog, nullptr, 0, 0, d.right - d.left, d.bottom - d.top + delta, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(control, nullptr, 0, 0, t.right - t.left, height, SWP_NOMOVE | SWP_NOZORDER);
    for (int id : moved) {
        HWND c = GetDlgItem(dialog, id);
        if (!c) continue;
        RECT w;
        GetWindowRect(c, &w);
        POINT p{w.left, w.top};
        // GetWindowRect gives screen coordinates, while SetWindowPos places a child relative to
        // its parent's client area.
        ScreenToClient(dialog, &p);
        SetWindowPos(c, nullptr, p.x, p.y + delta, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

// The single way out of a dialog. After it returns, a modeless run is gone, so callers must not
// touch run again.
void Finish(HWND dialog, DialogRun* run, bool ok) {
    run->answer.ok = ok;
    if (run->modeless) {
        // Cleared before the callback, so that a dialog opened from done stays recorded in
        // g_modeless.
        g_modeless = nullptr;
        // Destroying the window sends messages back through DialogProc, which still reads run; the
        // delete therefore comes last.
        DestroyWindow(dialog);
        if (run->done) run->done(run->answer);
        delete run;
    } else {
        // Only ends the modal loop: the answer stays in the caller's DialogRun, and the result
        // tells OK from everything else.
        EndDialog(dialog, ok ? IDOK : 0);
    }
}

// Serves all kinds, modal and modeless. WM_INITDIALOG brings the DialogRun in lParam and stores it
// with the window; later messages fetch it from there, and Finish closes the dialog once an answer
// is in.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* run = reinterpret_cast<DialogRun*>(lParam);
        const GameDialogRequest& q = run->request;
        // The login dialog keeps the caption of its template.
        if (q.kind != GameDialogKind::Login) SetWindowTextW(dialog, WideText_FromUtf8(q.caption).c_str());
        switch (q.kind) {
        case GameDialogKind::InputQuery:
            SetItemText(dialog, kIdAnswer, q.defaultText);
            SetItemText(dialog, kIdPrompt, q.text);
            FitText(dialog, q.text, kIdPrompt, DT_CENTER, {IDOK, IDCANCEL, kIdAnswer});
            SetFocus(GetDlgItem(dialog, kIdAnswer));
            // FALSE keeps the focus just set. With TRUE the system would give it to the first tab
            // stop, the OK button.
            return FALSE;
        case GameDialogKind::Question:
            SetItemText(dialog, kIdQuestionText, q.text);
            FitText(dialog, q.text, kIdQuestionText, DT_CENTER, {kIdYes, kIdNo});
            return TRUE;
        case GameDialogKind::Message:
            SetItemText(dialog, kIdMessageText, q.text);
            FitText(dialog, q.text, kIdMessageText, 0, {IDOK});
            return TRUE;
        case GameDialogKind::Login:
            SetItemText(dialog, kIdUser, q.defaultText);
            SetItemText(dialog, kIdPassword, q.password);
            return TRUE;
        }
        return TRUE;
    }
    auto* run = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Some messages arrive before WM_INITDIALOG, when no run is stored yet.
    if (!run) return FALSE;
    if (message == WM_CLOSE) {
        // Closing the window acknowledges a message but declines every other kind.
        Finish(dialog, run, run->request.kind == GameDialogKind::Message);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    const int id = LOWORD(wParam);
    switch (run->request.kind) {
    case GameDialogKind::InputQuery:
        if (id == IDOK) run->answer.text = ItemText(dialog, kIdAnswer);
        if (id == IDOK || id == IDCANCEL) {
            Finish(dialog, run, id == IDOK);
            return TRUE;
        }
        return FALSE;
    case GameDialogKind::Question:
        if (id == kIdYes) run->answer.text = "1";
        // IDCANCEL has no button in this template; it comes from the Escape key and counts as No.
        // The answer text is "1" for Yes and empty otherwise.
        if (id == kIdYes || id == kIdNo || id == IDCANCEL) {
            Finish(dialog, run, id == kIdYes);
            return TRUE;
        }
        return FALSE;
    case GameDialogKind::Message:
        if (id == IDOK || id == IDCANCEL) {
            run->answer.text = "OK";
            Finish(dialog, run, true);
            return TRUE;
        }
        return FALSE;
    case GameDialogKind::Login:
        // The fields are read only on OK, so a cancelled login carries neither name nor password.
        if (id == IDOK) {
            run->answer.text = ItemText(dialog, kIdUser);
            run->answer.password = ItemText(dialog, kIdPassword);
        }
        if (id == IDOK || id == IDCANCEL) {
            Finish(dialog, run, id == IDOK);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

// Blocks until the answer is there. The engine's start and end hooks enclose every path, scripted
// answers included, so an early return added between them would leave the engine in its dialog
// state.
GameDialogAnswer PlatformDialog_RunModal(const GameDialogRequest& request) {
    g_PlatformEngineHooks.modalDialogStart();
    GameDialogAnswer answer;
    if (PlatformDialog_IsScripted()) {
        answer = DialogScript_TakeGameAnswer(request);
    } else if (request.kind == GameDialogKind::Message) {
        // Messages use the system's own box here; the Message template serves only the modeless
        // path.
        MessageBoxW(nullptr, WideText_FromUtf8(request.text).c_str(), WideText_FromUtf8(request.caption).c_str(),
                    MB_OK | MB_TOPMOST);
        answer.ok = true;
        answer.text = "OK";
    } else {
        DialogRun run;
        run.request = request;
        // The run can live on this stack because the call returns only after the dialog has ended.
        const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), TemplateOf(request.kind), nullptr,
                                                  DialogProc, reinterpret_cast<LPARAM>(&run));
        answer = run.answer;
        // Only IDOK counts as accepted; a dialog that could not be created returns another value
        // and reads as declined.
        answer.ok = r == IDOK;
    }
    g_PlatformEngineHooks.modalDialogEnd();
    return answer;
}

// Returns true when the dialog is open or a script has answered it. A scripted answer runs done
// before this returns; otherwise done runs later, from Finish. On false, done is not called.
bool PlatformDialog_ShowModeless(const GameDialogRequest& request, void (*done)(const GameDialogAnswer& answer)) {
    if (PlatformDialog_IsScripted()) {
        const GameDialogAnswer answer = DialogScript_TakeGameAnswer(request);
        if (done) done(answer);
        return true;
    }
    // On the heap, as the dialog outlives this call; Finish deletes it.
    auto* run = new DialogRun();
    run->request = request;
    run->modeless = true;
    run->done = done;
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), TemplateOf(request.kind),
                                             static_cast<HWND>(PlatformWindow_Handle()), DialogProc,
                                             reinterpret_cast<LPARAM>(run));
    if (!dialog) {
        delete run;
        return false;
    }
    // The template lacks WS_VISIBLE, and a modeless dialog does not show itself as a modal one
    // does.
    ShowWindow(dialog, SW_SHOWNORMAL);
    g_modeless = dialog;
    return true;
}

void* PlatformDialog_ModelessHandle() { return g_modeless; }

bool PlatformDialog_ChooseFile(const FileDialogRequest& request, std::string* path) {
    if (PlatformDialog_IsScripted()) return DialogScript_TakeFileAnswer(request, path);
    // Wide buffers large enough for any path: a chosen path is never cut.
    std::vector<wchar_t> name(32768, L'\0');
    const std::wstring given = WideText_FromUtf8(request.name);
    // One place stays free, so the name remains terminated even when it is cut.
    given.copy(name.data(), std::min<size_t>(given.size(), name.size() - 1));
    std::wstring filter = WideText_FromUtf8(request.filter);
    // The common dialogs want pairs separated by null characters and closed by an extra one:
    // "Text|*.txt" becomes "Text", "*.txt" and an empty string.
    for (wchar_t& c : filter)
        if (c == L'|') c = L'\0';
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    std::wstring extension;
    if (request.save) {
        const size_t bar = request.filter.find('|');
        // The default extension comes from the first pattern. In "Text|*.txt|All|*.*" the bar is
        // at 4, the dot at 6 and the next bar at 10, which leaves the 3 characters "txt".
        // Searching from the bar skips dots in the description.
        const size_t dot = bar == std::string::npos ? std::string::npos : request.filter.find('.', bar);
        if (dot != std::string::npos) {
            const size_t end = request.filter.find('|', dot);
            extension =
                WideText_FromUtf8(request.filter.substr(dot + 1, end == std::string::npos ? end : end - dot - 1));
        }
    }
    static wchar_t customFilter[520] = {};
    const std::wstring title = WideText_FromUtf8(request.title), directory = WideText_FromUtf8(request.directory);
    // The file dialogs can change the process's current directory as the player browses; it is put
    // back below so that relative paths keep their meaning.
    wchar_t current[32768] = {};
    GetCurrentDirectoryW(32768, current);
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hInstance = GetModuleHandleW(nullptr);
    ofn.lpstrFilter = request.save && request.filter.empty() ? nullptr : filter.c_str();
    // The first filter shows in "Files of type" (0 would take the custom
    // filter).
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(name.size());
    ofn.lpstrInitialDir = request.directory.empty() ? nullptr : directory.c_str();
    ofn.lpstrTitle = request.title.empty() ? nullptr : title.c_str();
    BOOL chosen = FALSE;
    g_PlatformEngineHooks.modalDialogStart();
    if (request.save) {
        // The buffer keeps a pattern the player typed between calls; while
        // it holds none it is not passed, as an empty custom filter would
        // be the one selected.
        if (customFilter[0]) {
            ofn.lpstrCustomFilter = customFilter;
            ofn.nMaxCustFilter = 520;
        }
        // Added by the dialog when the player types a name without an extension.
        ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        chosen = GetSaveFileNameW(&ofn);
    } else {
        ofn.Flags = OFN_FILEMUSTEXIST;
        chosen = GetOpenFileNameW(&ofn);
    }
    g_PlatformEngineHooks.modalDialogEnd();
    SetCurrentDirectoryW(current);
    // Cancelled or failed: the caller's path stays untouched.
    if (!chosen) return false;
    *path = WideText_ToUtf8(name.data());
    return !path->empty();
}
