/*
 * Carries command APDUs to a key and brings back whole replies in three layers. TransmitApdu logs,
 * calls Transmit and follows a 61 xx status with GET RESPONSE until the last part has come.
 * Transmit does one exchange, wrapped when GetSM gives a cipher with a valid key, and the device
 * class's SendToCOS moves the bytes. Replies are gathered in wiped local buffers before the
 * caller's is written. Transmit also keeps the last exchange as it travelled, so under a session
 * GetLastApdu returns wrapped bytes.
 */
#include "keydev/KeyDevice.h"

#include <cstring>

#include "keydev/DebugLog.h"
#include "keydev/OutBuffer.h"
#include "keydev/SessionCipher.h"

namespace keydev {

namespace {

const uint8_t kResetCommand[] = {0x57, 0x52, 0x53, 0x54, 0x00}; // "WRST"
const uint8_t kInsGetResponse = 0xC0;
const uint8_t kInsGetChallenge = 0x84;
const uint8_t kSw1MoreData = 0x61;
// 61 00 announces 256 or more bytes; they are fetched 0x80 at a time.
const uint8_t kGetResponseDefaultLe = 0x80;
const uint32_t kShortApduSize = 5;
const uint32_t kStatusWordSize = 2;

void BuildShortApdu(uint8_t ins, uint8_t le, uint8_t* apdu)
{
    apdu[0] = 0x00;
    apdu[1] = ins;
    apdu[2] = 0x00;
    apdu[3] = 0x00;
    apdu[4] = le;
}

} // namespace

CKeyDevice::CKeyDevice(const wchar_t* path, IDeviceIo& io) : m_device(NoDevice()), m_path(path), m_io(&io) {}

CKeyDevice::~CKeyDevice()
{
    // Named with its class because a derived part is already gone here; an override of Close would
    // not be reached.
    CKeyDevice::Close();
}

uint32_t CKeyDevice::Open()
{
    if (IsOpen())
        Close();
    m_device = m_io->OpenDevice(m_path.c_str());
    return IsOpen() ? 0 : CKR_DEVICE_ERROR;
}

// Takes the handle over: Close or the destructor will close it, so the caller must not.
void CKeyDevice::AttachHandle(DeviceHandle device)
{
    if (IsOpen())
        m_io->CloseDevice(m_device);
    m_device = device;
}

uint16_t CKeyDevice::Reset()
{
    CWipedBuffer<kResetReplyMax> reply;
    uint32_t replyLen = reply.Size();
    // The flag 1 sends the command in plain even under a session. The reply is dropped, so 0 means
    // that one came, not that its status word was good.
    return TransmitApdu(kResetCommand, sizeof(kResetCommand), reply.Data(), &replyLen, 1, kDeviceTimeoutMs);
}

uint32_t CKeyDevice::Close()
{
    if (IsOpen()) {
        m_io->CloseDevice(m_device);
        m_device = NoDevice();
    }
    return 0;
}

CSessionCipher* CKeyDevice::GetSM()
{
    return nullptr;
}

uint16_t CKeyDevice::GetChallenge(uint8_t* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return CKR_ARGUMENTS_BAD;
    uint8_t apdu[kShortApduSize];
    BuildShortApdu(kInsGetChallenge, static_cast<uint8_t>(length), apdu);
    uint32_t replyLen = length;
    return TransmitApdu(apdu, sizeof(apdu), buffer, &replyLen, 0, kDeviceTimeoutMs);
}

uint16_t CKeyDevice::GetLastApdu(uint8_t* cmd, uint32_t* cmdLen, uint8_t* resp, uint32_t* respLen)
{
    if (!cmdLen || !respLen)
        return APDU_E_BUFFER_TOO_SMALL;
    if (PutOut(m_lastCommand.Data(), m_lastCommand.Size(), cmd, cmdLen) == OutFit::TooSmall)
        return APDU_E_LAST_TOO_SMALL;
    // The command has already been handed out when the reply turns out not to fit.
    if (PutOut(m_lastReply.Data(), m_lastReply.Size(), resp, respLen) == OutFit::TooSmall)
        return APDU_E_LAST_TOO_SMALL;
    return 0;
}

int CKeyDevice::GetExtraKey(uint8_t*, uint32_t*)
{
    return 0;
}

void CKeyDevice::KeepExchange(const uint8_t* cmd, uint32_t cmdLen, const uint8_t* reply, uint32_t replyLen)
{
    // When a copy fails, that half is emptied, so a command is not paired with bytes of an earlier
    // exchange.
    if (!m_lastCommand.Assign(cmd, cmd ? cmdLen : 0))
        m_lastCommand.Clear();
    if (!m_lastReply.Assign(reply, replyLen))
        m_lastReply.Clear();
}

uint16_t CKeyDevice::Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                              int plainFlag, uint32_t timeoutMs)
{
    CWipedBuffer<kApduReplyMax> plain;
    uint32_t plainLen = plain.Size();
    // The plain path is taken for a set plainFlag, for a device without a cipher, and for a cipher
    // whose key is invalid.
    CSessionCipher* cipher = plainFlag ? nullptr : GetSM();

    if (cipher && !cipher->IsKeyInvalid()) {
        CWipedBuffer<kWrappedApduMax> wrapped;
        CWipedBuffer<kWrappedApduMax> wrappedReply;
        uint32_t wrappedLen = wrapped.Size();
        if (!cipher->Encrypt(cmd, cmdLen, wrapped.Data(), &wrappedLen)) {
            LogPrintf(GetPlainLog(), "EncAPDU_ERROR");
            return APDU_E_SM;
        }
        uint32_t wrappedReplyLen = wrappedReply.Size();
        const uint32_t r =
            SendToCOS(wrapped.Data(), wrappedLen, wrappedReply.Data(), &wrappedReplyLen, timeoutMs);
        if (r != 0) {
            LogPrintf(GetPlainLog(), "EncAPDU_ERROR %d ", static_cast<int>(r));
            return APDU_E_TRANSPORT;
        }
        // A transport that reports more than it could have written breaks its contract.
        if (wrappedReplyLen > wrappedReply.Size())
            return APDU_E_TRANSPORT;
        // Kept before decryption, so GetLastApdu can still show a reply that Decrypt refuses.
        KeepExchange(wrapped.Data(), wrappedLen, wrappedReply.Data(), wrappedReplyLen);
        if (!cipher->Decrypt(wrappedReply.Data(), wrappedReplyLen, plain.Data(), &plainLen)) {
            LogPrintf(GetPlainLog(), "EncAPDU_ERROR");
            if (respLen)
                *respLen = 0;
            return APDU_E_SM;
        }
    } else {
        if (SendToCOS(cmd, cmdLen, plain.Data(), &plainLen, timeoutMs) != 0)
            return APDU_E_TRANSPORT;
        if (plainLen > plain.Size())
            return APDU_E_TRANSPORT;
        KeepExchange(cmd, cmdLen, plain.Data(), plainLen);
    }

    if (plainLen < kStatusWordSize)
        return APDU_E_TRANSPORT;
    // The command has run by now; a caller without respLen learns only that a reply with a status
    // word came.
    if (!respLen)
        return 0;
    // The result is 0 even if the reply did not fit, so the caller has to compare *respLen with
    // its capacity, as TransmitApdu does.
    PutOut(plain.Data(), plainLen, resp, respLen); // a short buffer only learns the length
    return 0;
}

