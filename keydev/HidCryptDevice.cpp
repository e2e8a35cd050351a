/*
 * Sends a command to the key as a run of reports and gathers the reply, encrypting each report's
 * block when a session key is in place. Open attaches the handle before it calls OpenSession,
 * since the set-up exchange runs over this same device. Transmit stores the plain flag, which
 * SendToCOS reads to pick the mode. SendToCOS shares WriteReport and ReceiveReply with the base
 * class and supplies its own reader for encrypted reports.
 */
#include "keydev/HidCryptDevice.h"

#include <algorithm>
#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"
#include "keydev/OutBuffer.h"
#include "keydev/SessionSetup.h"

namespace keydev {

namespace {

const uint32_t kReportACommandMax = 0xFFFF;
// The cipher's out buffer for one block: the block cipher adds nothing to whole blocks.
const uint32_t kSealedRoom = kHidBlockSize + 2;

} // namespace

// Reports B: each report's block decrypted, its ciphertext kept when it carries a chunk.
class CHidCryptDevice::CSealedReader : public CHidDevice::CReplyReader {
  public:
    CSealedReader(CSessionCipher& cipher, CByteArray& kept) : m_cipher(cipher), m_kept(kept) {}

    // Encrypted bytes show nothing before decryption, so an idle report is found out in Read, as a
    // chunk of total 0.
    bool NothingYet(const uint8_t*) override { return false; }

    uint32_t Read(const uint8_t* report, HidChunk* chunk) override
    {
        // Goes in as the buffer's room and must come back as one whole block; any other length
        // fails the reply.
        uint32_t len = m_block.Size();
        if (!m_cipher.Decrypt(report + 1, kHidBlockSize, m_block.Data(), &len) || len != kHidBlockSize)
            return APDU_E_SM;
        *chunk = ParseBlockB(m_block.Data());
        // Reports without a chunk stay out of the kept ciphertext.
        if (chunk->total != 0 && !m_kept.Append(report + 1, kHidBlockSize))
            m_kept.Clear();
        return 0;
    }

  private:
    CSessionCipher& m_cipher;
    CByteArray& m_kept;
    CWipedBuffer<kSealedRoom> m_block; // the chunk points here until the next report
};

CHidCryptDevice::CHidCryptDevice(const wchar_t* path, IHidIo& io, IKeyMaterial& material)
    : CHidDevice(path, io), m_material(&material), m_fillerState(io.NowMs())
{
}

CHidCryptDevice::~CHidCryptDevice()
{
    CHidCryptDevice::Close();
}

uint32_t CHidCryptDevice::Open()
{
    Close();
    const DeviceHandle device = Hid().OpenHid(Path().c_str(), HidAccess::ReadWrite, HidShare::None, true);
    if (device == NoDevice())
        return CKR_DEVICE_ERROR;
    AttachHandle(device);
    if (!Hid().SetNumInputBuffers(device, kHidInputBuffers)) {
        Close();
        return CKR_DEVICE_ERROR;
    }
    return OpenSession();
}

uint32_t CHidCryptDevice::OpenSession()
{
    // The qualifier is needed: inside the class, the plain name would find this member instead of
    // the free function.
    return keydev::OpenSession(*this, *m_material, SessionClass::HidCrypt, m_cipher);
}

CSessionCipher* CHidCryptDevice::GetSM()
{
    return &m_cipher;
}

DeviceHandle CHidCryptDevice::GetReadHandle()
{
    return Handle();
}

DeviceHandle CHidCryptDevice::GetWriteHandle()
{
    return Handle();
}

uint8_t CHidCryptDevice::NextFiller()
{
    // Unsigned wrap-around is part of the generator. From state 1 the next state is 1103527590,
    // its upper 16 bits are 16838 and the filler is 38.
    m_fillerState = m_fillerState * 1103515245u + 12345u;
    return static_cast<uint8_t>((m_fillerState >> 16) % 100);
}

uint16_t CHidCryptDevice::Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                   int plainFlag, uint32_t timeoutMs)
{
    if (!cmd || cmdLen == 0 || !respLen)
        return APDU_E_BUFFER_TOO_SMALL;
    m_plainFlag = plainFlag;
    // The exchange fills local storage, so when it fails the caller's buffer and length are
    // unchanged.
    CWipedBuffer<kApduReplyMax> reply;
    uint32_t replyLen = reply.Size();
    if (SendToCOS(cmd, cmdLen, reply.Data(), &replyLen, timeoutMs) != 0 || replyLen < 2)
        return APDU_E_TRANSPORT;
    PutOut(reply.Data(), replyLen, resp, respLen); // a short buffer only learns the length
    return 0;
}

uint32_t CHidCryptDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                    uint32_t /*timeoutMs*/)
{
    if (!respLen || (cmdLen && !cmd) || cmdLen > kReportACommandMax)
        return CKR_ARGUMENTS_BAD;
    const DeviceHandle device = Handle();
    Hid().FlushQueue(device);
    KeptCommand().Clear();
    KeptReply().Clear();
    CSessionCipher* cipher = GetSM();
    // Without a key the command goes in plain even with flag 0, as the set-up at open needs.
    const bool encrypted = m_plainFlag == 0 && cipher && !cipher->IsKeyInvalid();
    CHidTransfer transfer(Hid());
    if (!transfer.IsReady())
        return CKR_HOST_MEMORY;

    // In plain mode the command is kept whole here; in encrypted mode the loop below adds it block
    // by block.
    if (!encrypted && !KeptCommand().Assign(cmd, cmdLen))
        KeptCommand().Clear();
    CWipedBuffer<kHidReportSize> report;
    CWipedBuffer<kHidBlockSize> block;
    CWipedBuffer<kSealedRoom> sealed;
    for (uint32_t offset = 0; offset < cmdLen; offset += kHidChunkMax) {
        const uint32_t len = std::min(kHidChunkMax, cmdLen - offset);
        if (encrypted) {
            BuildBlockB(cmdLen, offset, NextFiller(), cmd + offset, len, block.Data());
            uint32_t sealedLen = sealed.Size();
            if (!cipher->Encrypt(block.Data(), kHidBlockSize, sealed.Data(), &sealedLen) ||
                sealedLen != kHidBlockSize)
                return APDU_E_SM;
            // Byte 0 is the report id; the ciphertext takes the bytes after it, where
            // CSealedReader also looks for it.
            report.Data()[0] = 0;
            std::memcpy(report.Data() + 1, sealed.Data(), kHidBlockSize);
            if (!KeptCommand().Append(sealed.Data(), kHidBlockSize))
                KeptCommand().Clear();
        } else {
            BuildReportA(cmdLen, offset, cmd + offset, len, report.Data());
        }
        const uint32_t r = WriteReport(device, transfer, report.Data(), respLen);
        if (r != 0)
            return r;
    }

    CHidReplyAssembler reply(*respLen, resp == nullptr);
    uint32_t r = 0;
    // The reader keeps ciphertext as reports arrive, so a reply that breaks off can leave its
    // first blocks kept; a plain reply is kept only once it is whole.
    if (encrypted) {
        CSealedReader reader(*cipher, KeptReply());
        r = ReceiveReply(device, transfer, reader, reply, respLen);
    } else {
        CPlainReader reader;
        r = ReceiveReply(device, transfer, reader, reply, respLen);
        if (r == 0 && !KeptReply().Assign(reply.Data(), reply.Total()))
            KeptReply().Clear();
    }
    if (r != 0)
        return r;
    reply.HandOut(resp, respLen);
    return 0;
}

} // namespace keydev
