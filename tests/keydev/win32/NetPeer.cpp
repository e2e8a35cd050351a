/*
 * Plays the key's end of a TCP connection on the loopback address. The test's thread appends steps
 * to a list, and a worker thread takes them in order, carries each out on a real socket and counts
 * it as done, whether it succeeded or failed. The list, the count, the permits and the recorded
 * texts and failures are shared under one mutex, while the connections belong to the worker until
 * it has been joined. Waits are cut into short slices so that destroying the peer can interrupt
 * them.
 */
#include "NetPeer.h"

#include <windows.h>

#include "support/HostPeer.h"

namespace {

// Every wait of the peer; a step that takes longer fails.
const DWORD kStepWaitMs = 15000;
// The length of one slice of a wait, and so roughly how long a waiting step takes to notice that
// the peer is being destroyed.
const DWORD kSliceMs = 20;

// Binds without listening, and the caller decides whether to listen. The chosen port comes back
// through the pointer.
SOCKET BoundLoopback(uint16_t* port)
{
    int nPort = 0;
    const SOCKET s = hostpeer::BoundLoopbackSocket(nPort);
    *port = static_cast<uint16_t>(nPort);
    return s;
}

std::wstring LoopbackAddress(uint16_t port)
{
    return L"127.0.0.1:" + std::to_wstring(port) + L":Tonmark7700";
}

} // namespace

// Winsock counts WSAStartup calls, and each needs its own WSACleanup. The owners declare this
// member first, so it is started before their sockets are made and released after these are
// closed.
CWinsockShare::CWinsockShare()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

CWinsockShare::~CWinsockShare()
{
    WSACleanup();
}

std::string HexText(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string FramedReplyText(const std::vector<uint8_t>& reply)
{
    // The length counts the reply and three more bytes. Its high bits go into the low bits of 54:
    // for 6A 82 it is 2 + 3 = 5, giving 5F 54 05 13 00 6A 82 and the check byte.
    const uint32_t counted = static_cast<uint32_t>(reply.size()) + 3;
    std::vector<uint8_t> frame = {0x5F, static_cast<uint8_t>(0x54 | (counted >> 8)),
                                  static_cast<uint8_t>(counted & 0xFF), 0x13, 0x00};
    frame.insert(frame.end(), reply.begin(), reply.end());
    uint8_t x = 0;
    // The XOR starts at index 3, past 5F and the two length bytes: 13 ^ 00 ^ 6A ^ 82 = FB.
    for (size_t i = 3; i < frame.size(); ++i)
        x ^= frame[i];
    frame.push_back(x);
    return HexText(frame);
}

CNetPeer::CNetPeer()
{
    m_listener = BoundLoopback(&m_port);
    // Listening begins here, not at the Accept step, so a device can connect before the script
    // gets there: the system completes the connection and queues it. If listening fails, the
    // Accept step reports it.
    if (m_listener != INVALID_SOCKET && listen(m_listener, 4) != 0) {
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
    }
    // Started last, when the listener and port it works with are settled.
    m_thread = std::thread([this] { Run(); });
}

CNetPeer::~CNetPeer()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    // Joined before any socket is closed, because the worker uses the sockets without a lock.
    m_thread.join();
    for (SOCKET s : m_connections) {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
}

std::wstring CNetPeer::Address() const
{
    return LoopbackAddress(m_port);
}

void CNetPeer::Accept()
{
    Add({Op::Accept, std::string(), 0});
}

void CNetPeer::Read(size_t chars)
{
    Add({Op::Read, std::string(), chars});
}

void CNetPeer::Send(const std::string& text)
{
    Add({Op::Send, text, 0});
}

void CNetPeer::Hold()
{
    Add({Op::Hold, std::string(), 0});
}

void CNetPeer::ExpectEnd(size_t connection)
{
    Add({Op::ExpectEnd, std::string(), connection});
}

void CNetPeer::Close()
{
    Add({Op::Close, std::string(), 0});
}

void CNetPeer::Release()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A count rather than a flag, so a Release that comes before its Hold step is not lost.
    ++m_permits;
}

bool CNetPeer::WaitDone(size_t n)
{
    const ULONGLONG end = GetTickCount64() + kStepWaitMs;
    while (GetTickCount64() < end) {
        if (Steps() >= n)
            return true;
        Sleep(kSliceMs);
    }
    // One last look, for a step that finished during the final sleep.
    return Steps() >= n;
}

size_t CNetPeer::Steps()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_done;
}

std::vector<std::string> CNetPeer::Requests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::vector<std::string> CNetPeer::Failures()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_failures;
}

