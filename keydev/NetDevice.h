// The networked key, reached over one TCP connection. Its device path is its address,
// host:port:name (NetFrame.h): a dotted IPv4 host, a decimal port and a device name that
// is not used. CNetDevice (type 29) sends each command in the key's F5 frame, CNetRawDevice
// (type 38) the bare command; both as hexadecimal text, and both take as the reply what
// one receive brings.
//
// The key decides the protocol: it speaks in clear and does not authenticate itself. No
// scan of the program reaches these types.
//
// Every wait is bounded: the connection is made within kNetConnectTimeoutMs, and a reply
// is waited for as long as the caller's time-out but no longer than kNetReplyTimeoutCapMs;
// a time-out is 0xFFFF. Bytes that an earlier, late reply left on the connection are
// dropped before each request, so they never become the next exchange's reply.
#pragma once

#include <cstdint>
#include <string>

#include "keydev/DeviceFinder.h"
#include "keydev/KeyDevice.h"
#include "keydev/NetSocket.h"

namespace keydev {

// The raw key's built-in address: a private-range placeholder. A type-29 scan whose
// configured address is exactly this one registers a raw key.
extern const wchar_t kRawKeyAddress[];

const uint32_t kNetConnectTimeoutMs = 10000;
const uint32_t kNetReplyTimeoutCapMs = 10000;
// Socket failures and time-outs.
const uint32_t kNetSocketError = 0xFFFF;
// What one receive takes; the rest of a longer reply stays for the next drop.
const uint32_t kNetReceiveMax = 300;
// The text buffer of a request: the frame's hex and a terminating zero.
const uint32_t kNetTextBufferChars = 1024;
const uint32_t kNetFramedCommandMax = 505;
const uint32_t kNetRawCommandMax = 511;

class CNetDevice : public CKeyDevice {
  public:
    // path: the address. When it does not parse, the parts not found stay empty (an empty
    // port reads as 0) and Open fails.
    explicit CNetDevice(const wchar_t* path);
    ~CNetDevice() override;

    // Connects, closing an open connection first: 0, or 0xFFFF.
    uint32_t Open() override;
    // 0, or 0xFFFF when not connected.
    uint32_t Close() override;
    // 7 for a null command or length pointer or a length of 0; 0xFFFF when not connected
    // or when sending or receiving fails or times out; 0x20 for a command longer than
    // kNetFramedCommandMax; 0x30 for a reply that is not an F5 reply of whole hex bytes.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

    bool IsConnected() const { return m_connected; }
    const netsock::SocketAddress& Address() const { return m_address; }

  protected:
    // Drops stale bytes, sends the text, receives once: 0 and the reply text, or 0xFFFF.
    uint32_t ExchangeText(const char* text, uint32_t chars, char* reply, uint32_t* replyChars,
                          uint32_t timeoutMs);

  private:
    netsock::CSocketLibrary m_library; // first in, last out
    netsock::SocketAddress m_address;
    netsock::Socket m_socket;
    bool m_connected;
};

class CNetRawDevice : public CNetDevice {
  public:
    explicit CNetRawDevice(const wchar_t* path);

    // As CNetDevice's, without the frame: commands of at most kNetRawCommandMax bytes, and
    // the whole text received is the reply (none when the key closed the connection).
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
};

// Registers its address as the one device of its type, without contacting it.
class CNetDeviceFinder : public CDeviceFinder {
  public:
    explicit CNetDeviceFinder(const std::wstring& address);

    // 38 when the address is exactly kRawKeyAddress, else 29.
    DeviceType GetDeviceType() override;
    // Registers the address: always 0.
    int Enumerate() override;
    // Every path.
    int Match(const std::wstring& path) override;

  private:
    netsock::CSocketLibrary m_library;
    std::wstring m_address;
};

} // namespace keydev
