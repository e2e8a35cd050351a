// Command-APDU objects. Only their length encoders are used: short APDUs carry a length
// below 256 in one byte, extended APDUs always in three (00, high byte, low byte).
#pragma once

#include <cstdint>

#include "keydev/ByteArray.h"

namespace keydev {

class CApdu {
  public:
    CApdu() = default;
    virtual ~CApdu() = default;
    CApdu(const CApdu&) = delete;
    CApdu& operator=(const CApdu&) = delete;

    // out null asks for the size; outLen is the capacity on entry, the size on return.
    virtual int EncodeLength(uint16_t length, uint8_t* out, uint32_t* outLen);

    uint8_t m_cla = 0;
    uint8_t m_ins = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    uint16_t m_lc = 0;
    uint32_t m_le = 0;
    CByteArray m_data;
    uint32_t m_reserved[3] = {0, 0, 0};
    uint8_t m_headerLen = 4;

  protected:
    static int PutLength(const uint8_t* encoded, uint32_t size, uint8_t* out, uint32_t* outLen);
};

class CExtApdu : public CApdu {
  public:
    CExtApdu() = default;
    ~CExtApdu() override = default;

    int EncodeLength(uint16_t length, uint8_t* out, uint32_t* outLen) override;
};

} // namespace keydev
