/*
 * Carries bytes over TCP with Winsock and bounds its waits for the peer by the caller's time-outs.
 * Connect opens a socket, waits for the connection in non-blocking mode and hands the socket back
 * in blocking mode, as SendAll and ReceiveOnce expect it. Those two set the socket's own time-out
 * before they transfer, and DropPending empties what is left unread. The socket calls need Winsock
 * started, so a CSocketLibrary that reports Started has to outlive the sockets.
 */
#include "keydev/NetSocket.h"

#include <winsock2.h>

#include <windows.h>

namespace keydev {
namespace netsock {

namespace {

// Connect casts a SocketAddress straight to sockaddr, so a difference in size must stop the build.
static_assert(sizeof(SocketAddress) == sizeof(sockaddr_in), "SocketAddress has sockaddr_in's layout");

timeval Timeval(uint32_t ms)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    // select takes seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return tv;
}

bool SetBlocking(SOCKET s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// Readable within ms: 1; not: 0; an error: -1.
int WaitReadable(SOCKET s, uint32_t ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = Timeval(ms);
    // Winsock ignores select's first argument; only the sets count.
    const int r = select(0, &readable, nullptr, nullptr, &tv);
    return r == SOCKET_ERROR ? -1 : (r > 0 ? 1 : 0);
}

// A zero time-out means none at all to Winsock.
DWORD SocketTimeout(uint32_t ms)
{
    return ms ? ms : 1;
}

} // namespace

uint32_t ParseIpv4(const char* text)
{
    return text ? static_cast<uint32_t>(inet_addr(text)) : kNoAddress;
}

uint16_t HostToNetwork16(uint16_t value)
{
    return htons(value);
}

CSocketLibrary::CSocketLibrary()
{
    WSADATA data;
    m_started = WSAStartup(MAKEWORD(2, 1), &data) == 0;
}

CSocketLibrary::~CSocketLibrary()
{
    if (m_started)
        WSACleanup();
}

Socket Connect(const SocketAddress& address, uint32_t timeoutMs)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    // connect() waits as long as the system likes; in non-blocking mode the wait is ours.
    bool connected = false;
    if (SetBlocking(s, false)) {
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            // The connection is under way. Winsock reports success in the write set and a refusal
            // in the except set, so watching both lets a refusal end the wait early.
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval tv = Timeval(timeoutMs);
            int error = 0;
            int size = sizeof(error);
            // select gives 0 on a time-out, which leaves connected false. SO_ERROR then confirms
            // that the attempt left no error behind.
            connected = select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable) &&
                        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
                        error == 0;
        }
    }
    // A socket that cannot go back to blocking mode counts as a failure too, since the time-outs
    // set later act on blocking calls only.
    if (!connected || !SetBlocking(s, true)) {
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

void Close(Socket socket)
{
    if (socket != kNoSocket)
        closesocket(static_cast<SOCKET>(socket));
}

bool SendAll(Socket socket, const char* data, uint32_t n, uint32_t timeoutMs)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    const DWORD timeout = SocketTimeout(timeoutMs);
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout)) != 0)
        return false;
    uint32_t sent = 0;
    while (sent < n) {
        // send may take only part of the data, so the loop goes on from the first unsent byte. The
        // time-out starts anew with each send, so the whole transfer can last longer than
        // timeoutMs.
        const int r = send(s, data + sent, static_cast<int>(n - sent), 0);
        if (r <= 0)
            return false;
        sent += static_cast<uint32_t>(r);
    }
    return true;
}

int ReceiveOnce(Socket socket, char* buffer, uint32_t capacity, uint32_t timeoutMs)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    // A blocking recv that times out leaves the connection in an undefined state, so the
    // wait is select's; the receive time-out only bounds the recv that follows it.
    const DWORD timeout = SocketTimeout(timeoutMs);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout)) != 0)
        return -1;
    // A time-out (0) and an error (-1) both become -1, which keeps 0 free for a peer that closed
    // the connection.
    if (WaitReadable(s, timeoutMs) != 1)
        return -1;
    const int r = recv(s, buffer, static_cast<int>(capacity), 0);
    return r == SOCKET_ERROR ? -1 : r;
}

void DropPending(Socket socket, uint32_t maxBytes)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    char scratch[512];
    uint32_t dropped = 0;
    // A wait of 0 makes select a mere poll, so the loop ends as soon as nothing more has arrived.
    while (dropped < maxBytes && WaitReadable(s, 0) == 1) {
        const int r = recv(s, scratch, sizeof(scratch), 0);
        if (r <= 0)
            break; // closed, or an error the exchange will meet
        dropped += static_cast<uint32_t>(r);
    }
}

} // namespace netsock
} // namespace keydev
