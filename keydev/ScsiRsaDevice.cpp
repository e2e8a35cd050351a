/*
 * Sets up a triple-DES session by RSA: a SELECT of the master file brings back a block encrypted
 * for the device key, and the private operation and unpadding yield the session key and an extra
 * key. Open runs this once the handle is open, and OpenSession can be called again for new keys.
 * Both keys are replaced only after every check has passed, so a failed set-up leaves the earlier
 * ones in place. GetSM and GetExtraKey give access to the results.
 */
#include "keydev/ScsiRsaDevice.h"

#include <cstring>

#include "keydev/DeviceResults.h"
#include "keydev/Pkcs1Unpad.h"
#include "keydev/RsaRaw.h"
#include "keydev/SessionSetup.h"

namespace keydev {

namespace {

// SELECT of the master file 3F 00, with an extended Lc of 00 00 02.
const uint8_t kSelectMasterFile[] = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
// The payload: the session key, then the extra key; anything behind them is not used.
const uint32_t kExtraKeySize = kDes3KeySize;
const uint32_t kPayloadMin = kDes3KeySize + kExtraKeySize;

// Length and bytes must both match, so a SELECT of the same file in another encoding, such as with
// a short Lc, is not recognised.
bool IsSelectMasterFile(const uint8_t* cmd, uint32_t cmdLen)
{
    return cmd && cmdLen == sizeof(kSelectMasterFile) &&
           std::memcmp(cmd, kSelectMasterFile, sizeof(kSelectMasterFile)) == 0;
}

} // namespace

CScsiRsaDevice::CScsiRsaDevice(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiDevice(path, io), m_material(&material)
{
}

uint32_t CScsiRsaDevice::Open()
{
    const uint32_t opened = CKeyDevice::Open();
    if (opened != 0)
        return opened;
    return OpenSession();
}

CSessionCipher* CScsiRsaDevice::GetSM()
{
    return &m_cipher;
}

// Returns 0 and leaves length alone when an argument is null or the buffer is too short. With no
// extra key held it copies nothing and still returns 1, so callers must look at length too.
int CScsiRsaDevice::GetExtraKey(uint8_t* buffer, uint32_t* length)
{
    if (!buffer || !length || *length < m_extraKey.Size())
        return 0;
    if (!m_extraKey.IsEmpty())
        std::memcpy(buffer, m_extraKey.Data(), m_extraKey.Size());
    *length = m_extraKey.Size();
    return 1;
}

uint16_t CScsiRsaDevice::Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                  int plainFlag, uint32_t timeoutMs)
{
    // The test looks at the bytes and not at the sender: a caller's own identical SELECT also goes
    // out in plain, whatever plainFlag says.
    return CKeyDevice::Transmit(cmd, cmdLen, resp, respLen, IsSelectMasterFile(cmd, cmdLen) ? 1 : plainFlag,
                                timeoutMs);
}

uint32_t CScsiRsaDevice::OpenSession()
{
    CRsaKeyParts key;
    if (!m_material->RsaDevicePrivateKey(&key))
        return CKR_ARGUMENTS_BAD;

    CWipedBuffer<kSessionAnswerSize> answer;
    std::memset(answer.Data(), 0, answer.Size());
    uint32_t answerLen = answer.Size();
    // Secure messaging is asked for: Transmit sends the SELECT itself in plain.
    const uint16_t sent = TransmitApdu(kSelectMasterFile, sizeof(kSelectMasterFile), answer.Data(),
                                       &answerLen, 0, kDeviceTimeoutMs, ReplyDump::LengthOnly);
    if (sent != 0)
        return sent;
    uint32_t result = 0;
    // The answer must be accepted before the RSA step, which reads a full modulus-sized block from
    // its start without looking at answerLen.
    if (!IsSessionAnswer(answer.Data(), answerLen, &result))
        return result;

    CWipedBuffer<kRsaModulusSize> block;
    switch (RsaPrivateRaw(key, answer.Data(), block.Data())) {
    case RsaOutcome::Done:
        break;
    case RsaOutcome::KeyRejected:
        // The same code as for a missing key above, so a caller cannot tell the two apart.
        return CKR_ARGUMENTS_BAD;
    case RsaOutcome::OperationFailed:
        return CKR_DEVICE_ERROR;
    }
    uint32_t payloadLen = 0;
    // The null output asks for the payload's length only, as the bytes are used where they lie.
    // The upper bound keeps the subtraction below from wrapping round.
    if (!Pkcs1Unpad(block.Data(), block.Size(), nullptr, &payloadLen) || payloadLen < kPayloadMin ||
        payloadLen >= kRsaModulusSize)
        return CKR_GENERAL_ERROR;
    // The payload ends the block: 60 bytes of payload in a 128-byte block start at offset 68.
    const uint8_t* payload = block.Data() + block.Size() - payloadLen;
    m_cipher.SetKey(payload, kDes3KeySize);
    if (!m_extraKey.Assign(payload + kDes3KeySize, kExtraKeySize))
        m_extraKey.Clear(); // never an extra key from an earlier session beside the new session key
    return 0;
}

} // namespace keydev
