/*
 * Talks to a reader's device through two pipes whose place is asked for over the card channel.
 * Open connects and resets the card, queries the base path and opens the write and read pipes
 * under it, so it must succeed before SendToCOS can frame a command, write it to one pipe and read
 * the reply from the other. TransmitGetSW runs on SendToCOS with the helpers shared with
 * PcscDevice, and keeps a copy of the exchange that GetLastApdu hands out later. The base path
 * comes from outside the program, so ParsePipeBasePath checks it before a pipe is opened.
 */
#include "keydev/PcscPipeDevice.h"

#include <algorithm>
#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/CodePage.h"
#include "keydev/DeviceResults.h"
#include "keydev/PcscDevice.h"

namespace keydev {

namespace {

const uint8_t kRequestTag[4] = {0x52, 0x36, 0x00, 0x02}; // 'R' '6', a command
const uint8_t kReplyTag[4] = {0x52, 0x36, 0x00, 0x00};   // 'R' '6', its reply
// GET DATA, P2 01: the base path of the reader's pipes.
const uint8_t kGetPipeBase[] = {0x80, 0xCA, 0x00, 0x01, 0x00};
// The capacity lies above the longest accepted reply, so an answer of 261 to 268 bytes is received
// whole and then refused by ParsePipeBasePath.
const uint32_t kBaseReplyCapacity = 268;
const uint32_t kBaseReplyLongest = 260;
const uint32_t kStatusWordSize = 2;
const wchar_t kWritePipe[] = L"\\PIPE00";
const wchar_t kReadPipe[] = L"\\PIPE01";

// Whether text begins with the component name, in any case, followed by a separator or
// nothing.
bool StartsWithComponent(const std::wstring& text, size_t at, const wchar_t* name)
{
    const size_t n = std::wcslen(name);
    // at must not lie beyond the end of text, or the unsigned difference wraps; IsLocalDevicePath
    // ensures this by demanding more than 4 characters first.
    if (text.size() - at < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = text[at + i];
        // Only the text is folded to upper case, so name must be given in capitals.
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != name[i])
            return false;
    }
    // The separator test keeps longer names apart: "UNC\server" matches UNC, "UNCLE" does not.
    return at + n == text.size() || text[at + n] == L'\\' || text[at + n] == L'/';
}

} // namespace

void BuildPipeRequest(const uint8_t* cmd, uint32_t cmdLen, uint8_t* frame)
{
    std::memcpy(frame, kRequestTag, sizeof(kRequestTag));
    // High byte first: a command of 300 bytes gives 01 2C.
    frame[4] = static_cast<uint8_t>(cmdLen >> 8);
    frame[5] = static_cast<uint8_t>(cmdLen);
    if (cmdLen)
        std::memcpy(frame + kPipeFrameHeader, cmd, cmdLen);
}

