// A HID key that encrypts every report (type 11). The device opens its path once,
// exclusively, and sets up a session key at open (GET KEY in plain, SessionSetup); from
// then on each report's 64 bytes after the id travel encrypted as one block under the key
// chain of its CDesBlockCipher (report B), unless the caller asks for plain. The whole
// command is never wrapped: Transmit hands it to SendToCOS as it is.
//
// What went over the wire is kept by SendToCOS: in plain, the command and the reply; in
// encrypted mode, the command's encrypted blocks and those of the reply's reports.
#pragma once

#include "keydev/HidDevice.h"
#include "keydev/KeyMaterial.h"
#include "keydev/SessionCipher.h"

namespace keydev {

class CHidCryptDevice : public CHidDevice {
  public:
    explicit CHidCryptDevice(const wchar_t* path, IHidIo& io = SystemHidIo(),
                             IKeyMaterial& material = EditionKeyMaterial());
    ~CHidCryptDevice() override;

    // Closes first; opens the path for reading and writing with no sharing, overlapped,
    // with 200 input buffers (CKR_DEVICE_ERROR when either fails, and a device another
    // handle holds does not open), then OpenSession, whose result is the result.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;
    // Reports A in plain, reports B once the cipher has a key and the last Transmit did
    // not ask for plain. The time-out is not used. 0xFFFC (APDU_E_SM) when the cipher
    // fails on a report.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
    // Notes plainFlag for SendToCOS and sends the command through it: APDU_E_BUFFER_TOO_SMALL
    // for a null or empty command or a null length, APDU_E_TRANSPORT when SendToCOS fails
    // or the reply is shorter than a status word; otherwise 0 with the length stored (the
    // bytes copied when they fit).
    uint16_t Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, int plainFlag,
                      uint32_t timeoutMs) override;
    // Both directions use the device handle.
    DeviceHandle GetReadHandle() override;
    DeviceHandle GetWriteHandle() override;

    // The set-up: the session key goes to the cipher, where it stays across Close.
    uint32_t OpenSession();

  private:
    class CSealedReader;

    // The filler byte of report B, 0 to 99: a generator of the device's own.
    uint8_t NextFiller();

    CDesBlockCipher m_cipher;
    int m_plainFlag = 0;
    IKeyMaterial* m_material;
    uint32_t m_fillerState;
};

} // namespace keydev