uint16_t CKeyDevice::TransmitApdu(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                  int plainFlag, uint32_t timeoutMs, ReplyDump dump)
{
    if (!respLen)
        return APDU_E_BUFFER_TOO_SMALL;
    LogHexDump(GetPlainLog(), "Send:", cmd, cmd ? cmdLen : 0);

    CWipedBuffer<kApduReplyMax> total;
    uint32_t totalLen = total.Size();
    const uint16_t first = Transmit(cmd, cmdLen, total.Data(), &totalLen, plainFlag, timeoutMs);
    // After an error here or in a later part, nothing has been written to the caller's buffer.
    if (first != 0)
        return first;
    // Transmit stores the length of a reply it could not copy: an overriding Transmit may
    // report more than the buffer holds.
    if (totalLen > total.Size() || totalLen < kStatusWordSize)
        return APDU_E_TRANSPORT;

    // Ten data bytes followed by 61 20 give totalLen 12, cut to 10. GET RESPONSE then asks for
    // 0x20 bytes; a part of 32 bytes plus 90 00 brings totalLen to 44.
    if (total.Data()[totalLen - 2] == kSw1MoreData) {
        uint8_t sw2 = total.Data()[totalLen - 1];
        totalLen -= kStatusWordSize;
        CWipedBuffer<kGetResponseReplyMax> part;
        // Every continuation must bring data, and the total must stay within the buffer,
        // so the chain ends after at most kApduReplyMax continuations.
        for (;;) {
            uint8_t getResponse[kShortApduSize];
            BuildShortApdu(kInsGetResponse, sw2 ? sw2 : kGetResponseDefaultLe, getResponse);
            uint32_t partLen = part.Size();
            // Keeps the plainFlag of the first command, so the whole chain travels the same way.
            // Each round also replaces the kept exchange, which leaves the last GET RESPONSE for
            // GetLastApdu.
            const uint16_t r =
                Transmit(getResponse, sizeof(getResponse), part.Data(), &partLen, plainFlag, timeoutMs);
            if (r != 0)
                return r;
            // Compared with the room left, not by adding; totalLen never exceeds total.Size(), so
            // the subtraction cannot wrap. partLen includes the status word, which is copied too.
            if (partLen > part.Size() || partLen < kStatusWordSize || partLen > total.Size() - totalLen)
                return APDU_E_TRANSPORT;
            const uint32_t dataLen = partLen - kStatusWordSize;
            const bool more = part.Data()[dataLen] == kSw1MoreData;
            // A part of just 61 xx would let the chain run on without end.
            if (more && dataLen == 0)
                return APDU_E_TRANSPORT;
            // The status word goes in too; the next part overwrites it when the chain goes on.
            std::memcpy(total.Data() + totalLen, part.Data(), partLen);
            if (!more) {
                totalLen += partLen;
                break;
            }
            totalLen += dataLen;
            sw2 = part.Data()[dataLen + 1];
        }
    }

    // A short caller's buffer is noticed only here, after the key has carried out the command;
    // calling again runs it a second time.
    if (PutOut(total.Data(), totalLen, resp, respLen) != OutFit::Fits)
        return APDU_E_BUFFER_TOO_SMALL;
    // Any dump mode but Bytes keeps the reply's content out of the log and records its length.
    if (dump == ReplyDump::Bytes) {
        LogHexDump(GetPlainLog(), "Recv:", resp, totalLen);
    } else {
        LogLengthOnly(GetPlainLog(), "Recv:", totalLen);
    }
    return 0;
}

} // namespace keydev
