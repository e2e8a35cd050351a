// The finders of keys that present themselves as a smart card in a PC/SC reader. They
// list the readers the smart-card service knows, look at the card in each, and register
// the name of every reader whose card belongs to their type; the PC/SC device classes
// (PcscDevice.h, PcscPipeDevice.h) later open the card by that name.
//
// CAtrReaderFinder knows the card by its answer to reset, CSelectReaderFinder by its
// reply to SELECT 00 A4 04 00 00; each compares with a pattern under a mask (FF: compared,
// 00: ignored). Every look opens and closes its own context and connection, in shared
// mode, so that other programs keep the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keydev/DeviceFinder.h"
#include "keydev/WinScard.h"

namespace keydev {

// 0 when first and second agree wherever the mask is FF ((first AND mask) equals (second
// AND mask) byte by byte); otherwise -1 when, at the first position where they differ,
// the masked first byte is the smaller, else 1. Lengths above kCompareMaskedMax never
// agree.
const uint32_t kCompareMaskedMax = 128;
int CompareMasked(const uint8_t* first, const uint8_t* second, uint32_t length, const uint8_t* mask);

// The answers to reset of the key products, as this build knows them, and the file
// control information of a GlobalPlatform card manager that the SELECT finder looks for.
struct ReaderPattern {
    const uint8_t* bytes;
    uint32_t length;
};
extern const ReaderPattern kAtrTemplateA; // 18: TS, T0, five interface bytes, ten historical, TCK
extern const ReaderPattern kAtrTemplateB; // 21: TS, T0, seven interface bytes, eleven historical, TCK
extern const ReaderPattern kAtrTemplateC; // 21: as B, other bytes
extern const ReaderPattern kAtrTemplateD; // 23: TS, T0, five interface bytes, fifteen historical, TCK
extern const ReaderPattern kAtrTemplateE; // 6: TS, T0, three interface bytes, TCK
extern const ReaderPattern kAtrTemplateF; // 17: TS, T0, fifteen historical bytes
extern const ReaderPattern kCardManagerFci;

class CAtrReaderFinder : public CDeviceFinder {
  public:
    // Copies length bytes of pattern and of mask.
    CAtrReaderFinder(const uint8_t* pattern, const uint8_t* mask, uint32_t length,
                     const WinScardApi& api = CurrentWinScard());

    // The type of the first template row that the pattern agrees with under the finder's
    // own mask (rows F, A, C, B, E: 10, 15, 37, 25, 42); 2 when none does.
    DeviceType GetDeviceType() override;
    // Registers every listed reader that Match accepts, once: 0 when the readers could be
    // listed (none at all included), CKR_DEVICE_ERROR when there is no context or no list.
    int Enumerate() override;
    // 1 when the card in that reader has an ATR of the pattern's length that agrees with
    // it; 0 for an empty name, a reader without a card, and any failure.
    int Match(const std::wstring& reader) override;

  protected:
    const std::vector<uint8_t>& Pattern() const { return m_pattern; }
    const std::vector<uint8_t>& Mask() const { return m_mask; }
    const WinScardApi& Api() const { return *m_api; }

  private:
    std::vector<uint8_t> m_pattern;
    std::vector<uint8_t> m_mask;
    const WinScardApi* m_api;
};

class CSelectReaderFinder : public CAtrReaderFinder {
  public:
    using CAtrReaderFinder::CAtrReaderFinder;

    // 1 when the card's reply to SELECT, sent under its active protocol, is the pattern's
    // length plus a status word (any) and agrees with the pattern.
    int Match(const std::wstring& reader) override;
};

// The finder of a PC/SC device type (2, 15, 25, 31, 32, 33, 34, 37, 42) with its pattern
// and mask; null for any other type.
std::unique_ptr<CDeviceFinder> CreateReaderFinder(int type);

} // namespace keydev
