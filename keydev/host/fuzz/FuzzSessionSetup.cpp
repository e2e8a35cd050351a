// The GET KEY set-up of every class over replies taken from the input, with the
// edition's moduli. Its result is one the routine knows, and a cipher keyed before keeps
// its key unless the set-up succeeded on a whole 9000 answer.
//
// Input: one byte of options (bits 0-3: the class, bit 4: the cipher holds a key
// already), then replies, each a 2-byte big-endian length and the bytes; a length with
// its top bit set is a transport failure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "doubles/ScriptedKeyDevice.h"
#include "keydev/DeviceResults.h"
#include "keydev/SessionCipher.h"
#include "keydev/SessionSetup.h"

namespace {

const keydev::SessionClass kOwners[] = {
    keydev::SessionClass::Scsi6,     keydev::SessionClass::Scsi23,     keydev::SessionClass::ScsiEx13,
    keydev::SessionClass::ScsiEx14,  keydev::SessionClass::ScsiEx20,   keydev::SessionClass::ScsiEx27,
    keydev::SessionClass::ScsiEx40,  keydev::SessionClass::ScsiEx43,   keydev::SessionClass::ScsiEx45,
    keydev::SessionClass::ScsiDes3,  keydev::SessionClass::PcscSecure, keydev::SessionClass::HidCrypt,
    keydev::SessionClass::HidSecure,
};

bool IsKnownResult(uint32_t r)
{
    if (r == 0 || r == keydev::CKR_ARGUMENTS_BAD || r == keydev::CKR_DEVICE_ERROR ||
        r == keydev::SESSION_E_BAD_LENGTH)
        return true;
    if (r >= keydev::APDU_E_SM && r <= keydev::APDU_E_TRANSPORT)
        return true;
    const uint32_t sw = r & 0xFFFF;
    return (r & 0xFFFF0000u) == keydev::SESSION_SW_FLAG && sw != 0x9000 && sw != 0x6D00;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    const keydev::SessionClass owner = kOwners[(data[0] & 0x0F) % (sizeof(kOwners) / sizeof(kOwners[0]))];
    const bool keyedBefore = data[0] & 0x10;

    CScriptedKeyDevice device;
    size_t at = 1;
    std::vector<uint8_t> last;
    while (at + 2 <= size) {
        const bool fails = data[at] & 0x80;
        size_t n = static_cast<size_t>(data[at] & 0x7F) << 8 | data[at + 1];
        at += 2;
        if (n > size - at)
            n = size - at;
        if (fails) {
            device.PushFailure(keydev::CKR_DEVICE_ERROR);
        } else {
            device.Push(std::vector<uint8_t>(data + at, data + at + n));
        }
        at += n;
    }

    std::unique_ptr<keydev::CSessionCipher> cipher;
    const bool des3 = owner == keydev::SessionClass::ScsiDes3;
    if (des3) {
        cipher.reset(new keydev::CDes3CipherIsoPad);
    } else {
        cipher.reset(new keydev::CDesSessionCipher);
    }
    const std::vector<uint8_t> before(des3 ? 24 : 8, 0x3C);
    if (keyedBefore)
        cipher->SetKey(before.data(), static_cast<uint32_t>(before.size()));

    const uint32_t r = keydev::OpenSession(device, keydev::EditionKeyMaterial(), owner, *cipher);
    if (!IsKnownResult(r))
        __builtin_trap();
    const uint8_t* key = cipher->GetKeyData(0);
    if (r != 0) {
        if (keyedBefore ? !key || std::memcmp(key, before.data(), before.size()) != 0 : key != nullptr)
            __builtin_trap();
    }
    return 0;
}
