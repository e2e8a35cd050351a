#include "net/ProbeServer.h"

#include <windows.h>

#include <algorithm>

namespace {

const DWORD kWaitMs = 15000;

// The python3 that the build found, as Wine names a host path.
std::string PythonWindowsPath()
{
    std::string path = "Z:" CONCIERGE_PYTHON3;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

bool StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// A socket bound to 127.0.0.1 on a free port; its port in nPort.
SOCKET BoundLoopbackSocket(int& nPort)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    nPort = ntohs(addr.sin_port);
    return s;
}

} // namespace

CProbeServer::CProbeServer() : m_bWinsock(StartWinsock()) {}

CProbeServer::~CProbeServer()
{
    if (m_control != INVALID_SOCKET)
        closesocket(m_control);
    if (m_bWinsock)
        WSACleanup();
}

testing::AssertionResult CProbeServer::Start(const std::vector<std::string>& args, const std::string& pem)
{
    if (!m_bWinsock)
        return testing::AssertionFailure() << "no winsock";
    int nControlPort = 0;
    SOCKET listener = BoundLoopbackSocket(nControlPort);
    if (listener == INVALID_SOCKET || listen(listener, 1) != 0) {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        return testing::AssertionFailure() << "no control listener";
    }

    std::string command = Quoted(PythonWindowsPath()) + " " + Quoted(CONCIERGE_PROBE_SERVER) + " " +
                          std::to_string(nControlPort);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &si, &pi);
    // Wine starts a host program without a process handle, and then leaves whatever it
    // likes in the thread handle: closing that could close one of ours (the listener).
    // The control connection tells whether it runs.
    if (pi.hProcess) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (!started) {
        closesocket(listener);
        return testing::AssertionFailure() << "cannot start " << command << ": error " << GetLastError();
    }

    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {static_cast<long>(kWaitMs / 1000), 0};
    if (select(0, &ready, nullptr, nullptr, &wait) == 1)
        m_control = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (m_control == INVALID_SOCKET)
        return testing::AssertionFailure() << "the server did not connect: " << command;
    DWORD ms = kWaitMs;
    setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));

    if (!pem.empty() && !SendText("PEM " + std::to_string(pem.size()) + "\n" + pem))
        return testing::AssertionFailure() << "cannot send the certificate";
    std::string line;
    if (!ReadLine(line) || line.compare(0, 5, "PORT ") != 0)
        return testing::AssertionFailure() << "no port from the server: \"" << line << "\"";
    m_nPort = std::stoi(line.substr(5));
    return testing::AssertionSuccess();
}

std::string CProbeServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
}

std::vector<std::string> CProbeServer::Requests()
{
    if (!SendText("SYNC\n") || !ReadUntil("SYNCED"))
        ADD_FAILURE() << "the server did not answer SYNC";
    return m_requests;
}

testing::AssertionResult CProbeServer::Stop()
{
    if (!SendText("STOP\n") || !ReadUntil("STOPPED"))
        return testing::AssertionFailure() << "the server did not stop";
    return testing::AssertionSuccess();
}

bool CProbeServer::SendText(const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const int n = send(m_control, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CProbeServer::ReadLine(std::string& line)
{
    for (;;) {
        const size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            line = m_pending.substr(0, lf);
            m_pending.erase(0, lf + 1);
            return true;
        }
        char buffer[1024];
        const int n = recv(m_control, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool CProbeServer::ReadUntil(const std::string& until)
{
    std::string line;
    while (ReadLine(line)) {
        if (line == until)
            return true;
        if (line.compare(0, 8, "REQUEST ") == 0)
            m_requests.push_back(line.substr(8));
    }
    return false;
}

CRefusedPort::CRefusedPort() : m_bWinsock(StartWinsock())
{
    if (m_bWinsock)
        m_socket = BoundLoopbackSocket(m_nPort);
}

CRefusedPort::~CRefusedPort()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    if (m_bWinsock)
        WSACleanup();
}
