/*
 * Exchanges commands with a smart card through a PC/SC channel. SendToCOS copies each command into
 * the member buffer m_send, pads it there and transmits it; TransmitGetSW builds on that and
 * splits the status word from the data. ReceiveStatusReply and HandOutStatusReply do these two
 * steps for any CKeyDevice. The secure device's Open connects first and then runs the session
 * set-up. Since an object's calls share m_send, exchanges on one object must not overlap.
 */
#include "keydev/PcscDevice.h"

#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"
#include "keydev/SessionSetup.h"

namespace keydev {

namespace {

const uint32_t kStatusWordSize = 2;

void ClearReply(uint8_t* resp, uint32_t capacity)
{
    if (capacity)
        std::memset(resp, 0, capacity);
}

} // namespace

CPcscDevice::CPcscDevice(const wchar_t* reader, const WinScardApi& api) : CKeyDevice(reader), m_channel(api)
{
    std::memset(m_send, 0, sizeof(m_send));
}

CPcscDevice::~CPcscDevice()
{
    CPcscDevice::Close();
    WipeBytes(m_send, sizeof(m_send));
}

uint32_t CPcscDevice::Open()
{
    if (m_channel.Establish() != kScardSuccess)
        return CKR_GENERAL_ERROR;
    if (m_channel.IsConnected())
        return 0;
    return m_channel.Connect(Path()) == kScardSuccess ? 0 : CKR_GENERAL_ERROR;
}

uint32_t CPcscDevice::Close()
{
    if (m_channel.IsConnected() && m_channel.Disconnect(kScardLeaveCard) != kScardSuccess)
        return CKR_GENERAL_ERROR;
    m_channel.Release();
    return 0;
}

uint32_t CPcscDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                uint32_t)
{
    // Nothing here can learn a reply's length without the card acting on the command.
    if (!resp || !respLen)
        return CKR_ARGUMENTS_BAD;
    const uint32_t capacity = *respLen;
    ClearReply(resp, capacity);
    if ((!cmd && cmdLen) || cmdLen > kPcscLongestCommand)
        return CKR_ARGUMENTS_BAD;

    // These zeros become the padding: a 55-byte command makes 55 + 10 = 65, one past a packet, and
    // goes out as 80 bytes, the last 25 of them zero. A 54-byte command makes 64 and goes out as
    // it is.
    std::memset(m_send, 0, sizeof(m_send));
    if (cmdLen)
        std::memcpy(m_send, cmd, cmdLen);
    m_sendLen = static_cast<uint32_t>(PaddedSendLength(cmdLen));
    uint32_t got = capacity;
    const ScardResult r = m_channel.Transmit(kScardProtocolT1, m_send, m_sendLen, resp, &got);
    // The copy of the command is wiped whatever the result of the exchange.
    WipeBytes(m_send, m_sendLen);
    // got now holds the length the service asks for. If it is not above the capacity, it would not
    // help the caller to retry, and the failure becomes CKR_DEVICE_ERROR below.
    if (r == kScardInsufficientBuffer && got > capacity) {
        ClearReply(resp, capacity);
        *respLen = got;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (r != kScardSuccess || got > capacity) {
        ClearReply(resp, capacity);
        return CKR_DEVICE_ERROR;
    }
    *respLen = got;
    return 0;
}

CPcscDeviceEx::CPcscDeviceEx(const wchar_t* reader, const WinScardApi& api) : CPcscDevice(reader, api) {}

uint16_t CPcscDeviceEx::TransmitGetSW(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                      uint32_t timeoutMs)
{
    // Receiving into a buffer of its own yields the status word even when the caller's buffer is
    // short or null.
    CWipedBuffer<kApduReplyMax> reply;
    uint32_t n = 0;
    if (!ReceiveStatusReply(*this, cmd, cmdLen, reply.Data(), &n, timeoutMs))
        return APDU_E_TRANSPORT;
    return HandOutStatusReply(reply.Data(), n, resp, respLen);
}

CPcscSecureDevice::CPcscSecureDevice(const wchar_t* reader, const WinScardApi& api, IKeyMaterial& material)
    : CPcscDeviceEx(reader, api), m_material(&material)
{
}

uint32_t CPcscSecureDevice::Open()
{
    const uint32_t connected = CPcscDevice::Open();
    if (connected != 0)
        return connected;
    return OpenSession(*this, *m_material, SessionClass::PcscSecure, m_cipher);
}

CSessionCipher* CPcscSecureDevice::GetSM()
{
    return &m_cipher;
}

bool ReceiveStatusReply(CKeyDevice& device, const uint8_t* cmd, uint32_t cmdLen, uint8_t* reply,
                        uint32_t* replyLen, uint32_t timeoutMs)
{
    uint32_t n = kApduReplyMax;
    if (device.SendToCOS(cmd, cmdLen, reply, &n, timeoutMs) != 0)
        return false;
    if (n < kStatusWordSize || n > kApduReplyMax)
        return false;
    *replyLen = n;
    return true;
}

uint16_t HandOutStatusReply(const uint8_t* reply, uint32_t replyLen, uint8_t* resp, uint32_t* respLen)
{
    // replyLen must be at least 2, which ReceiveStatusReply ensures; a smaller value would wrap
    // around. For the reply 01 02 90 00, dataLen is 2 and the result 0x9000.
    const uint32_t dataLen = replyLen - kStatusWordSize;
    const uint16_t sw = static_cast<uint16_t>(reply[dataLen] << 8 | reply[dataLen + 1]);
    if (!respLen)
        return sw;
    if (dataLen && resp && *respLen >= dataLen)
        std::memcpy(resp, reply, dataLen);
    *respLen = dataLen;
    return sw;
}

} // namespace keydev