uint32_t ParsePipeReply(const uint8_t* frame, uint32_t got, uint8_t* resp, uint32_t* respLen)
{
    if (got < kPipeFrameHeader || std::memcmp(frame, kReplyTag, sizeof(kReplyTag)) != 0)
        return CKR_DEVICE_ERROR;
    const uint32_t n = static_cast<uint32_t>(frame[4]) << 8 | frame[5];
    // This test must come before the one against got. SendToCOS reads no more than the caller's
    // capacity plus the header, so a reply of 40 bytes for a capacity of 16 arrives cut to 22 at
    // most; tested the other way round, it would end as CKR_DEVICE_ERROR and the caller would not
    // learn the 40.
    if (n > *respLen) {
        *respLen = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    // got is at least 6 here, so the subtraction cannot wrap. Bytes beyond the claimed length are
    // ignored.
    if (n > got - kPipeFrameHeader)
        return CKR_DEVICE_ERROR;
    if (n)
        std::memcpy(resp, frame + kPipeFrameHeader, n);
    *respLen = n;
    return 0;
}

bool IsLocalDevicePath(const std::wstring& path)
{
    const bool devicePrefix = path.size() > 4 && path[0] == L'\\' && path[1] == L'\\' &&
                              (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\';
    if (!devicePrefix)
        return false;
    // \\?\UNC\server\share and the object manager's way to the redirector.
    return !StartsWithComponent(path, 4, L"UNC") && !StartsWithComponent(path, 4, L"GLOBALROOT");
}

uint32_t ParsePipeBasePath(const uint8_t* reply, uint32_t n, std::wstring* basePath)
{
    if (n < kStatusWordSize || n > kBaseReplyLongest)
        return CKR_DEVICE_ERROR;
    if (reply[n - 2] != 0x90 || reply[n - 1] != 0x00)
        return CKR_DEVICE_ERROR;
    const uint32_t dataLen = n - kStatusWordSize;
    // The path ends at the first zero byte, or with the data when there is none.
    const uint8_t* end = std::find(reply, reply + dataLen, 0);
    const std::wstring path = MultiByteToWide(std::string(reply, end), kCodePageAnsi);
    // The check runs on the converted text, because that is what gets opened.
    if (!IsLocalDevicePath(path))
        return CKR_DEVICE_ERROR;
    *basePath = path;
    return 0;
}

CPcscPipeDevice::CPcscPipeDevice(const wchar_t* reader, const WinScardApi& api)
    : CKeyDevice(reader), m_channel(api)
{
    std::memset(m_keptCommand, 0, sizeof(m_keptCommand));
    std::memset(m_keptReply, 0, sizeof(m_keptReply));
}

CPcscPipeDevice::~CPcscPipeDevice()
{
    CPcscPipeDevice::Close();
    WipeBytes(m_keptCommand, sizeof(m_keptCommand));
    WipeBytes(m_keptReply, sizeof(m_keptReply));
}

uint32_t CPcscPipeDevice::Open()
{
    if (m_channel.Establish() != kScardSuccess)
        return CKR_DEVICE_ERROR;
    // An object that is still connected skips the reset, but the base path is queried again and
    // both pipes are reopened.
    if (!m_channel.IsConnected()) {
        if (m_channel.Connect(Path()) != kScardSuccess ||
            m_channel.Reconnect(kScardResetCard) != kScardSuccess)
            return CKR_DEVICE_ERROR;
    }
    std::wstring base;
    const uint32_t found = QueryPipeBasePath(&base);
    if (found != 0)
        return found;
    // The old pipes are closed only once a new base path is known; a failed query leaves them as
    // they were.
    m_write.Close();
    m_read.Close();
    if (!m_write.Open(base + kWritePipe) || !m_read.Open(base + kReadPipe))
        return CKR_DEVICE_ERROR;
    return 0;
}

uint32_t CPcscPipeDevice::Close()
{
    m_write.Close();
    m_read.Close();
    // The outcome of the disconnect is not looked at, so the context is released in every case.
    if (m_channel.IsConnected())
        m_channel.DisconnectAnyway(kScardUnpowerCard);
    m_channel.Release();
    return 0;
}

uint32_t CPcscPipeDevice::QueryPipeBasePath(std::wstring* basePath)
{
    CWipedBuffer<kBaseReplyCapacity> reply;
    std::memset(reply.Data(), 0, reply.Size());
    uint32_t n = reply.Size();
    if (m_channel.Transmit(kScardProtocolT0, kGetPipeBase, sizeof(kGetPipeBase), reply.Data(), &n) !=
        kScardSuccess)
        return CKR_DEVICE_ERROR;
    return ParsePipeBasePath(reply.Data(), n, basePath);
}

uint32_t CPcscPipeDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                    uint32_t timeoutMs)
{
    if (!resp || !respLen || (!cmd && cmdLen) || cmdLen > kPipeFrameMaxData)
        return CKR_ARGUMENTS_BAD;
    // No frame carries more than the 16-bit length, so the read never needs more room.
    const uint32_t readable = std::min(*respLen, kPipeFrameMaxData);
    CByteArray work;
    // One buffer serves the request and then the reply, so it takes the larger of the two plus the
    // header: a 10-byte command with room for 256 needs 262 bytes.
    if (!work.Resize(std::max(cmdLen, readable) + kPipeFrameHeader))
        return CKR_DEVICE_ERROR;
    // A time-out of 30000 ms is cut to 10000, one of 3000 stays. The write and the read each get
    // the full deadline, so an exchange can take about twice as long.
    const uint32_t deadline = std::min(timeoutMs, kPipeDeadlineMs);

    BuildPipeRequest(cmd, cmdLen, work.Data());
    if (!m_write.Write(work.Data(), cmdLen + kPipeFrameHeader, deadline))
        return CKR_DEVICE_ERROR;
    uint32_t got = 0;
    if (!m_read.Read(work.Data(), readable + kPipeFrameHeader, &got, deadline) || got > work.Size())
        return CKR_DEVICE_ERROR;
    return ParsePipeReply(work.Data(), got, resp, respLen);
}

uint16_t CPcscPipeDevice::TransmitGetSW(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                        uint32_t timeoutMs)
{
    CWipedBuffer<kApduReplyMax> reply;
    uint32_t n = 0;
    if (!ReceiveStatusReply(*this, cmd, cmdLen, reply.Data(), &n, timeoutMs))
        return APDU_E_TRANSPORT;
    // Failures have returned by now, so the kept pair belongs to the last exchange that gave a
    // status word.
    m_keptCommandLen = std::min(cmdLen, kPipeKeptMax);
    if (m_keptCommandLen)
        std::memcpy(m_keptCommand, cmd, m_keptCommandLen);
    // The status word stands at the end of the reply, so the cut drops it from a reply longer than
    // 2048 bytes.
    m_keptReplyLen = std::min(n, kPipeKeptMax);
    std::memcpy(m_keptReply, reply.Data(), m_keptReplyLen);
    return HandOutStatusReply(reply.Data(), n, resp, respLen);
}

uint16_t CPcscPipeDevice::GetLastApdu(uint8_t* cmd, uint32_t* cmdLen, uint8_t* resp, uint32_t* respLen)
{
    if (!cmd || !resp || !cmdLen || !respLen)
        return APDU_E_BUFFER_TOO_SMALL;
    // Both lengths are tested before anything is copied, so a failure leaves both buffers
    // untouched.
    if (*cmdLen < m_keptCommandLen) {
        *cmdLen = m_keptCommandLen;
        return APDU_E_LAST_TOO_SMALL;
    }
    if (*respLen < m_keptReplyLen) {
        *respLen = m_keptReplyLen;
        return APDU_E_LAST_TOO_SMALL;
    }
    if (m_keptCommandLen)
        std::memcpy(cmd, m_keptCommand, m_keptCommandLen);
    if (m_keptReplyLen)
        std::memcpy(resp, m_keptReply, m_keptReplyLen);
    *cmdLen = m_keptCommandLen;
    *respLen = m_keptReplyLen;
    return 0;
}

} // namespace keydev
