// Vorrel.exe under Wine as a player runs it: the bundled network example
// (TCP, a WebSocket server and a WinHTTP client, reliable UDP) and a game
// that makes HTTP requests over WinINet against a small server of this
// test, one of which is cut short.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttp.h"
#include "TestGames.h"
#include "platform/win32/WideText.h"

namespace {

// Runs the real program on small games and judges it by what they print and by its exit code.
// WriteGame turns a game's text into an image file, Program picks the executable, and RunGame
// starts it and hands back its output, which the tests search for expected lines. For the HTTP
// tests a LoopbackHttp server answers through TinyHttpAnswer; it has to exist before the game is
// written, because its port becomes part of the game's text.
std::string WriteGame(const std::string& name, const std::string& text) {
    const std::string path = TempFolder() + "vorrel_net_" + name + ".win";
    const auto image = vtest::BuildGame(text);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    return path;
}

// Vorrel.exe, or under Wine a copy that Wine presents as a given Windows
// version (the prefix's default is older than WebSocket support).
std::wstring Program(const wchar_t* copyName, const wchar_t* version) {
    const std::wstring original = HostPath(VORREL_EXE);
    // Outside Wine the version is ignored and the program itself is run.
    if (!UnderWine() || !version) return original;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring copy = std::wstring(temp) + copyName;
    // FALSE lets the copy replace one left by an earlier run, so an outdated program is not
    // tested.
    CopyFileW(original.c_str(), copy.c_str(), FALSE);
    // Wine keeps settings for single programs under AppDefaults, by the file name of the
    // executable. Copies with different names can therefore be given different versions without
    // touching the original.
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + copyName;
    // The size is in bytes and includes the closing zero: "win10" is 6 characters of 2 bytes, 12
    // in all.
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Version", REG_SZ, version,
                    DWORD((wcslen(version) + 1) * sizeof(wchar_t)));
    return copy;
}

std::string RunGame(const std::wstring& program, const std::string& game, DWORD* exitCode, DWORD limitMs = 90000) {
    // Numbers the output files, so that each run in this process reads only its own.
    static int serial = 0;
    const std::string outPath = TempFolder() + "vorrel_net_out_" + std::to_string(++serial) + ".txt";
    // Set before the start, because a new process gets its environment when it is created.
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    PROCESS_INFORMATION process;
    // The program's path appears twice, once as the file to start and once as the first word of
    // the command line. The quotes keep paths with spaces in one piece.
    if (!StartWithOutput(program, L"\"" + program + L"\" -game \"" + WideText_FromUtf8(game) + L"\"", outPath,
                         &process)) {
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // an empty text returned.
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return "";
    }
    *exitCode = VorrelExe_Wait(process, limitMs);
    const std::string text = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    return text;
}

// Each search starts where the last match began, not behind it, so an entry listed twice would
// match the same place twice. The ASSERT leaves only this function; the calling test goes on with
// its other checks.
void ExpectInOrder(const std::string& out, const std::vector<const char*>& lines) {
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found;
    }
}

// The answers of the tiny HTTP server: "/hello" answers whole, "/short"
// announces 100,000 bytes and closes after 5,000, "/stall" sends 100 of
// them and waits.
void TinyHttpAnswer(SOCKET c, const std::string& request, const std::atomic<bool>& stopping) {
    // A result of 0 means that the request starts with this text, not merely that it contains it.
    if (request.find("GET /stall") == 0) {
        // A few bytes of a long body, then nothing until the test ends.
        LoopbackHttp::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
        LoopbackHttp::Send(c, std::string(100, 's'));
        while (!stopping) Sleep(50);
    } else if (request.find("GET /short") == 0) {
        LoopbackHttp::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
        // 5,000 of the 100,000 announced bytes: the client can tell only from the length that the
        // body is incomplete.
        LoopbackHttp::Send(c, std::string(5000, 'y'));
    } else {
        // "hello world" is 11 characters, the length announced and the count the test expects.
        // Every path other than the two above gets this answer.
        LoopbackHttp::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world");
    }
}

std::string HttpGame(int port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The raw string is interrupted twice to insert the server's address. The game counts finished
    // answers in n: after the first, 1 is below 2 and it goes on; after the second it ends. Events
    // with status 1 are not counted. If answers are missing, the alarm prints "no answer" after
    // 900 steps, 15 seconds at 60 a second.
    return R"([game]
name = httpprobe
display_name = httpprobe
format_version = 17
game_speed = 60
debugger_disabled = true

[code c_create]
push.i.e 0
pop.v.i self.$n$
push.s ")" +
           base + R"(/hello"
conv.s.v
call.i http_get(1)
popz.v
push.s ")" +
           base + R"(/short"
conv.s.v
call.i http_get(1)
popz.v
push.i 900
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v

[code c_async]
push.s "status"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
pop.v.v self.$st$
push.v self.$st$
push.i.e 1
set.i.v eq
bt done
push.s "result"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
call.i string_length(1)
push.s "http_status"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.v self.$st$
push.s "url"
conv.s.v
push.v builtin.$async_load$
call.i ds_map_find_value(2)
push.s "http: {0} status {1} http_status {2} bytes {3}"
conv.s.v
call.i show_debug_message(5)
popz.v
push.v self.$n$
push.i.e 1
add.i.v
pop.v.v self.$n$
push.v self.$n$
push.i.e 2
set.i.v lt
bt done
call.i game_end
popz.v
done:

[code c_timeout]
push.s "http: no answer"
conv.s.v
call.i show_debug_message(1)
popz.v
call.i game_end
popz.v

[object o]
event create = c_create
event other 62 = c_async
event alarm 0 = c_timeout

[room r0]
instance o 0 0
)";
}

}  // namespace

