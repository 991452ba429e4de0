// Vorrel.exe's platform builtins under Wine, driven as a player would:
// the asynchronous dialogs found by class and caption, typed into and
// answered with their buttons; url_open reaching the browser that a test
// ProgId names; the clipboard; and game_change handing the window over to
// a child process.
#include <gtest/gtest.h>

#include <windows.h>

#include <dlgs.h>
#include <tlhelp32.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"
#include "platform/win32/WideText.h"

namespace {

using namespace std::chrono_literals;

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Temporary names carry the process id: other checkouts run these tests too.
std::string TempName(const std::string& name) {
    return "vorrel_platform_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

std::string WriteGame(const std::string& name, const std::string& text) {
    const std::string path = TempFolder() + TempName(name) + ".win";
    const auto image = vtest::BuildGame(text);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    return path;
}

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    bool timedOut = false;
};

// Starts Vorrel.exe with its output in a file; dialogs are real unless
// `logDialogs`. `whileRunning` gets the process and the output file.
RunResult Start(const std::string& arguments, bool logDialogs,
                const std::function<void(const PROCESS_INFORMATION&, const std::string&)>& whileRunning = nullptr) {
    RunResult run;
    static int serial = 0;
    const std::string outPath = TempFolder() + TempName("out_" + std::to_string(++serial)) + ".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    SetEnvironmentVariableW(L"VORREL_DIALOGS", logDialogs ? L"log" : nullptr);
    const std::wstring program = HostPath(VORREL_EXE);
    std::wstring line = L"\"" + program + L"\" " + WideText_FromUtf8(arguments);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        CloseHandle(out);
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return run;
    }
    CloseHandle(out);
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    if (whileRunning) whileRunning(process, outPath);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        run.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    return run;
}

std::string Code(const std::string& name, const std::string& body) { return "[code " + name + "]\n" + body + "\n"; }

std::string PushString(const std::string& s) { return "push.s \"" + vtest::AsmEscaped(s) + "\"\nconv.s.v\n"; }
std::string MapValue(const char* key) {
    return PushString(key) + "push.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n";
}

std::string Game(const std::string& name, const std::string& code, const std::string& events) {
    return "[game]\nname = " + name +
           "\ndisplay_name = Platform Probe\nformat_version = 17\ngame_speed = 30\n"
           "debugger_disabled = true\nwindow_width = 320\nwindow_height = 240\n\n" +
           code + "\n[object o]\n" + events + "\n[room r0]\ninstance o 0 0\n";
}

// The visible dialog windows (#32770) of a process.
std::vector<HWND> Dialogs(DWORD processId) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t cls[32] = {};
            GetClassNameW(w, cls, 32);
            if (pid == s->pid && IsWindowVisible(w) && std::wstring(cls) == L"#32770") s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring Caption(HWND w) {
    wchar_t text[128] = {};
    GetWindowTextW(w, text, 128);
    return text;
}

