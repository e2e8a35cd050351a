#include "SerialPeer.h"

#include <windows.h>

#include <algorithm>

namespace {

const DWORD kWaitMs = 20000;

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// A host program, as Wine names its path; its arguments reach it unchanged.
std::string HostPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

} // namespace

CSerialPeer::CSerialPeer(const std::string& comName) : m_comName(comName) {}

CSerialPeer::~CSerialPeer()
{
    if (m_control == INVALID_SOCKET)
        return;
    // The port's name is gone before the next test's peer makes it again.
    std::string answer;
    if (!Command("QUIT", &answer) || answer != "BYE")
        ADD_FAILURE() << "the serial peer did not end: " << answer;
    closesocket(m_control);
}

std::wstring CSerialPeer::DevicePath() const
{
    return L"\\\\.\\" + std::wstring(m_comName.begin(), m_comName.end());
}

testing::AssertionResult CSerialPeer::Start()
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(listener, 1) != 0) {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        return testing::AssertionFailure() << "no control listener";
    }
    std::string command = Quoted(HostPath(CONCIERGE_PYTHON3)) + " " + Quoted(CONCIERGE_SERIAL_PEER) + " " +
                          std::to_string(ntohs(addr.sin_port)) + " " + m_comName;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &si, &pi);
    // Wine starts a host program without a process handle; the control connection tells
    // whether it runs.
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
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
        return testing::AssertionFailure() << "the peer did not connect: " << command;
    DWORD ms = kWaitMs;
    setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
    std::string answer;
    return Command("", &answer) && answer == "READY" ? testing::AssertionSuccess()
                                                     : testing::AssertionFailure() << "peer: " << answer;
}

testing::AssertionResult CSerialPeer::Command(const std::string& line, std::string* answer)
{
    const std::string text = line.empty() ? line : line + "\n";
    for (size_t sent = 0; sent < text.size();) {
        const int n = send(m_control, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0)
            return testing::AssertionFailure() << "cannot send " << line;
        sent += static_cast<size_t>(n);
    }
    for (;;) {
        const size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            *answer = m_pending.substr(0, lf);
            m_pending.erase(0, lf + 1);
            return testing::AssertionSuccess();
        }
        char buffer[4096];
        const int n = recv(m_control, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return testing::AssertionFailure() << "no answer to " << line;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

testing::AssertionResult CSerialPeer::Expect(size_t requestBytes,
                                             const std::vector<std::vector<uint8_t>>& pieces, unsigned gapMs)
{
    std::string line = "EXPECT " + std::to_string(requestBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            line += " " + std::to_string(gapMs);
        line += " " + HexText(pieces[i]);
    }
    return Ok(line);
}

std::string CSerialPeer::Request()
{
    std::string answer;
    if (!Command("RESULT", &answer) || answer.compare(0, 8, "REQUEST ") != 0) {
        ADD_FAILURE() << "no request: " << answer;
        return "";
    }
    return answer.substr(8);
}

testing::AssertionResult CSerialPeer::Write(const std::vector<uint8_t>& bytes)
{
    return Ok("WRITE " + HexText(bytes));
}

testing::AssertionResult CSerialPeer::Xoff()
{
    return Ok("XOFF");
}

testing::AssertionResult CSerialPeer::Xon()
{
    return Ok("XON");
}

testing::AssertionResult CSerialPeer::Reset()
{
    return Ok("RESET");
}

testing::AssertionResult CSerialPeer::Ok(const std::string& line)
{
    std::string answer;
    if (!Command(line, &answer))
        return testing::AssertionFailure() << "no answer to " << line;
    return answer == "OK" ? testing::AssertionSuccess()
                          : testing::AssertionFailure() << line << ": " << answer;
}
