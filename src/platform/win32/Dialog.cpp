// Windows message box and the runtime-error dialog.
#include "platform/Dialog.h"
#include "platform/App.h"
#include "platform/DialogScript.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool DialogScript_DefaultScripted() { return false; }

namespace {

// Control ids of the error dialog.
constexpr int kIdEdit = 1001;
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 4;
constexpr int kIdCopy = 1063;
constexpr int kIdClear = 1064;

// Text and Ignore flag shared with the dialog procedure.
struct ErrorDialogRecord {
    std::string text;
    bool hasText = false;
    bool showIgnore = false;
};
// Filled by Platform_ErrorDialog before the dialog opens and changed by the Clear button. There is
// a single record, so only one error dialog can be open at a time.
ErrorDialogRecord g_dialog;

// Puts the text on the clipboard as CF_TEXT. The memory block belongs to this function until
// SetClipboardData succeeds; from then on the system owns it and it must not be freed here. Each
// earlier way out frees it.
void CopyToClipboard(HWND dialog) {
    if (!g_dialog.hasText) return;
    // CF_TEXT data must end in a null, so the terminator is counted: "abc" takes 4 bytes.
    std::size_t size = g_dialog.text.size() + 1;
    // The clipboard takes movable memory only, which is why the block is locked for the copy and
    // unlocked before it is handed over.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return;
    void* dst = GlobalLock(block);
    if (!dst) {
        GlobalFree(block);
        return;
    }
    std::memcpy(dst, g_dialog.text.c_str(), size);
    GlobalUnlock(block);
    if (!OpenClipboard(dialog)) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    CloseClipboard();
}

INT_PTR CALLBACK ErrorDialog_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        // The template holds the Ignore button in every case; it is hidden here when the caller
        // does not offer it.
        ShowWindow(GetDlgItem(dialog, kIdIgnore), g_dialog.showIgnore ? SW_SHOW : SW_HIDE);
        std::wstring wide = WideText_FromUtf8(g_dialog.text.c_str());
        SetDlgItemTextW(dialog, kIdEdit, wide.c_str());
        ShowWindow(dialog, SW_SHOWNORMAL);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // The close button and Escape (IDCANCEL) leave the dialog as Abort does.
        case kIdAbort:
        // EndDialog's second argument becomes the result of the modal call: IDOK stands for Abort
        // here and 0 for Ignore.
        case IDCANCEL: EndDialog(dialog, IDOK); return TRUE;
        case kIdIgnore: EndDialog(dialog, 0); return TRUE;
        case kIdCopy: CopyToClipboard(dialog); return TRUE;
        case kIdClear:
            // From now on Copy does nothing, so it leaves the clipboard's contents alone instead
            // of emptying them.
            g_dialog.hasText = false;
            g_dialog.text.clear();
            SetDlgItemTextW(dialog, kIdEdit, L" ");
            return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

// In-memory dialog template: "Code Error", 399 x 307 dialog units.
class TemplateWriter {
public:
    // Everything is appended as 16-bit words, the unit of a dialog template, so the order of the
    // calls is the layout in memory.
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) {
        // Low word first, as Windows keeps a DWORD in memory: 0x00010002 is written as 0x0002,
        // then 0x0001.
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s) Word(static_cast<WORD>(*s));
        Word(0);
    }
    void AlignDword() {
        // An odd count of words means the next one would lie off a 4-byte boundary: after 27 words
        // one zero is added and the item starts at word 28.
        if (m_words.size() % 2) Word(0);
    }
    // Writes one control in the order the template format fixes. Each item must start on a DWORD
    // boundary, so the padding comes before the style.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* title) {
        AlignDword();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        // This marker says that a predefined class number follows in place of a class name.
        Word(0xFFFF);
        Word(classAtom);
        Text(title);
        Word(0);  // no creation data
    }
    // The pointer goes into the vector's storage, so any later write may invalidate it.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    std::vector<WORD> m_words;
};

const DLGTEMPLATE* ErrorDialogTemplate() {
    // Static, so the words outlive the call; the template is written once and reused by later
    // dialogs.
    static TemplateWriter writer;
    static bool built = false;
    if (built) return writer.Get();
    built = true;
    constexpr WORD kButton = 0x0080;
    constexpr WORD kEdit = 0x0081;
    writer.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    writer.Dword(0);
    // Must equal the number of Item calls below, because the system reads exactly that many.
    writer.Word(5);  // controls
    writer.Word(0);
    writer.Word(0);
    writer.Word(399);
    writer.Word(307);
    writer.Word(0);  // no menu
    writer.Word(0);  // standard class
    writer.Text(L"Code Error");
    // The point size and the font name are present only because DS_SETFONT is in the style;
    // without that flag they must go too.
    writer.Word(8);
    writer.Text(L"MS Shell Dlg");
    writer.Item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 7, 385, 273,
                kIdEdit, kEdit, L"");
    writer.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 286, 50, 14, kIdAbort, kButton, L"Abort");
    writer.Item(BS_PUSHBUTTON | WS_TABSTOP, 65, 286, 50, 14, kIdIgnore, kButton, L"Ignore");
    writer.Item(BS_PUSHBUTTON | WS_TABSTOP, 291, 286, 50, 14, kIdCopy, kButton, L"Copy");
    writer.Item(BS_PUSHBUTTON | WS_TABSTOP, 342, 286, 50, 14, kIdClear, kButton, L"Clear");
    return writer.Get();
}

}  // namespace

// Shows the text and returns when the box is closed. The start and end hooks enclose both
// branches, so the engine sees the same pair of calls in a scripted run.
void Platform_MessageBoxUtf8(const char* text) {
    // Around the box (a scripted one stands for one that would block).
    g_PlatformEngineHooks.modalDialogStart();
    if (PlatformDialog_IsScripted()) {
        // Routed to the log: the text is printed, nothing blocks.
        std::fprintf(stderr, "[dialog] %s: %s\n", Platform_GetCaption(), text ? text : "");
        std::fflush(stderr);
        DialogScript_RecordMessageBox(text);
    } else {
        std::wstring wide = WideText_FromUtf8(text);
        std::wstring caption = WideText_FromUtf8(Platform_GetCaption());
        MessageBoxW(nullptr, wide.c_str(), caption.c_str(), MB_OK | MB_TOPMOST);
    }
    g_PlatformEngineHooks.modalDialogEnd();
}

DialogAnswer Platform_ErrorDialog(const char* text, bool showIgnore) {
    if (PlatformDialog_IsScripted()) {
        std::fprintf(stderr, "[dialog] Code Error: %s\n", text ? text : "");
        std::fflush(stderr);
        return DialogScript_TakeErrorAnswer(text, showIgnore);
    }
    g_dialog.text = text ? text : "";
    g_dialog.hasText = text != nullptr;
    g_dialog.showIgnore = showIgnore;
    INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), ErrorDialogTemplate(), nullptr,
                                             ErrorDialog_Proc, 0);
    // Ignore is returned only if it was offered; otherwise every way of leaving the dialog counts
    // as Abort.
    return (result == IDOK || !showIgnore) ? DialogAnswer::Abort : DialogAnswer::Ignore;
}

void Platform_DebugBreak() {
    // Without a debugger the breakpoint would be an unhandled exception and end the process.
    if (IsDebuggerPresent()) DebugBreak();
}