TEST(VorrelExeNetwork, ExampleExchangesTcpWebSocketAndReliableUdp) {
    const std::string game =
        WriteGame("example", ReadAll(std::string(VORREL_SOURCE_DIR) + "/examples/network/game.txt"));
    DWORD code = 99;
    const std::string out = RunGame(Program(L"VorrelNet10.exe", L"win10"), game, &code);
    EXPECT_EQ(code, 0u) << out;
    // Checked as three separate lists, because the exchanges may overlap: the order is fixed
    // within each one but not between them.
    ExpectInOrder(out, {"client: connected (succeeded = 1)", "client: got pong (3)", "client: three answers"});
    ExpectInOrder(out, {"ws client: connected (succeeded = 1)", "ws server: got hello over a websocket",
                        "ws client: got welcome"});
    ExpectInOrder(out, {"udp: sent 20 bytes reliably", "udp: got a reliable datagram"});
    EXPECT_NE(out.find("all three exchanges done, ending the game"), std::string::npos) << out;
}

TEST(VorrelExeNetwork, WebSocketSocketsNeedWindows8) {
    if (!UnderWine()) GTEST_SKIP() << "the older Windows version is only presented under Wine";
    const std::string game =
        WriteGame("example7", ReadAll(std::string(VORREL_SOURCE_DIR) + "/examples/network/game.txt"));
    DWORD code = 99;
    // Only the message is checked, not the exit code, and the limit is shorter than the usual 90
    // seconds.
    const std::string out = RunGame(Program(L"VorrelNet7.exe", L"win7"), game, &code, 20000);
    EXPECT_NE(out.find("WebSocket is only available on Windows 8 and newer"), std::string::npos) << out;
}

TEST(VorrelExeNetwork, HttpGetsOverWinInetAndABodyCutShortFails) {
    LoopbackHttp server(TinyHttpAnswer);
    const std::string game = WriteGame("http", HttpGame(server.port));
    DWORD code = 99;
    const std::string out = RunGame(HostPath(VORREL_EXE), game, &code);
    EXPECT_EQ(code, 0u) << out;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    EXPECT_NE(out.find("http: " + base + "/hello status 0 http_status 200 bytes 11"), std::string::npos) << out;
    // The headers arrived before the connection closed, so http_status is 200 although the request
    // as a whole failed with -1.
    EXPECT_NE(out.find("http: " + base + "/short status -1 http_status 200"), std::string::npos) << out;
    // The alarm also ends the game through game_end, so the exit code alone would not show that an
    // answer was missing.
    EXPECT_EQ(out.find("http: no answer"), std::string::npos) << out;
}

// The game ends while a request waits for the rest of its body: the request
// is cancelled and the program ends at once, writing nothing into the maps
// it freed.
TEST(VorrelExeNetwork, EndingTheGameCancelsARequestOnTheWire) {
    LoopbackHttp server(TinyHttpAnswer);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    // The game ends itself at the first event with status 1, while the server is still holding
    // back the rest of the body. There is no alarm here, so without that event nothing in the game
    // would end it.
    const std::string text =
        "[game]\nname = httpstall\nformat_version = 17\ngame_speed = 60\n"
        "debugger_disabled = true\n\n[code c_create]\n"
        "push.s \"" +
        base +
        "/stall\"\nconv.s.v\ncall.i http_get(1)\npopz.v\n\n"
        "[code c_async]\npush.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\n"
        "call.i ds_map_find_value(2)\npush.i.e 1\nset.i.v eq\nbf done\n"
        "push.s \"ending\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\ndone:\n\n"
        "[object o]\nevent create = c_create\nevent other 62 = c_async\n\n"
        "[room r0]\ninstance o 0 0\n";
    const std::string game = WriteGame("stall", text);
    DWORD code = 99;
    const std::string out = RunGame(HostPath(VORREL_EXE), game, &code, 30000);
    EXPECT_EQ(code, 0u) << out;
    // Shows that the game was ended from the event, with the request still open, and not for some
    // other reason.
    EXPECT_NE(out.find("ending"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to find ResponseHeaders map"), std::string::npos) << out;
}
