// The socket calls of the networked-key transport, every one of them bounded in time.
// NetSocketWin32.cpp is the product's (Winsock); the host build has no network and
// supplies stand-ins that fail (keydev/host/NetSocketHost.cpp).
#pragma once

#include <cstdint>

namespace keydev {
namespace netsock {

typedef uintptr_t Socket;
const Socket kNoSocket = ~static_cast<Socket>(0);

// An IPv4 socket address with sockaddr_in's layout: family, port and address in network
// byte order, eight zero bytes.
struct SocketAddress {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};

const uint16_t kFamilyInet = 2; // AF_INET
const uint32_t kNoAddress = 0xFFFFFFFF;

// The address of a dotted IPv4 text (no name resolution), network byte order;
// kNoAddress when the text is none.
uint32_t ParseIpv4(const char* text);
uint16_t HostToNetwork16(uint16_t value);

// One share of the socket library (version 2.1 asked for), released when it goes; a
// share that could not be had is not released.
class CSocketLibrary {
  public:
    CSocketLibrary();
    ~CSocketLibrary();
    CSocketLibrary(const CSocketLibrary&) = delete;
    CSocketLibrary& operator=(const CSocketLibrary&) = delete;

    bool Started() const { return m_started; }

  private:
    bool m_started;
};

// A TCP connection to the address, made within timeoutMs; kNoSocket when no socket can
// be had or the connection fails or takes longer.
Socket Connect(const SocketAddress& address, uint32_t timeoutMs);
void Close(Socket socket);
// Sends all n bytes; each wait for room in the connection is at most timeoutMs.
bool SendAll(Socket socket, const char* data, uint32_t n, uint32_t timeoutMs);
// Waits at most timeoutMs for the peer, then receives once, at most capacity bytes: the
// count (0 when the peer closed the connection), or -1 on an error or a time-out.
int ReceiveOnce(Socket socket, char* buffer, uint32_t capacity, uint32_t timeoutMs);
// Reads and drops what has arrived and not been read, without waiting, at most maxBytes.
void DropPending(Socket socket, uint32_t maxBytes);

} // namespace netsock
} // namespace keydev
