/*
 * Carries key commands over a TCP socket as hexadecimal text. The constructor only parses the
 * address; Open connects, and SendToCOS needs that connection. An exchange turns the command into
 * hex, framed or bare, sends it through ExchangeText, and turns the reply text back into bytes in
 * PutHexReply. The finder registers its configured address and picks the device type by comparing
 * that address with the built-in one.
 */
#include "keydev/NetDevice.h"

#include "keydev/CodePage.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/HexText.h"
#include "keydev/NetFrame.h"
#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const DeviceType kNetKeyType = 29;
const DeviceType kRawKeyType = 38;
// A peer that keeps sending is not read for ever before a request.
const uint32_t kStaleDropMax = 64 * 1024;

// The port text as a decimal number; text that is no port number gives 0.
uint16_t PortNumber(const std::wstring& text)
{
    uint32_t value = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9')
            break;
        value = value * 10 + static_cast<uint32_t>(ch - L'0');
        // Checked after each digit, so the value is at most 65535 before it is multiplied again
        // and cannot overflow: 65535 is kept, 65536 gives 0.
        if (value > 0xFFFF)
            return 0;
    }
    return static_cast<uint16_t>(value);
}

bool IsHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

// The reply bytes of a hex text by the transport contract: 0x30 unless it is whole hex
// bytes, 0x150 when resp is too short (the length is stored).
uint32_t PutHexReply(const char* text, uint32_t chars, uint8_t* resp, uint32_t* respLen)
{
    if (chars % 2 != 0)
        return CKR_DEVICE_ERROR; // cut inside a byte
    // The whole text is checked before anything is written, so a bad digit near the end leaves
    // resp untouched.
    for (uint32_t i = 0; i < chars; ++i) {
        if (!IsHexDigit(text[i]))
            return CKR_DEVICE_ERROR;
    }
    const uint32_t n = chars / 2;
    // Four characters such as 9000 give n = 2. A null resp is neither TooSmall nor Fits: the
    // result is 0 with nothing copied.
    const OutFit fit = FitOut(resp, respLen, n);
    if (fit == OutFit::TooSmall)
        return CKR_BUFFER_TOO_SMALL;
    if (fit == OutFit::Fits) {
        HexToBytes(resp, text, static_cast<int>(n));
        *respLen = n;
    }
    return 0;
}

uint32_t ReplyTimeout(uint32_t timeoutMs)
{
    // A time-out of 0 means the cap, not an endless wait: 0 and 15000 both give 10000, while 2500
    // stays 2500.
    return timeoutMs == 0 || timeoutMs > kNetReplyTimeoutCapMs ? kNetReplyTimeoutCapMs : timeoutMs;
}

} // namespace

const wchar_t kRawKeyAddress[] = L"10.254.0.2:8080:Tonmark7700";

CNetDevice::CNetDevice(const wchar_t* path)
    : CKeyDevice(path), m_address(), m_socket(netsock::kNoSocket), m_connected(false)
{
    std::wstring host;
    std::wstring port;
    std::wstring name;
    // The result is not looked at: parts that were not found stay empty, which gives port 0 or
    // kNoAddress below.
    ParseNetAddress(path, &host, &port, &name);
    m_address.family = netsock::kFamilyInet;
    m_address.port = netsock::HostToNetwork16(PortNumber(port));
    // The empty text is no address; some systems read it as 0.0.0.0.
    m_address.address =
        host.empty() ? netsock::kNoAddress : netsock::ParseIpv4(WideToMultiByte(host, kCodePageUtf8).c_str());
}

CNetDevice::~CNetDevice()
{
    // The base destructor knows only the device handle, so the socket is closed here. Members are
    // destroyed after this body, so m_library is still there for the call.
    CNetDevice::Close();
}

uint32_t CNetDevice::Open()
{
    if (m_connected)
        CNetDevice::Close();
    const netsock::Socket s = netsock::Connect(m_address, kNetConnectTimeoutMs);
    if (s == netsock::kNoSocket)
        return kNetSocketError;
    m_socket = s;
    m_connected = true;
    return 0;
}

