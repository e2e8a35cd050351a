// The host build has no network: addresses parse, and no connection is ever made.
#include "keydev/NetSocket.h"

#include <arpa/inet.h>

namespace keydev {
namespace netsock {

uint32_t ParseIpv4(const char* text)
{
    return text ? static_cast<uint32_t>(inet_addr(text)) : kNoAddress;
}

uint16_t HostToNetwork16(uint16_t value)
{
    return htons(value);
}

CSocketLibrary::CSocketLibrary() : m_started(false) {}

CSocketLibrary::~CSocketLibrary() = default;

Socket Connect(const SocketAddress&, uint32_t)
{
    return kNoSocket;
}

void Close(Socket) {}

bool SendAll(Socket, const char*, uint32_t, uint32_t)
{
    return false;
}

int ReceiveOnce(Socket, char*, uint32_t, uint32_t)
{
    return -1;
}

void DropPending(Socket, uint32_t) {}

} // namespace netsock
} // namespace keydev
