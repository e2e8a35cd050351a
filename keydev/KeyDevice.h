// The base of every device class: one object per attached key, addressed by its device
// path. It owns the device handle, keeps copies of the last command and reply that went
// over the wire, and carries every command of the library: Transmit wraps and unwraps
// under the device's session cipher when it has a key, TransmitApdu follows the
// GET RESPONSE chain of ISO/IEC 7816-4 while the card answers 61xx.
//
// One object is used by one thread at a time: the caller holds the key's device mutex.
#pragma once

#include <cstdint>
#include <string>

#include "keydev/ByteArray.h"
#include "keydev/DeviceIo.h"
#include "keydev/DeviceResults.h"

namespace keydev {

class CSessionCipher;

// Capacities of the buffers local to an exchange.
const uint32_t kApduReplyMax = 8198;        // the assembled reply of TransmitApdu; Transmit's plain reply
const uint32_t kGetResponseReplyMax = 2048; // one GET RESPONSE reply
const uint32_t kWrappedApduMax = 8256;      // a command or reply under secure messaging
const uint32_t kResetReplyMax = 32;

// Whether TransmitApdu shows the reply's bytes in the debug trace. The answers of a
// session-key set-up must not appear there: the program carries the key that opens them.
enum class ReplyDump { Bytes, LengthOnly };

class CKeyDevice {
  public:
    // path: the device interface path the scan registered (never null).
    explicit CKeyDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo());
    CKeyDevice(const CKeyDevice&) = delete;
    CKeyDevice& operator=(const CKeyDevice&) = delete;

    // Opens the device path, closing an open handle first: 0 or CKR_DEVICE_ERROR.
    virtual uint32_t Open();
    // The reset command 57 52 53 54 00 ("WRST") in plain; the reply is not used.
    virtual uint16_t Reset();
    // Always 0.
    virtual uint32_t Close();
    // The session cipher that Transmit wraps under, owned by the device; null here.
    virtual CSessionCipher* GetSM();
    // GET CHALLENGE with Le = the low byte of length into buffer; the whole reply, status
    // word included, must fit length bytes. CKR_ARGUMENTS_BAD for a null buffer or 0.
    virtual uint16_t GetChallenge(uint8_t* buffer, uint32_t length);
    // The kept command, then the kept reply, each by the buffer convention:
    // APDU_E_BUFFER_TOO_SMALL for a null length pointer, APDU_E_LAST_TOO_SMALL when a
    // buffer is short (the reply is not looked at when the command did not fit).
    virtual uint16_t GetLastApdu(uint8_t* cmd, uint32_t* cmdLen, uint8_t* resp, uint32_t* respLen);
    // A second key from a session set-up; none here (0, arguments untouched).
    virtual int GetExtraKey(uint8_t* buffer, uint32_t* length);
    // One raw command and its reply over the device's transport. The contract of every
    // transport: 0 means the reply length is at most the capacity and its bytes were
    // received; a reply longer than the capacity gives CKR_BUFFER_TOO_SMALL with the
    // length stored; a null resp asks for the length; a reply that did not arrive whole
    // is CKR_DEVICE_ERROR; every wait for the device is bounded.
    virtual uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                               uint32_t timeoutMs) = 0;
    // One command through SendToCOS, under secure messaging when plainFlag is 0 and
    // GetSM has a keyed cipher. The reply length is stored whenever the exchange worked,
    // and the result is 0 even when resp is null or too short for the reply (nothing is
    // copied then): a direct caller compares the length with its capacity. A null
    // respLen gives 0 with nothing stored. After a reply that does not unwrap the length
    // is 0 and the result APDU_E_SM.
    virtual uint16_t Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                              int plainFlag, uint32_t timeoutMs);
    // Runs the base Close, not an override.
    virtual ~CKeyDevice();

    // One command APDU with its GET RESPONSE chain: the data of every reply, then the last
    // status word. APDU_E_BUFFER_TOO_SMALL when resp is null or short (the length is
    // stored) or respLen is null (nothing is sent); on any other failure the caller's
    // buffer and length are untouched.
    uint16_t TransmitApdu(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                          int plainFlag, uint32_t timeoutMs, ReplyDump dump = ReplyDump::Bytes);

    const std::wstring& Path() const { return m_path; }
    bool IsOpen() const { return m_device != NoDevice(); }

  protected:
    DeviceHandle Handle() const { return m_device; }
    IDeviceIo& Io() { return *m_io; }
    // For a class that opens its device in a mode of its own: the handle becomes the
    // device handle, which Close and the destructor close. An open one is closed first.
    void AttachHandle(DeviceHandle device);
    // The kept copies, for a transport that keeps them itself.
    CByteArray& KeptCommand() { return m_lastCommand; }
    CByteArray& KeptReply() { return m_lastReply; }

  private:
    // Keeps what went over the wire; a copy that cannot be made is dropped rather than
    // left stale.
    void KeepExchange(const uint8_t* cmd, uint32_t cmdLen, const uint8_t* reply, uint32_t replyLen);

    CByteArray m_lastCommand;
    CByteArray m_lastReply;
    DeviceHandle m_device;
    std::wstring m_path;
    IDeviceIo* m_io;
};

} // namespace keydev
