/*
 * Starts a python3 script and talks with it over one control socket in lines of text. Start must
 * succeed first: it opens that socket, sends the certificate if there is one, and learns the port
 * that Url() builds on. Requests() and Stop() each send a command and read up to its reply, adding
 * the requests reported on the way to one growing list. CRefusedPort needs no script and merely
 * holds a bound socket.
 */
#include "net/ProbeServer.h"

#include <windows.h>

#include "support/HostPeer.h"

namespace {

const DWORD kWaitMs = 15000;

bool StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

} // namespace

// Windows counts WSAStartup calls, so each object makes its own and undoes only one that
// succeeded.
CProbeServer::CProbeServer(const char* pszScript) : m_strScript(pszScript), m_bWinsock(StartWinsock()) {}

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
    const testing::AssertionResult started =
        hostpeer::Start(CONCIERGE_PYTHON3, m_strScript, args, kWaitMs, m_control);
    if (!started)
        return started;

    // The byte count goes first because the certificate text has line feeds of its own and could
    // not be ended by one.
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
    // The reply comes after the reports already under way, so reading up to it collects them all.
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
    // One send may take only part of the text, so the loop goes on from where it stopped.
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
        // Received pieces need not end at a line. From "PORT 80\nREQ" the first line is returned
        // and "REQ" waits for more.
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool CProbeServer::ReadUntil(const std::string& until)
{
    std::string line;
    while (ReadLine(line)) {
        if (line == until)
            return true;
        // The prefix is 8 characters long with its blank; other lines are passed over.
        if (line.compare(0, 8, "REQUEST ") == 0)
            m_requests.push_back(line.substr(8));
    }
    return false;
}

CRefusedPort::CRefusedPort() : m_bWinsock(StartWinsock())
{
    // The socket stays open for the object's life, so no other program can take the port and start
    // to listen.
    if (m_bWinsock)
        m_socket = hostpeer::BoundLoopbackSocket(m_nPort);
}

CRefusedPort::~CRefusedPort()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    if (m_bWinsock)
        WSACleanup();
}