void Click(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Waits for the next dialog of the process, answers it with `answer` and
// returns its caption and which controls it had.
bool Answer(DWORD pid, const std::function<void(HWND)>& answer, std::wstring* caption) {
    for (int i = 0; i < 400; ++i) {
        const std::vector<HWND> found = Dialogs(pid);
        if (!found.empty()) {
            *caption = Caption(found.front());
            answer(found.front());
            // Wait until it is gone before looking for the next one.
            for (int k = 0; k < 200 && IsWindowVisible(found.front()); ++k) std::this_thread::sleep_for(25ms);
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(PlatformWine, AsyncDialogsAreAnsweredWithTheirButtons) {
    const std::string create = PushString("Quit now?") + "call.i show_question_async(1)\npopz.v\n" + PushString("def") +
                               PushString("Name?") + "call.i get_string_async(2)\npopz.v\n" + PushString("pw") +
                               PushString("bob") + "call.i get_login_async(2)\npopz.v\n";
    const std::string async = MapValue("password") + MapValue("username") + MapValue("result") + MapValue("status") +
                              PushString("probe: {0} {1} {2} {3}") + "call.i show_debug_message(5)\npopz.v\n" +
                              PushString("username") +
                              "push.v builtin.$async_load$\ncall.i ds_map_exists(2)\npush.i.e 1\nset.i.v eq\n"
                              "bf done\npush.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\ndone:\n";
    const std::string game =
        WriteGame("dialogs", Game("probe_dialogs", Code("c_create", create) + Code("c_async", async),
                                  "event create = c_create\nevent other 63 = c_async\n"));
    std::vector<std::wstring> captions;
    bool order = true;
    RunResult r = Start("-game " + Quote(game), false, [&](const PROCESS_INFORMATION& p, const std::string&) {
        std::wstring caption;
        order &= Answer(
            p.dwProcessId,
            [&](HWND d) {
                order &= GetDlgItem(d, 1066) != nullptr;  // the question comes first
                Click(d, 1066);                           // Yes
            },
            &caption);
        captions.push_back(caption);
        order &= Answer(
            p.dwProcessId,
            [&](HWND d) {
                order &= GetDlgItem(d, 1061) != nullptr;
                SetDlgItemTextW(d, 1061, L"Zo\u00eb 12");
                Click(d, IDOK);
            },
            &caption);
        captions.push_back(caption);
        order &= Answer(
            p.dwProcessId,
            [&](HWND d) {
                order &= GetDlgItem(d, 1070) != nullptr && GetDlgItem(d, 1062) != nullptr;
                SetDlgItemTextW(d, 1070, L"ann");
                SetDlgItemTextW(d, 1062, L"s3cret");
                Click(d, IDOK);
            },
            &caption);
        captions.push_back(caption);
    });
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_TRUE(order) << r.out;
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"Platform Probe", L"Platform Probe", L"Login"}));
    EXPECT_NE(r.out.find("probe: 1 1 undefined undefined"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe: 1 Zo\xc3\xab 12 undefined undefined"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe: 4 undefined ann s3cret"), std::string::npos) << r.out;
}

// The current folder, ending in a separator.
std::string CurrentFolder() {
    char folder[MAX_PATH] = {};
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
    std::string s(folder, n < MAX_PATH ? n : 0);
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

// The file dialogs as a player uses them: the open dialog shows its first
// filter and takes a typed path, outside the game's folders or in the
// program's current folder (which the save and program areas would map
// elsewhere), which the game then reads without a refusal; the save dialog
// shows its first filter too (not an empty "Files of type" box) and is
// cancelled.
TEST(PlatformWine, FileDialogsShowTheirFirstFilterAndTheChosenFileReads) {
    // The game file lies in the temporary folder; Vorrel.exe starts in this
    // process's current folder.
    for (const std::string& chosen :
         {"Z:\\tmp\\" + TempName("chosen") + ".txt", CurrentFolder() + TempName("chosen_here") + ".txt"}) {
        SCOPED_TRACE(chosen);
        std::ofstream(chosen) << "chosen text";
        const std::string create = PushString("") + PushString("Text files|*.txt|All|*.*") +
                                   "call.i get_open_filename(2)\npop.v.v global.$f$\n"
                                   "push.v global.$f$\ncall.i file_text_open_read(1)\npop.v.v global.$h$\n"
                                   "push.v global.$h$\ncall.i file_text_read_string(1)\n" +
                                   PushString("probe: read {0}") + "call.i show_debug_message(2)\npopz.v\n" +
                                   "push.v global.$h$\ncall.i file_text_close(1)\npopz.v\n" + PushString("") +
                                   PushString("Data|*.dat|All|*.*") + "call.i get_save_filename(2)\n" +
                                   PushString("probe: saved [{0}]") +
                                   "call.i show_debug_message(2)\npopz.v\npush.i.e 0\nconv.i.v\n"
                                   "call.i game_end(1)\npopz.v\n";
        const std::string game =
            WriteGame("files", Game("probe_files", Code("c_create", create), "event create = c_create\n"));
        // The "Files of type" box of a file dialog, once the dialog has filled it.
        auto fileType = [](HWND d) {
            std::this_thread::sleep_for(300ms);
            wchar_t text[64] = {};
            GetDlgItemTextW(d, cmb1, text, 64);
            return std::wstring(text);
        };
        std::wstring openType, saveType;
        RunResult r = Start("-game " + Quote(game), false, [&](const PROCESS_INFORMATION& p, const std::string&) {
            std::wstring caption;
            Answer(
                p.dwProcessId,
                [&](HWND d) {
                    openType = fileType(d);
                    const std::wstring path = WideText_FromUtf8(chosen);
                    SetDlgItemTextW(d, edt1, path.c_str());
                    SetDlgItemTextW(d, cmb13, path.c_str());
                    Click(d, IDOK);
                },
                &caption);
            Answer(
                p.dwProcessId,
                [&](HWND d) {
                    saveType = fileType(d);
                    Click(d, IDCANCEL);
                },
                &caption);
        });
        EXPECT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(openType, L"Text files");
        EXPECT_EQ(saveType, L"Data");
        EXPECT_NE(r.out.find("probe: read chosen text"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("probe: saved []"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("not allowing file operation"), std::string::npos) << r.out;
        DeleteFileA(chosen.c_str());
    }
}

// A test ProgId in the throw-away prefix whose open command is the recorder.
struct TestBrowser {
    std::string record = TempFolder() + "vorrel_url_record.txt";
    TestBrowser() {
        const std::wstring command = L"\"" + HostPath(URL_RECORDER) + L"\" --url \"%1\"";
        RegSetKeyValueW(HKEY_CLASSES_ROOT, L"VorrelTestUrl\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                        DWORD((command.size() + 1) * sizeof(wchar_t)));
        const wchar_t progId[] = L"VorrelTestUrl";
        RegSetKeyValueW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice",
                        L"Progid", REG_SZ, progId, sizeof progId);
        SetEnvironmentVariableW(L"VORREL_URL_RECORD", WideText_FromUtf8(record).c_str());
        DeleteFileA(record.c_str());
    }
    ~TestBrowser() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"VorrelTestUrl");
        RegDeleteTreeW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice");
        SetEnvironmentVariableW(L"VORREL_URL_RECORD", nullptr);
        DeleteFileA(record.c_str());
    }
    std::string Recorded() {
        for (int i = 0; i < 200; ++i) {
            const std::string text = ReadAll(record);
            if (!text.empty()) return text;
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }
};

TEST(PlatformWine, UrlOpenStartsTheDefaultBrowserWithTheUrlAsOneArgument) {
    TestBrowser browser;
    // The game opens a URL, round-trips the clipboard and names its graphics
    // adapter, then runs until the runner closes its window.
    const std::string create =
        PushString("https://example.org/a b\"c") + "call.i url_open(1)\n" + PushString("probe: opened {0}") +
        "call.i show_debug_message(2)\npopz.v\n" + PushString("h\xc3\xa9llo \xf0\x9f\x98\x80") +
        "call.i clipboard_set_text(1)\npopz.v\n" + "call.i clipboard_get_text(0)\n" + PushString("probe: clip [{0}]") +
        "call.i show_debug_message(2)\npopz.v\n" + PushString("video_adapter_description") +
        "call.i os_get_info(0)\ncall.i ds_map_find_value(2)\n" + PushString("probe: adapter [{0}]") +
        "call.i show_debug_message(2)\npopz.v\ncall.i window_device(0)\n" + PushString("probe: device {0}") +
        "call.i show_debug_message(2)\npopz.v\n";
    const auto image = vtest::BuildGame(Game("probe_url", Code("c_create", create), "event create = c_create\n"));
    const VorrelExeRun r = VorrelExe_RunGame(VORREL_EXE, image.bytes, TempName("url"), 300);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.windowShown) << r.log;
    EXPECT_NE(r.log.find("probe: opened 0"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("probe: clip [h\xc3\xa9llo \xf0\x9f\x98\x80]"), std::string::npos) << r.log;
    // The device's adapter has a name, and window_device is the device.
    EXPECT_EQ(r.log.find("probe: adapter []"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("probe: adapter ["), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("probe: device "), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("probe: device null"), std::string::npos) << r.log;
    const std::string line = browser.Recorded();
    // The quote and the blank are encoded: the URL stays one argument.
    EXPECT_NE(line.find("--url \"https://example.org/a%20b%22c\""), std::string::npos) << line;
}

// The process that started `pid` (0 when it is gone).
DWORD ParentOf(DWORD pid) {
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// The visible game window of `pid`, or with `child` of a process `pid`
// started (other tests run games of their own at the same time).
HWND GameWindow(DWORD pid, bool child) {
    for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w; w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (!IsWindowVisible(w)) continue;
        if (child ? owner != pid && ParentOf(owner) == pid : owner == pid) return w;
    }
    return nullptr;
}

TEST(PlatformWine, GameChangeHandsTheWindowToTheNextGame) {
    const std::string log = TempFolder() + TempName("second") + ".log";
    DeleteFileA(log.c_str());
    // The second game counts frames and ends after a second.
    const std::string second = WriteGame(
        "second",
        "[game]\nname = probe_second\ndisplay_name = Second\nformat_version = 17\ngame_speed = 30\n"
        "debugger_disabled = true\nwindow_width = 320\nwindow_height = 240\n\n[global_init]\ncode = c_init\n\n" +
            Code("c_init", "push.i.e 0\npop.v.i global.$n$") + vtest::LogCode("c_create", "probe: second game") +
            Code("c_step",
                 "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\npush.v global.$n$\n"
                 "push.i.e 30\nset.i.v ge\nbf done\npush.i.e 0\nconv.i.v\ncall.i game_end(1)\n"
                 "popz.v\ndone:") +
            "\n[object o]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n");
    // The first game changes at its tenth frame.
    const std::string first =
        WriteGame("first", Game("probe_first",
                                "[global_init]\ncode = c_init\n\n" + Code("c_init", "push.i.e 0\npop.v.i global.$n$") +
                                    Code("c_step",
                                         "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\npush.v "
                                         "global.$n$\npush.i.e 10\nset.i.v eq\nbf done\n" +
                                             PushString("-game \"" + second + "\" -output \"" + log + "\"") +
                                             PushString("") + "call.i game_change(2)\npopz.v\ndone:"),
                                "event step 0 = c_step\n"));
    RECT parentRect{}, childRect{};
    bool sawChild = false;
    RunResult r = Start("-game " + Quote(first), true, [&](const PROCESS_INFORMATION& p, const std::string&) {
        HWND parent = nullptr;
        for (int i = 0; i < 400 && !parent; ++i) {
            parent = GameWindow(p.dwProcessId, false);
            if (!parent) std::this_thread::sleep_for(50ms);
        }
        if (parent) GetWindowRect(parent, &parentRect);
        for (int i = 0; i < 400 && !sawChild; ++i) {
            if (HWND child = GameWindow(p.dwProcessId, true)) {
                GetWindowRect(child, &childRect);
                sawChild = true;
            } else {
                std::this_thread::sleep_for(25ms);
            }
        }
    });
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    ASSERT_TRUE(sawChild) << r.out;
    EXPECT_EQ(childRect.left, parentRect.left);
    EXPECT_EQ(childRect.top, parentRect.top);
    EXPECT_EQ(childRect.right - childRect.left, parentRect.right - parentRect.left);
    EXPECT_EQ(childRect.bottom - childRect.top, parentRect.bottom - parentRect.top);
    std::string second_log;
    for (int i = 0; i < 200 && second_log.find("###game_end###") == std::string::npos; ++i) {
        second_log = ReadAll(log);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(second_log.find("probe: second game"), std::string::npos) << second_log;
}

// The game's window from its header: flag 0x1 starts in full screen over
// the whole monitor (not a header-sized borderless window); a header
// without a size starts with the window's 800 x 480, device included.
TEST(PlatformWine, HeaderWindowSizesAndFullScreen) {
    struct Case {
        const char* name;
        const char* header;
        int width, height;  // client size; 0: the screen's
    } const cases[] = {
        {"nosize", "window_width = 0\nwindow_height = 0\n", 800, 480},
        {"fullscreen", "window_width = 320\nwindow_height = 240\nflags = 0x1\n", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string game =
            WriteGame(c.name, "[game]\nname = probe_" + std::string(c.name) +
                                  "\nformat_version = 17\ngame_speed = 30\ndebugger_disabled = true\n" + c.header +
                                  "\n" + Code("c_step", "push.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v") +
                                  "\n[object o]\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n");
        RECT client{};
        bool sawWindow = false;
        RunResult r = Start("-game " + Quote(game), true, [&](const PROCESS_INFORMATION& p, const std::string&) {
            for (int i = 0; i < 400 && !sawWindow; ++i) {
                for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
                     w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
                    DWORD pid = 0;
                    GetWindowThreadProcessId(w, &pid);
                    if (pid == p.dwProcessId && GetClientRect(w, &client)) sawWindow = true;
                }
                if (!sawWindow) std::this_thread::sleep_for(10ms);
            }
        });
        EXPECT_FALSE(r.timedOut) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Failed to initialise the graphics device"), std::string::npos) << c.name << r.out;
        EXPECT_NE(r.out.find("###game_end###0"), std::string::npos) << c.name << "\n" << r.out;
        ASSERT_TRUE(sawWindow) << c.name << "\n" << r.out;
        const int w = c.width ? c.width : GetSystemMetrics(SM_CXSCREEN);
        const int h = c.height ? c.height : GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(client.right - client.left, w) << c.name;
        EXPECT_EQ(client.bottom - client.top, h) << c.name;
    }
}

// Vorrel.exe started with no game and none beside it: one box naming the
// file it looked for, exit status 1.
TEST(PlatformWine, NoGameShowsOneBoxNamingTheDefaultFile) {
    RunResult r = Start("", true);
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    int dialogs = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[dialog]", 0) != 0) continue;
        ++dialogs;
        EXPECT_NE(line.find("data.win"), std::string::npos) << line;
    }
    EXPECT_EQ(dialogs, 1) << r.out;
}

}  // namespace

// Wine draws the caption buttons of every window with the Marlett font
// ("r" is the close button, "0" and "1" minimise and maximise). Without it
// in the prefix the buttons show those letters.
TEST(PlatformWine, TheCaptionButtonFontIsInstalled) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcscpy(wanted.lfFaceName, L"Marlett");
    int families = 0;
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count) -> int {
            ++*reinterpret_cast<int*>(count);
            return 1;
        },
        reinterpret_cast<LPARAM>(&families), 0);
    EXPECT_GT(families, 0) << "no Marlett font in the prefix";

    // A font asked for by that name is that font, with a glyph for the close button.
    HFONT font = CreateFontW(16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SYMBOL_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Marlett");
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    WORD glyph = 0xFFFF;
    GetGlyphIndicesW(screen, L"r", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    EXPECT_STREQ(face, L"Marlett");
    EXPECT_NE(glyph, 0xFFFF);
}
