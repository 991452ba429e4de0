// The script-error dialog, shown for real: its close button and Escape
// leave it as Abort does, even when it offers Ignore.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/Dialog.h"

namespace {

constexpr int kIdAbort = 3;   // the dialog's Abort button
constexpr int kIdIgnore = 4;  // and its Ignore button

// Shows the dialog with Ignore offered while a helper thread waits for it
// and does `leave` to it. A dialog still open two seconds later is answered
// with Ignore, so that a dialog that does not close fails the test instead
// of hanging it.
DialogAnswer LeaveBy(void (*leave)(HWND dialog), bool* closed) {
    std::atomic<bool> stayedOpen{false};
    std::thread helper([&] {
        HWND dialog = nullptr;
        for (int i = 0; i < 1000 && !dialog; ++i) {
            dialog = FindWindowW(L"#32770", L"Code Error");
            if (!dialog) Sleep(10);
        }
        if (!dialog) return;
        // The window is found as soon as it is made: its buttons and its
        // message loop come a moment later.
        for (int i = 0; i < 500 && !(GetDlgItem(dialog, kIdAbort) && IsWindowVisible(dialog)); ++i) Sleep(10);
        Sleep(50);
        leave(dialog);
        for (int i = 0; i < 200; ++i) {
            if (!IsWindow(dialog)) return;
            Sleep(10);
        }
        stayedOpen = true;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kIdIgnore, BN_CLICKED), 0);
    });
    const bool scripted = PlatformDialog_IsScripted();
    PlatformDialog_SetScripted(false);
    const DialogAnswer answer = Platform_ErrorDialog("an error to leave", true);
    PlatformDialog_SetScripted(scripted);
    helper.join();
    *closed = !stayedOpen;
    return answer;
}

TEST(ErrorDialog, CloseButtonAndEscapeAnswerAbort) {
    struct Case {
        const char* name;
        void (*leave)(HWND dialog);
    };
    const Case cases[] = {
        // What the caption's close button sends.
        {"close button", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        // Escape pressed on the focused button: the dialog's message loop
        // turns it into the cancel command.
        {"escape",
         [](HWND d) {
             HWND button = GetDlgItem(d, kIdAbort);
             PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
             PostMessageW(button, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
         }},
        {"the Abort button", [](HWND d) { PostMessageW(d, WM_COMMAND, MAKEWPARAM(kIdAbort, BN_CLICKED), 0); }},
    };
    for (const Case& c : cases) {
        bool closed = false;
        EXPECT_EQ(LeaveBy(c.leave, &closed), DialogAnswer::Abort) << c.name;
        EXPECT_TRUE(closed) << c.name << ": the dialog stayed open";
    }
}

}  // namespace