void CNetPeer::Add(const Step& step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back(step);
}

void CNetPeer::Run()
{
    for (;;) {
        Step step;
        bool have = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                return;
            if (m_done < m_steps.size()) {
                // Copied, because Add may move the list's elements while the step runs without the
                // lock.
                step = m_steps[m_done];
                have = true;
            }
        }
        if (!have) { // nothing to do yet
            Sleep(kSliceMs / 4);
            continue;
        }
        std::string failure;
        // Runs unlocked: the steps take the same mutex themselves, and it is not recursive.
        const bool ok = RunStep(step, &failure);
        std::lock_guard<std::mutex> guard(m_lock);
        // A step cut short by the destructor is neither counted nor reported as a failure.
        if (m_stop)
            return;
        if (!ok)
            m_failures.push_back(failure);
        ++m_done;
    }
}

bool CNetPeer::WaitReadable(SOCKET s)
{
    const ULONGLONG end = GetTickCount64() + kStepWaitMs;
    while (GetTickCount64() < end) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                return false;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv = {0, static_cast<long>(kSliceMs * 1000)};
        // Winsock ignores the first argument. A closed connection counts as readable too, which is
        // how a step finds its end.
        const int r = select(0, &readable, nullptr, nullptr, &tv);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

SOCKET CNetPeer::Current()
{
    return m_connections.empty() ? INVALID_SOCKET : m_connections.back();
}

bool CNetPeer::RunStep(const Step& step, std::string* failure)
{
    switch (step.op) {
    case Op::Accept: {
        if (m_listener == INVALID_SOCKET || !WaitReadable(m_listener)) {
            *failure = "no connection came";
            return false;
        }
        m_connections.push_back(accept(m_listener, nullptr, nullptr));
        return m_connections.back() != INVALID_SOCKET;
    }
    case Op::Read: {
        std::string got;
        // TCP may deliver a request in pieces, so this collects until the count is reached. It
        // asks for no more than is missing, which leaves the following text for the next Read
        // step.
        while (got.size() < step.count) {
            char buffer[2048];
            const size_t want =
                step.count - got.size() < sizeof(buffer) ? step.count - got.size() : sizeof(buffer);
            if (!WaitReadable(Current())) {
                *failure = "read " + std::to_string(got.size()) + " of " + std::to_string(step.count);
                break;
            }
            const int n = recv(Current(), buffer, static_cast<int>(want), 0);
            if (n <= 0) {
                *failure = "connection ended after " + std::to_string(got.size()) + " characters";
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // An incomplete text is recorded as well, so a test can see what did arrive.
        m_requests.push_back(got);
        return failure->empty();
    }
    case Op::Send: {
        size_t sent = 0;
        // send may take just part of the text, so the rest is offered again.
        while (sent < step.text.size()) {
            const int n =
                send(Current(), step.text.data() + sent, static_cast<int>(step.text.size() - sent), 0);
            if (n <= 0) {
                *failure = "send failed";
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    case Op::Hold: {
        const ULONGLONG end = GetTickCount64() + kStepWaitMs;
        while (GetTickCount64() < end) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop)
                    return false;
                if (m_permits > 0) {
                    // Each Hold uses up one permit, so two Holds need two Releases.
                    --m_permits;
                    return true;
                }
            }
            Sleep(kSliceMs);
        }
        *failure = "never released";
        return false;
    }
    case Op::ExpectEnd: {
        if (step.count >= m_connections.size()) {
            *failure = "no such connection";
            return false;
        }
        const SOCKET s = m_connections[step.count];
        char byte;
        // recv returns 0 for an orderly close. A stray byte gives 1 and a reset gives an error,
        // and both count as failures.
        if (!WaitReadable(s) || recv(s, &byte, 1, 0) != 0) {
            *failure = "connection " + std::to_string(step.count) + " did not end";
            return false;
        }
        return true;
    }
    case Op::Close:
        if (Current() != INVALID_SOCKET) {
            closesocket(Current());
            // The slot stays in the list, so the numbers given to ExpectEnd keep their meaning,
            // and the destructor does not close the socket twice.
            m_connections.back() = INVALID_SOCKET;
        }
        return true;
    }
    return false;
}

CRefusedNetPort::CRefusedNetPort()
{
    // Holding the port bound keeps it reserved for this object's life, and without listen a
    // connection to it is refused.
    m_socket = BoundLoopback(&m_port);
}

CRefusedNetPort::~CRefusedNetPort()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
}

std::wstring CRefusedNetPort::Address() const
{
    return LoopbackAddress(m_port);
}
