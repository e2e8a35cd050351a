/*
 * Supplies the RSA keys for the session set-ups from two sources: moduli compiled in from build
 * macros, and a private key read from the machine setting at each request. EditionKeyMaterial
 * hands out the process's one provider, which looks a modulus up in the kModuli table and has
 * CRsaKeyParts split the stored private key into its fields. A key object starts zeroed and wipes
 * itself when destroyed.
 */
#include "keydev/KeyMaterial.h"

#include <cstring>
#include <type_traits>

#include "keydev/ByteArray.h"
#include "keydev/KeyEdition.h"
#include "keydev/Port.h"

namespace keydev {

namespace {

const uint8_t kModulusType6[] = KEYDEV_MODULUS_TYPE6;
const uint8_t kModulusType23[] = KEYDEV_MODULUS_TYPE23;
const uint8_t kModulusType13[] = KEYDEV_MODULUS_TYPE13;
const uint8_t kModulusType14[] = KEYDEV_MODULUS_TYPE14;
const uint8_t kModulusType20[] = KEYDEV_MODULUS_TYPE20;
const uint8_t kModulusType27[] = KEYDEV_MODULUS_TYPE27;
const uint8_t kModulusType40[] = KEYDEV_MODULUS_TYPE40;
const uint8_t kModulusType43[] = KEYDEV_MODULUS_TYPE43;
const uint8_t kModulusType45[] = KEYDEV_MODULUS_TYPE45;
const uint8_t kModulusType22[] = KEYDEV_MODULUS_TYPE22;
const uint8_t kModulusType37[] = KEYDEV_MODULUS_TYPE37;
const uint8_t kModulusType11[] = KEYDEV_MODULUS_TYPE11;
const uint8_t kModulusType36[] = KEYDEV_MODULUS_TYPE36;

// One row of kModuli. The size is the array's real length, so a build value of another length is
// noticed before the copy.
struct ModulusEntry {
    SessionClass owner;
    const uint8_t* bytes;
    uint32_t size;
};

#define KEYDEV_MODULUS_ENTRY(owner, array)                                                                   \
    {                                                                                                        \
        SessionClass::owner, array, sizeof(array)                                                            \
    }
const ModulusEntry kModuli[] = {
    KEYDEV_MODULUS_ENTRY(Scsi6, kModulusType6),       KEYDEV_MODULUS_ENTRY(Scsi23, kModulusType23),
    KEYDEV_MODULUS_ENTRY(ScsiEx13, kModulusType13),   KEYDEV_MODULUS_ENTRY(ScsiEx14, kModulusType14),
    KEYDEV_MODULUS_ENTRY(ScsiEx20, kModulusType20),   KEYDEV_MODULUS_ENTRY(ScsiEx27, kModulusType27),
    KEYDEV_MODULUS_ENTRY(ScsiEx40, kModulusType40),   KEYDEV_MODULUS_ENTRY(ScsiEx43, kModulusType43),
    KEYDEV_MODULUS_ENTRY(ScsiEx45, kModulusType45),   KEYDEV_MODULUS_ENTRY(ScsiDes3, kModulusType22),
    KEYDEV_MODULUS_ENTRY(PcscSecure, kModulusType37), KEYDEV_MODULUS_ENTRY(HidCrypt, kModulusType11),
    KEYDEV_MODULUS_ENTRY(HidSecure, kModulusType36),
};
#undef KEYDEV_MODULUS_ENTRY

class CEditionKeyMaterial final : public IKeyMaterial {
  public:
    bool PublicModulus(SessionClass owner, uint8_t* modulus) override
    {
        // Each class has one row, so the first match decides.
        for (const ModulusEntry& entry : kModuli) {
            if (entry.owner != owner)
                continue;
            // A bank's build sets these values; one of the wrong length is not used.
            if (entry.size != kRsaModulusSize)
                return false;
            // The caller's buffer must hold 128 bytes, as no capacity is passed. The bytes go out
            // in stored order; the reversed modulus of ScsiEx43 is left for the caller to turn.
            std::memcpy(modulus, entry.bytes, kRsaModulusSize);
            return true;
        }
        return false;
    }

    bool RsaDevicePrivateKey(CRsaKeyParts* key) override
    {
        CWipedBuffer<CRsaKeyParts::kStoredSize> stored;
        if (!port::ReadMachineBinary(port::kMachineSettingsKey, kRsaDeviceKeyValue, stored.Data(),
                                     stored.Size()))
            return false;
        return key->FromStored(stored.Data(), stored.Size());
    }
};

static_assert(std::is_trivially_destructible<CEditionKeyMaterial>::value, "alive until the very end");

} // namespace

static_assert(sizeof(CRsaKeyParts) == CRsaKeyParts::kStoredSize, "the parts lie back to back");

CRsaKeyParts::CRsaKeyParts()
{
    // Clearing the whole object is valid because it holds only byte arrays and has no virtual
    // functions; a member with a constructor of its own would break this.
    std::memset(this, 0, sizeof(*this));
}

CRsaKeyParts::~CRsaKeyParts()
{
    WipeBytes(this, sizeof(*this));
}

bool CRsaKeyParts::FromStored(const uint8_t* stored, uint32_t size)
{
    if (!stored || size != kStoredSize)
        return false;
    // Both arrays follow the stored order and must change together: N starts at 0, D at 128, P at
    // 256, Q at 320, DP at 384, DQ at 448 and QP at 512, ending at 576.
    uint8_t* const parts[] = {n, d, p, q, dp, dq, qp};
    const uint32_t sizes[] = {kRsaModulusSize, kRsaModulusSize, kRsaHalfSize, kRsaHalfSize,
                              kRsaHalfSize,    kRsaHalfSize,    kRsaHalfSize};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        std::memcpy(parts[i], stored, sizes[i]);
        stored += sizes[i];
    }
    return true;
}

IKeyMaterial& EditionKeyMaterial()
{
    static CEditionKeyMaterial material; // trivially destructible: usable until the very end
    return material;
}

} // namespace keydev