uint32_t CNetDevice::Close()
{
    if (!m_connected)
        return kNetSocketError;
    netsock::Close(m_socket);
    m_socket = netsock::kNoSocket;
    m_connected = false;
    return 0;
}

uint32_t CNetDevice::ExchangeText(const char* text, uint32_t chars, char* reply, uint32_t* replyChars,
                                  uint32_t timeoutMs)
{
    const uint32_t timeout = ReplyTimeout(timeoutMs);
    // Must come before the send; done afterwards, it could throw away the reply to this very
    // request.
    netsock::DropPending(m_socket, kStaleDropMax);
    if (!netsock::SendAll(m_socket, text, chars, timeout))
        return kNetSocketError;
    // One receive is the reply, as the key sends it in one piece; a reply that arrives in
    // several is cut here, and its rest is dropped before the next request.
    const int n = netsock::ReceiveOnce(m_socket, reply, kNetReceiveMax, timeout);
    // Zero is not a failure here: it means the key closed the connection, and the caller gets an
    // empty text.
    if (n < 0)
        return kNetSocketError;
    *replyChars = static_cast<uint32_t>(n);
    return 0;
}

uint32_t CNetDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                               uint32_t timeoutMs)
{
    if (!cmd || cmdLen == 0 || !respLen)
        return CKR_ARGUMENTS_BAD;
    if (!m_connected)
        return kNetSocketError;
    if (cmdLen > kNetFramedCommandMax)
        return CKR_DATA_INVALID;
    uint8_t frame[kNetFramedCommandMax + kNetFrameOverhead];
    uint32_t frameLen = sizeof(frame);
    if (!EncodeNetFrame(cmd, cmdLen, frame, &frameLen))
        return CKR_DATA_INVALID;
    // Two characters a byte and a terminating zero have to fit, which is why the command length is
    // limited before the encoding.
    char text[kNetTextBufferChars];
    BytesToHex(text, frame, static_cast<int>(frameLen));

    char reply[kNetReceiveMax + 1] = {};
    uint32_t replyChars = 0;
    const uint32_t r = ExchangeText(text, 2 * frameLen, reply, &replyChars, timeoutMs);
    if (r != 0)
        return r;
    char part[kNetReceiveMax];
    uint32_t partChars = sizeof(part);
    if (!DecodeNetFrame(reply, replyChars, part, &partChars) || partChars == 0)
        return CKR_DEVICE_ERROR;
    // The key has already run the command by now, even when resp is null or too short; asking
    // again with a larger buffer sends it again.
    return PutHexReply(part, partChars, resp, respLen);
}

CNetRawDevice::CNetRawDevice(const wchar_t* path) : CNetDevice(path) {}

uint32_t CNetRawDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                  uint32_t timeoutMs)
{
    if (!cmd || cmdLen == 0 || !respLen)
        return CKR_ARGUMENTS_BAD;
    if (!IsConnected())
        return kNetSocketError;
    if (cmdLen > kNetRawCommandMax)
        return CKR_DATA_INVALID;
    char text[kNetTextBufferChars];
    BytesToHex(text, cmd, static_cast<int>(cmdLen));

    char reply[kNetReceiveMax + 1] = {};
    uint32_t replyChars = 0;
    const uint32_t r = ExchangeText(text, 2 * cmdLen, reply, &replyChars, timeoutMs);
    if (r != 0)
        return r;
    // One receive brings at most 300 characters, so a raw reply has at most 150 bytes. An empty
    // text becomes a reply of length 0.
    return PutHexReply(reply, replyChars, resp, respLen);
}

CNetDeviceFinder::CNetDeviceFinder(const std::wstring& address) : m_address(address) {}

DeviceType CNetDeviceFinder::GetDeviceType()
{
    // The whole text must match, including the name after the second colon, although the
    // connection does not use the name.
    return m_address == kRawKeyAddress ? kRawKeyType : kNetKeyType;
}

int CNetDeviceFinder::Enumerate()
{
    if (!Match(m_address))
        return 1;
    AddFoundPath(m_address);
    return 0;
}

int CNetDeviceFinder::Match(const std::wstring&)
{
    return 1;
}

} // namespace keydev
