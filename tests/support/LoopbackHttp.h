// A loopback HTTP server for the Windows tests (Winsock, on a thread of its
// own, on a free port): each connection's request head goes to the test's
// answer function, which writes the response to the socket (and may go on
// sending while the server is not stopping); the connection is then closed.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

class LoopbackHttp {
public:
    using Answer = std::function<void(SOCKET client, const std::string& request, const std::atomic<bool>& stopping)>;

    explicit LoopbackHttp(Answer answer) : m_answer(std::move(answer)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 8);
        int len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttp() {
        m_stop = true;
        closesocket(m_listen);
        m_thread.join();
        WSACleanup();
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    static void Send(SOCKET client, const std::string& bytes) { send(client, bytes.data(), int(bytes.size()), 0); }

    int port = 0;

private:
    void Serve() {
        while (!m_stop) {
            SOCKET c = accept(m_listen, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            m_answer(c, request, m_stop);
            shutdown(c, SD_SEND);
            Sleep(50);
            closesocket(c);
        }
    }
    Answer m_answer;
    SOCKET m_listen = INVALID_SOCKET;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
