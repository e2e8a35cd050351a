/*
 * Speaks a line protocol with the peer: one line out, one line back, over the single socket
 * m_control and through Command. Start has to succeed before the other commands, because it sets
 * up the connection and takes the greeting off the stream. Bytes received beyond one answer wait
 * in m_pending for the next call, which keeps commands and answers paired.
 */
#include "SerialPeer.h"

#include <windows.h>

#include "support/HostPeer.h"

namespace {

const DWORD kWaitMs = 20000;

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
    // Widens char by char, which holds for ASCII names; Windows needs the device prefix for ports
    // above COM9.
    return L"\\\\.\\" + std::wstring(m_comName.begin(), m_comName.end());
}

testing::AssertionResult CSerialPeer::Start()
{
    const testing::AssertionResult started =
        hostpeer::Start(CONCIERGE_PYTHON3, CONCIERGE_SERIAL_PEER, {m_comName}, kWaitMs, m_control);
    if (!started)
        return started;
    // The empty line sends nothing and only waits for the greeting. Left unread, READY would be
    // taken as the answer to the first real command.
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
        // Looks in m_pending before recv, since an earlier recv may have brought this answer
        // already: "OK\nRE" yields "OK" and leaves "RE" for the next call.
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
    // For 5 bytes, pieces A and B and a gap of 20 the line is "EXPECT 5 A 20 B", with A and B in
    // hex. A single piece carries no gap.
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
    // An answer shorter than the 8 characters of "REQUEST " simply compares unequal.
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
