// One connection to the card in a PC/SC reader: the service context and the card handle,
// each 0 while there is none. The owner decides when to disconnect and how; whatever is
// still held when the channel goes is let go (the card left as it is).
#pragma once

#include <cstdint>
#include <string>

#include "keydev/WinScard.h"

namespace keydev {

class CCardChannel {
  public:
    explicit CCardChannel(const WinScardApi& api) : m_api(&api) {}
    ~CCardChannel();
    CCardChannel(const CCardChannel&) = delete;
    CCardChannel& operator=(const CCardChannel&) = delete;

    bool HasContext() const { return m_context != 0; }
    bool IsConnected() const { return m_card != 0; }
    // The protocol the last connect or reconnect chose.
    uint32_t ActiveProtocol() const { return m_protocol; }

    // A context with user scope, when there is none yet.
    ScardResult Establish();
    // Shared mode, offering T=0 and T=1.
    ScardResult Connect(const std::wstring& reader);
    // The same mode and protocols again, with this initialisation (reset, say).
    ScardResult Reconnect(uint32_t initialization);
    // The handle goes to 0 only when the service let it go.
    ScardResult Disconnect(uint32_t disposition);
    // The handle goes to 0 whatever the service answers.
    void DisconnectAnyway(uint32_t disposition);
    void Release();

    // The names of all readers, no group filter: a sequence of terminated names ended by
    // an empty one, readersLen characters. A null buffer asks for the length.
    ScardResult ListReaders(wchar_t* readers, uint32_t* readersLen);
    ScardResult Status(wchar_t* readerNames, uint32_t* readerLen, uint32_t* state, uint32_t* protocol,
                       uint8_t* atr, uint32_t* atrLen);
    // One exchange under the protocol control information {protocol, 8}, with no receive
    // information; recvLen holds the capacity on entry.
    ScardResult Transmit(uint32_t protocol, const uint8_t* send, uint32_t sendLen, uint8_t* recv,
                         uint32_t* recvLen);

  private:
    const WinScardApi* m_api;
    ScardContext m_context = 0;
    ScardHandle m_card = 0;
    uint32_t m_protocol = 0;
};

} // namespace keydev
