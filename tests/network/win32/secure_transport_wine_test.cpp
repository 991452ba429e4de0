// HTTPS and secure WebSockets in Vorrel.exe under Wine, with the system's
// own certificate checks: a test authority made here with openssl is added
// to the build machine's trust store (update-ca-certificates; the tests run
// as root), which Wine's crypto library reads, and loopback servers of the
// build machine (peers/peer.py) serve HTTPS and WSS with a certificate it
// signed. http_get, http_request and the WebSocket client reach them; a
// self-signed server and one whose certificate names another host are
// refused by the transport.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"
#include "platform/win32/WideText.h"

namespace {

// Runs a bash script on the build machine; what it printed, ending in
// "status N".
std::string RunScript(const SharedFolder& folder, const std::string& name, const std::string& script) {
    // The script goes through a file, which spares it the quoting of a command line. Binary mode
    // keeps the line ends as bash expects them, and the temporary stream closes at the end of the
    // statement, so the file is complete before bash starts.
    std::ofstream(folder.Windows(name + ".sh"), std::ios::binary) << script << "\n";
    // The status is printed by an outer script, because the inner one may leave early through exit
    // or set -e and would never reach a last line of its own. The same folder is written to by its
    // Windows path and named to bash by its Unix path.
    std::ofstream(folder.Windows(name + "_run.sh"), std::ios::binary)
        << "bash '" << folder.Unix(name + ".sh") << "'\necho \"status $?\"\n";
    const std::string out = folder.Windows(name + ".txt");
    // Wine maps drive Z: to the root of the build machine. An empty answer holds neither "status
    // 0" nor "not root", so a failed start counts as not ready and not as a reason to skip.
    if (!StartOnBuildMachine(L"Z:\\bin\\bash", WideText_FromUtf8("bash " + folder.Unix(name + "_run.sh")), out))
        return "";
    return WaitForText(out, "status ", 120000);
}

// The test authority, a leaf for localhost it signed, a leaf for another
// host it signed, and a self-signed leaf for localhost; the authority is
// added to the system's trust store while the test runs.
class TrustedTestAuthority {
public:
    // Writes one script and runs it. The authority's key and certificate are made first because
    // the two leaves are signed with them; the self-signed one needs neither.
    explicit TrustedTestAuthority(const SharedFolder& folder) : m_folder(folder) {
        // update-ca-certificates takes only files ending in .crt from this folder. The path is
        // kept in a member because the destructor has to remove the very same file.
        m_installed =
            "/usr/local/share/ca-certificates/vorrel-wine-test-" + std::to_string(GetCurrentProcessId()) + ".crt";
        // The lambda is called on the spot, and leaf holds the finished shell commands, not a file
        // name. The host goes into subjectAltName because that is where a client looks for the
        // name it connected to.
        const std::string leaf = [](const char* name, const char* host) {
            // The doubled backslash leaves a backslash and an n in the script, which printf turns
            // into the line ends of the extension file.
            return std::string("openssl req -newkey rsa:2048 -nodes -keyout ") + name + ".key -out " + name +
                   ".csr -subj '/CN=" + host + "' && printf 'subjectAltName=DNS:" + host +
                   "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > " + name +
                   ".ext && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
                   name + ".pem -days 2 -extfile " + name + ".ext";
        }("leaf", "localhost");
        // This leaf is signed by the trusted authority but names another host, so only the check
        // of the name can refuse it. The self-signed one is the reverse: the right name, but no
        // trusted issuer.
        const std::string other = std::string("openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr ") +
                                  "-subj '/CN=wrong.example' && printf 'subjectAltName=DNS:wrong.example\\n' > " +
                                  "other.ext && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key " +
                                  "-CAcreateserial -out other.pem -days 2 -extfile other.ext";
        // The check for root comes before the exec line, which discards all later output; after
        // it, "not root" would never be seen. The status line still gets out, since the outer
        // script prints it and the redirection holds only for the inner bash.
        const std::string script =
            "set -e\ncd '" + folder.unixPath + "'\n[ \"$(id -u)\" = 0 ] || { echo 'not root'; exit 3; }\n" +
            "exec >/dev/null 2>&1\n" +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=Vorrel Wine Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign\n" +
            leaf + "\n" + other +
            "\nopenssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj '/CN=localhost' "
            "-addext subjectAltName=DNS:localhost\n"
            "install -m 644 ca.pem '" +
            m_installed + "'\nupdate-ca-certificates\n";
        m_made = RunScript(folder, "authority", script);
    }
    ~TrustedTestAuthority() {
        // Deleting the file is not enough: the second command rebuilds the system's collected
        // certificates without it. This also runs when the constructor's script failed or the test
        // is skipped, and rm -f accepts a file that was never installed.
        RunScript(m_folder, "untrust", "rm -f '" + m_installed + "'\nupdate-ca-certificates >/dev/null 2>&1");
    }
    bool Ready() const { return m_made.find("status 0") != std::string::npos; }
    bool NotRoot() const { return m_made.find("not root") != std::string::npos; }
    const std::string& Said() const { return m_made; }

private:
    // Only a reference, used again by the destructor, so the folder must outlive this object.
    const SharedFolder& m_folder;
    std::string m_installed, m_made;
};

// A loopback server of peers/peer.py on the build machine for three
// minutes; its port, or 0.
int StartPeer(const SharedFolder& folder, const std::string& name, const std::string& arguments) {
    // The output file is also the channel by which the server tells its port.
    const std::string out = folder.Windows(name + ".txt");
    // It ends by itself: its handle cannot be waited on or ended from here.
    const std::string line =
        "timeout 180 /usr/bin/python3 " + std::string(VORREL_SOURCE_DIR) + "/tests/network/peers/peer.py " + arguments;
    // The command line starts with the program's own name, as its argument zero; the 180 is the
    // number of seconds after which timeout ends the server.
    if (!StartOnBuildMachine(L"Z:\\usr\\bin\\timeout", WideText_FromUtf8(line), out)) return 0;
    const std::string said = WaitForText(out, "\n", 20000);
    int port = 0;
    // The first line must read like "port 40123". Anything else, such as a Python error, gives 0,
    // which the test takes as a server that did not start.
    return sscanf(said.c_str(), "port %d", &port) == 1 ? port : 0;
}

std::string RunGame(const std::string& game, DWORD* exitCode) {
    const std::string outPath = TempFolder() + "vorrel_secure_out.txt";
    PROCESS_INFORMATION process;
    // On a failed start the exit code is left as the caller set it, so the caller's 99 makes its
    // check for 0 fail.
    if (!VorrelExe_Start(VORREL_EXE, game, outPath, &process)) return "";
    *exitCode = VorrelExe_Wait(process, 90000);
    const std::string text = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    return text;
}

// A game that asks three HTTPS servers for /hello with http_get, the good
// one again with http_request, and opens a WebSocket to the good and the
// self-signed WSS servers, sending "hello" on each that connects; it prints
// each answer and ends after 15 s.
std::string SecureGame(int https, int selfSigned, int otherName, int wss, int wssSelfSigned) {
    const auto url = [](const char* scheme, int port, const char* path) {
        return std::string(scheme) + "://localhost:" + std::to_string(port) + path;
    };
    // Arguments are converted to variants before the call, the number in brackets is their count,
    // and popz drops the returned request id.
    const auto get = [](const std::string& u) {
        return "push.s \"" + u + "\"\nconv.s.v\ncall.i http_get(1)\npopz.v\n";
    };
    // Arguments are pushed last first: 0, the URL, then the socket. The socket's id is also kept
    // in a global, so that the network event can tell the good connection from the other.
    const auto socket = [](const std::string& u, const char* slot) {
        return "push.i.e 7\nconv.i.v\ncall.i network_create_socket(1)\npop.v.v global.$" + std::string(slot) +
               "$\npush.i.e 0\nconv.i.v\npush.s \"" + u + "\"\nconv.s.v\npush.v global.$" + slot +
               "$\ncall.i network_connect_raw_async(3)\npopz.v\n";
    };
    // The alarm is set to 900 steps, at 60 a second 15 seconds. In c_http an event with status 1
    // prints nothing, so each request shows only its other outcomes. In c_net, type 4 prints the
    // "succeeded" value and sends "hello", while type 3 prints the text read from the received
    // buffer. The comparison with global good gives the 1 or 0 after "good" in both lines, and the
    // test tells the two servers apart by it. Arguments are pushed in reverse here too, so the
    // format string comes last.
    return "[game]\nname = secureprobe\nformat_version = 17\ngame_speed = 60\ndebugger_disabled = true\n\n"
           "[code c_create]\n" +
           get(url("https", https, "/hello")) + get(url("https", selfSigned, "/hello")) +
           get(url("https", otherName, "/hello")) +
           "call.i ds_map_create(0)\npop.v.v self.$headers$\n"
           "push.s \"\"\nconv.s.v\npush.v self.$headers$\npush.s \"GET\"\nconv.s.v\npush.s \"" +
           url("https", https, "/hello/request") + "\"\nconv.s.v\ncall.i http_request(4)\npopz.v\n" +
           socket(url("wss", wss, "/x"), "good") + socket(url("wss", wssSelfSigned, "/x"), "bad") +
           "push.i 900\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i alarm_set(2)\npopz.v\n\n"
           "[code c_http]\n"
           "push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "push.i.e 1\nset.i.v eq\nbt done\n"
           "push.s \"result\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "push.s \"url\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "push.s \"https: {0} status {1} result {2}\"\nconv.s.v\ncall.i show_debug_message(4)\npopz.v\n"
           "done:\n\n"
           "[code c_net]\n"
           "push.s \"type\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "pop.v.v self.$t$\n"
           "push.s \"id\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "pop.v.v self.$from$\n"
           "push.v self.$from$\npush.v self.$t$\npush.s \"net: type {0} socket {1}\"\nconv.s.v\n"
           "call.i show_debug_message(3)\npopz.v\n"
           "push.v self.$t$\npush.i.e 4\nset.i.v eq\nbf not_connected\n"
           "push.s \"succeeded\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
           "push.v self.$from$\npush.v global.$good$\nset.v.v eq\nconv.b.v\n"
           "push.s \"wss: good {0} connected {1}\"\nconv.s.v\ncall.i show_debug_message(3)\npopz.v\n"
           // "hello" as one raw message: buffer_create(64, buffer_grow, 1), buffer_write(b, buffer_string, ...)
           "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 64\nconv.i.v\ncall.i buffer_create(3)\n"
           "pop.v.v self.$buf$\npush.s \"hello\"\nconv.s.v\npush.i.e 11\nconv.i.v\npush.v self.$buf$\n"
           "call.i buffer_write(3)\npopz.v\npush.v self.$buf$\ncall.i buffer_tell(1)\npush.v self.$buf$\n"
           "push.v self.$from$\ncall.i network_send_raw(3)\npopz.v\n"
           "b net_done\nnot_connected:\n"
           "push.v self.$t$\npush.i.e 3\nset.i.v eq\nbf net_done\n"
           "push.i.e 11\nconv.i.v\npush.s \"buffer\"\nconv.s.v\npush.v builtin.$async_load$\n"
           "call.i ds_map_find_value(2)\ncall.i buffer_read(2)\n"
           "push.v self.$from$\npush.v global.$good$\nset.v.v eq\nconv.b.v\n"
           "push.s \"wss: good {0} got {1}\"\nconv.s.v\ncall.i show_debug_message(3)\npopz.v\n"
           "net_done:\n\n"
           "[code c_end]\npush.s \"secure: done\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
           "push.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\n\n"
           "[object o]\nevent create = c_create\nevent other 62 = c_http\nevent other 68 = c_net\n"
           "event alarm 0 = c_end\n\n[room r0]\ninstance o 0 0\n";
}

}  // namespace

