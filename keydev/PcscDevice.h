// Keys that present themselves as a smart card in a PC/SC reader. The device path is the
// reader's name, as a reader finder registered it (ReaderFinder.h); each command goes to
// the card with one exchange under the T=1 protocol control information, whatever the
// connect chose, and with the send-length padding rule below. The device handle of
// CKeyDevice is not used.
//
// CPcscDeviceEx adds TransmitGetSW, CPcscSecureDevice the DES session of its type-37 keys
// (SessionSetup), set up at every Open.
#pragma once

#include <cstdint>

#include "keydev/CardChannel.h"
#include "keydev/KeyDevice.h"
#include "keydev/KeyMaterial.h"
#include "keydev/SessionCipher.h"
#include "keydev/WinScard.h"

namespace keydev {

// The bytes that go to the card for a command of cmdLen bytes. With T = cmdLen + 10 (the
// command behind the reader's 10-byte message header) above 64 and ending 1 to 15 bytes
// past a 64-byte packet, (T div 64) * 64 + 16: the command and 11 to 25 zero bytes.
// Otherwise cmdLen.
constexpr uint64_t PaddedSendLength(uint64_t cmdLen)
{
    return cmdLen + 10 > 64 && (cmdLen + 10) % 64 >= 1 && (cmdLen + 10) % 64 <= 15
               ? (cmdLen + 10) / 64 * 64 + 16
               : cmdLen;
}

// The send buffer, and with it the longest command: 5110 bytes pad to no more than 5120,
// and 5111 would be sent as 5136.
const uint32_t kPcscSendBufferSize = 5120;
const uint32_t kPcscLongestCommand = 5110;
static_assert(PaddedSendLength(kPcscLongestCommand) <= kPcscSendBufferSize &&
                  PaddedSendLength(kPcscLongestCommand + 1) > kPcscSendBufferSize,
              "the longest command that fits the send buffer");

// Types 2, 25, 31, 34 and 42.
class CPcscDevice : public CKeyDevice {
  public:
    explicit CPcscDevice(const wchar_t* reader, const WinScardApi& api = CurrentWinScard());
    ~CPcscDevice() override;

    // Establishes a context (once) and connects in shared mode, offering T=0 and T=1. 0, or
    // CKR_GENERAL_ERROR; a connected object is not connected again.
    uint32_t Open() override;
    // Disconnects leaving the card as it is and releases the context, also one that a
    // failed Open established. CKR_GENERAL_ERROR when the service keeps the card, and
    // then nothing changes.
    uint32_t Close() override;
    // The T=1 exchange. The caller's capacity is cleared first and holds zeros again after
    // a failure. CKR_ARGUMENTS_BAD for a null reply or length pointer and for a command
    // longer than kPcscLongestCommand, with nothing sent; CKR_BUFFER_TOO_SMALL when the
    // service needs more room (its length is stored); CKR_DEVICE_ERROR for any other
    // failure. timeoutMs is not used: the service bounds its own waits.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

    bool IsConnected() const { return m_channel.IsConnected(); }
    bool HasContext() const { return m_channel.HasContext(); }

  private:
    CCardChannel m_channel;
    uint8_t m_send[kPcscSendBufferSize];
    uint32_t m_sendLen = 0;
};

// Type 15.
class CPcscDeviceEx : public CPcscDevice {
  public:
    explicit CPcscDeviceEx(const wchar_t* reader, const WinScardApi& api = CurrentWinScard());

    // One command through SendToCOS, with no secure messaging and no GET RESPONSE chain:
    // the status word SW1 SW2, or APDU_E_TRANSPORT (0xFFFF) when the exchange fails or the
    // reply is shorter than 2 bytes. The data before the status word goes to resp when it fits (a short
    // buffer is not reported) and its length behind respLen; a null respLen only asks
    // for the status word.
    virtual uint16_t TransmitGetSW(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                   uint32_t timeoutMs);
};

// Type 37: opening also fetches the session key with GET KEY 00 47 47 4B 80. A key that
// answers 6D00 leaves the cipher as it was: empty on a new object, so that it works in
// plain, or with the key of its last set-up on an object the library reuses.
class CPcscSecureDevice : public CPcscDeviceEx {
  public:
    explicit CPcscSecureDevice(const wchar_t* reader, const WinScardApi& api = CurrentWinScard(),
                               IKeyMaterial& material = EditionKeyMaterial());

    // Connects as CPcscDevice does (no reset), then runs the set-up whether it was
    // connected before or not: its result is the result.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;

  private:
    CDesSessionCipher m_cipher;
    IKeyMaterial* m_material;
};

// The two halves of every TransmitGetSW. The first sends through the device's SendToCOS
// into reply (kApduReplyMax bytes): false when the exchange fails or the reply is shorter
// than the status word. The second hands out the data before the status word by
// TransmitGetSW's rules and returns the status word.
bool ReceiveStatusReply(CKeyDevice& device, const uint8_t* cmd, uint32_t cmdLen, uint8_t* reply,
                        uint32_t* replyLen, uint32_t timeoutMs);
uint16_t HandOutStatusReply(const uint8_t* reply, uint32_t replyLen, uint8_t* resp, uint32_t* respLen);

} // namespace keydev
