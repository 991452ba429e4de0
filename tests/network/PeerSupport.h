// Loopback peers of the network tests (test host only): Python programs
// from peers/peer.py started on a free port and stopped by process id, and
// throw-away certificates made with the openssl command.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace nettest {

constexpr const char* kPython = "/usr/bin/python3";

inline std::string PeerScript() { return std::string(VORREL_SOURCE_DIR) + "/tests/network/peers/peer.py"; }

class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { Stop(); }

    // Starts peer.py with the arguments; for servers, waits for "port N".
    bool Start(const std::vector<std::string>& args, bool server = true) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {kPython, PeerScript()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int r = posix_spawn(&m_pid, kPython, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (r != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_out = fdopen(out[0], "r");
        if (!server) return true;
        char line[256];
        if (!m_out || !std::fgets(line, sizeof line, m_out)) return false;
        return std::sscanf(line, "port %d", &m_port) == 1;
    }
    // Waits for a client mode to end; its exit status and output.
    int Wait(std::string* output, int timeoutMs = 30000) {
        std::string text;
        char line[512];
        // The peer's stdout closes when it ends.
        (void)timeoutMs;
        while (m_out && std::fgets(line, sizeof line, m_out)) text += line;
        int status = -1;
        if (m_pid > 0) waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (output) *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True while the peer runs.
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Exit status after Running() turned false; the rest of its output.
    int ExitStatus(std::string* output) {
        std::string text;
        char line[512];
        while (m_out && std::fgets(line, sizeof line, m_out)) text += line;
        if (output) *output = text;
        return m_status;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out) std::fclose(m_out);
        m_out = nullptr;
    }
    int Port() const { return m_port; }
    FILE* Output() const { return m_out; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_port = 0;
    int m_status = -1;
};

// A test CA with a leaf for localhost and 127.0.0.1, and a self-signed leaf,
// made once per test program in a temporary folder.
struct TestCertificates {
    std::string dir, caCert, leafCert, leafKey, selfCert, selfKey;
    bool ok = false;
};

inline const TestCertificates& Certificates() {
    static TestCertificates c = [] {
        TestCertificates t;
        char pattern[] = "/tmp/vorrel-net-certs-XXXXXX";
        if (!mkdtemp(pattern)) return t;
        t.dir = pattern;
        t.caCert = t.dir + "/ca.pem";
        t.leafCert = t.dir + "/leaf.pem";
        t.leafKey = t.dir + "/leaf.key";
        t.selfCert = t.dir + "/self.pem";
        t.selfKey = t.dir + "/self.key";
        const std::string d = t.dir;
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vorrel Test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 "
            "&& "
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=localhost' >/dev/null 2>&1 "
            "&& "
            "printf "
            "'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' "
            "> leaf.ext && "
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile "
            "leaf.ext "
            ">/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj '/CN=localhost' "
            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1";
        t.ok = std::system(script.c_str()) == 0;
        return t;
    }();
    return c;
}

// Points the test-only trust setting at the test CA for one scope.
class TrustTestCa {
public:
    TrustTestCa() { setenv("VORREL_TEST_CA_FILE", Certificates().caCert.c_str(), 1); }
    ~TrustTestCa() { unsetenv("VORREL_TEST_CA_FILE"); }
};

}  // namespace nettest
