/*
 * Sets up a device's session key by one straight run through OpenSession: find the row for the
 * device class, send its command, sort out the answer, open it with RSA, key the cipher. What
 * differs between classes sits in a constant table, so a new class needs a row and a modulus
 * rather than new code. Each step returns early when it fails, and the cipher is keyed last, so a
 * set-up that stops halfway leaves the cipher's key alone.
 */
#include "keydev/SessionSetup.h"

#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"
#include "keydev/KeyDevice.h"
#include "keydev/RsaRaw.h"
#include "keydev/SessionCipher.h"

namespace keydev {

namespace {

// GET KEY: an answer of 0x80 bytes is asked for.
const uint8_t kGetKey[] = {0x00, 0x47, 0x47, 0x4B, 0x80};
// The same with class byte 80, for types 23 and 24.
const uint8_t kGetKeyClass80[] = {0x80, 0x47, 0x47, 0x4B, 0x80};
// The type-22 variant: 80 FE 00 00, two data bytes 3F 00 (the master file), Le 80.
const uint8_t kGetKeyDes3[] = {0x80, 0xFE, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x80};

const uint16_t kSwSuccess = 0x9000;
const uint16_t kSwNoSession = 0x6D00; // instruction not supported: a key without sessions

struct SetupMember {
    SessionClass owner;
    const uint8_t* command;
    uint32_t commandLen;
    bool modulusLeastSignificantFirst;
    // OpenSession takes the slice without a check, so keyOffset + keyLen must stay within
    // kRsaModulusSize.
    uint32_t keyOffset; // the session key's place in the RSA result
    uint32_t keyLen;
};

// sizeof(command) gives the length only because the commands are arrays: 5 for kGetKey, 8 for
// kGetKeyDes3. A pointer passed here would give the pointer's size.
#define KEYDEV_SETUP(owner, command, reversed, offset, len)                                                  \
    {                                                                                                        \
        SessionClass::owner, command, sizeof(command), reversed, offset, len                                 \
    }
// One row for each class. MemberOf stops at the first match, so a second row for the same owner
// would have no effect.
const SetupMember kMembers[] = {
    KEYDEV_SETUP(Scsi6, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(Scsi23, kGetKeyClass80, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx13, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx14, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx20, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx27, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx40, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx43, kGetKey, true, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiEx45, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(ScsiDes3, kGetKeyDes3, false, 80, kDes3KeySize),
    KEYDEV_SETUP(PcscSecure, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(HidCrypt, kGetKey, false, 0, kDesKeySize),
    KEYDEV_SETUP(HidSecure, kGetKey, false, 0, kDesKeySize),
};
#undef KEYDEV_SETUP

const SetupMember* MemberOf(SessionClass owner)
{
    for (const SetupMember& m : kMembers) {
        if (m.owner == owner)
            return &m;
    }
    return nullptr;
}

} // namespace

uint32_t ReverseBytes(uint8_t* data, uint32_t len)
{
    if (!data)
        return 0;
    const uint32_t exchanges = len / 2;
    // Swaps from both ends inwards: with len 5, bytes 0 and 4, then 1 and 3, and byte 2 stays.
    // Lengths 0 and 1 make no pass, so len - 1 cannot wrap.
    for (uint32_t i = 0; i < exchanges; ++i) {
        const uint8_t b = data[i];
        data[i] = data[len - 1 - i];
        data[len - 1 - i] = b;
    }
    return exchanges;
}

bool IsSessionAnswer(const uint8_t* answer, uint32_t answerLen, uint32_t* result)
{
    // TransmitApdu hands out at least the status word; anything shorter is no answer.
    if (!answer || answerLen < 2) {
        *result = APDU_E_TRANSPORT;
        return false;
    }
    const uint16_t sw = static_cast<uint16_t>(answer[answerLen - 2] << 8 | answer[answerLen - 1]);
    if (sw == kSwNoSession) {
        *result = 0;
        return false;
    }
    if (sw != kSwSuccess) {
        *result = SESSION_SW_FLAG | sw;
        return false;
    }
    // Tested after the status word, so a short answer that carries an error status reports that
    // status and not a bad length.
    if (answerLen != kSessionAnswerSize) {
        *result = SESSION_E_BAD_LENGTH;
        return false;
    }
    *result = 0;
    return true;
}

uint32_t OpenSession(CKeyDevice& device, IKeyMaterial& material, SessionClass owner, CSessionCipher& cipher)
{
    const SetupMember* member = MemberOf(owner);
    if (!member)
        return CKR_ARGUMENTS_BAD;

    CWipedBuffer<kSessionAnswerSize> answer;
    std::memset(answer.Data(), 0, answer.Size());
    // Goes in as the buffer's capacity; afterwards it is taken as the length of the answer, status
    // word included.
    uint32_t answerLen = answer.Size();
    const uint16_t sent = device.TransmitApdu(member->command, member->commandLen, answer.Data(), &answerLen,
                                              1, kDeviceTimeoutMs, ReplyDump::LengthOnly);
    if (sent != 0)
        return sent;
    uint32_t result = 0;
    // A false return with result 0 (status 6D00) leaves here as a success, with no key set.
    if (!IsSessionAnswer(answer.Data(), answerLen, &result))
        return result;

    uint8_t modulus[kRsaModulusSize];
    if (!material.PublicModulus(owner, modulus))
        return CKR_ARGUMENTS_BAD;
    if (member->modulusLeastSignificantFirst)
        ReverseBytes(modulus, sizeof(modulus));

    CWipedBuffer<kRsaModulusSize> opened;
    // No length is passed along, so the exact size check in IsSessionAnswer is what vouches for
    // the data bytes read here.
    switch (RsaPublicRaw(modulus, answer.Data(), opened.Data())) {
    case RsaOutcome::Done:
        break;
    case RsaOutcome::KeyRejected:
        return CKR_ARGUMENTS_BAD;
    case RsaOutcome::OperationFailed:
        return CKR_DEVICE_ERROR;
    }
    // For ScsiDes3 the slice starts at byte 80 of the result, for the other rows at byte 0.
    cipher.SetKey(opened.Data() + member->keyOffset, member->keyLen);
    return 0;
}

} // namespace keydev