TEST(SecureTransportWine, HttpsAndWssReachAServerTheSystemTrustsAndRefuseOthers) {
    if (!UnderWine()) GTEST_SKIP() << "the servers and the trust store are the build machine's";
    // Declared before the authority and so destroyed after it: the script that takes the
    // certificate away again still needs the folder.
    SharedFolder folder("vorrel_secure_wine_");
    TrustedTestAuthority authority(folder);
    // Asked before Ready, because without root the script ends with status 3 and would otherwise
    // count as a failure.
    if (authority.NotRoot()) GTEST_SKIP() << "adding a test authority to the trust store needs root";
    ASSERT_TRUE(authority.Ready()) << authority.Said();
    const std::string dir = folder.unixPath + "/";
    const int https = StartPeer(folder, "https", "http " + dir + "leaf.pem " + dir + "leaf.key");
    const int selfSigned = StartPeer(folder, "self", "http " + dir + "self.pem " + dir + "self.key");
    const int otherName = StartPeer(folder, "other", "http " + dir + "other.pem " + dir + "other.key");
    const int wss = StartPeer(folder, "wss", "ws-echo " + dir + "leaf.pem " + dir + "leaf.key");
    const int wssSelf = StartPeer(folder, "wss_self", "ws-echo " + dir + "self.pem " + dir + "self.key");
    // A port of 0 stops the test here, before a game is built that could only fail in less obvious
    // ways.
    ASSERT_TRUE(https && selfSigned && otherName && wss && wssSelf);

    const std::string gamePath = folder.Windows("secure.win");
    // The game can be built only now, since the ports the servers reported are written into its
    // code.
    const auto image = vtest::BuildGame(SecureGame(https, selfSigned, otherName, wss, wssSelf));
    std::ofstream(gamePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    DWORD code = 99;
    const std::string out = RunGame(gamePath, &code);
    EXPECT_EQ(code, 0u) << out;
    const auto host = [](const char* scheme, int port, const char* path) {
        return std::string(scheme) + "://localhost:" + std::to_string(port) + path;
    };
    // The game prints URL, status and result in one line, so a match ties the answer to the
    // request that asked for it.
    EXPECT_NE(out.find("https: " + host("https", https, "/hello") + " status 0 result hello world"), std::string::npos)
        << out;
    EXPECT_NE(out.find("https: " + host("https", https, "/hello/request") + " status 0 result hello world"),
              std::string::npos)
        << out;
    // The two refusals have different causes, an unknown issuer here and a wrong host name below;
    // both must end in status -1.
    EXPECT_NE(out.find("https: " + host("https", selfSigned, "/hello") + " status -1"), std::string::npos) << out;
    EXPECT_NE(out.find("https: " + host("https", otherName, "/hello") + " status -1"), std::string::npos) << out;
    EXPECT_NE(out.find("wss: good 1 connected 1"), std::string::npos) << out;
    EXPECT_NE(out.find("wss: good 1 got hello"), std::string::npos) << out;
    // Either no event or one with "connected 0" is accepted for the self-signed server; only a
    // successful connection fails the test.
    EXPECT_EQ(out.find("wss: good 0 connected 1"), std::string::npos) << "the self-signed WSS server was accepted\n"
                                                                      << out;
    EXPECT_EQ(out.find("wss: good 0 got"), std::string::npos) << out;
    // Printed by the alarm after the full 15 seconds. It shows that the lines found missing above
    // had time to appear and that the game did not simply stop early.
    EXPECT_NE(out.find("secure: done"), std::string::npos) << out;
}
