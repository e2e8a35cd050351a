// Type 10: a PC/SC reader whose device offers two pipe files of its own. The card channel
// serves to reset the card and to ask the reader where its pipes are (GET DATA); every
// command then goes out through the write pipe "\PIPE00" and its reply comes back
// through the read pipe "\PIPE01", each in an 'R' '6' frame:
//   request: 52 36 00 02, the command's length (2 bytes, high first), the command
//   reply:   52 36 00 00, the reply's length (2 bytes, high first), the reply
//
// The reader names the path the program opens. Since the program runs elevated, only
// local device paths are taken, never one that reaches a share.
#pragma once

#include <cstdint>
#include <string>

#include "keydev/CardChannel.h"
#include "keydev/KeyDevice.h"
#include "keydev/PipeFile.h"
#include "keydev/WinScard.h"

namespace keydev {

const uint32_t kPipeFrameHeader = 6;
const uint32_t kPipeFrameMaxData = 0xFFFF; // the 16-bit length: the longest command or reply
// The kept copies of TransmitGetSW.
const uint32_t kPipeKeptMax = 2048;
// The longest wait of one pipe write or read; the caller's time-out when that is shorter.
const uint32_t kPipeDeadlineMs = 10000;

// The request frame of a command of at most kPipeFrameMaxData bytes into frame, which
// holds cmdLen + kPipeFrameHeader bytes.
void BuildPipeRequest(const uint8_t* cmd, uint32_t cmdLen, uint8_t* frame);
// The reply frame of got bytes: 0 with the reply in resp and its length behind respLen;
// CKR_BUFFER_TOO_SMALL with the length stored when it is above the capacity there;
// CKR_DEVICE_ERROR for a frame that is short, of another kind, or claims more than came.
uint32_t ParsePipeReply(const uint8_t* frame, uint32_t got, uint8_t* resp, uint32_t* respLen);
// The reader's answer to GET DATA 80 CA 00 01 00 (n bytes): 0 with the base path of its
// pipes, or CKR_DEVICE_ERROR for a reply of fewer than 2 or more than 260 bytes, a status
// other than 90 00, or a path that is not a local device path.
uint32_t ParsePipeBasePath(const uint8_t* reply, uint32_t n, std::wstring* basePath);
// "\\.\" or "\\?\" and then no way to a share (UNC or GLOBALROOT).
bool IsLocalDevicePath(const std::wstring& path);

class CPcscPipeDevice : public CKeyDevice {
  public:
    explicit CPcscPipeDevice(const wchar_t* reader, const WinScardApi& api = CurrentWinScard());
    ~CPcscPipeDevice() override;

    // Establishes a context (once); when not connected, connects and reconnects at once
    // with a reset of the card; then asks for the base path and (re)opens both pipes.
    // 0 or CKR_DEVICE_ERROR; what succeeded before a failure stays until Close.
    uint32_t Open() override;
    // Closes the pipes, disconnects powering the card down, releases the context: 0.
    uint32_t Close() override;
    // The kept command and reply of TransmitGetSW: APDU_E_BUFFER_TOO_SMALL for a null
    // buffer or length pointer, APDU_E_LAST_TOO_SMALL with the needed length stored when
    // a buffer is short (the reply is not looked at when the command did not fit).
    uint16_t GetLastApdu(uint8_t* cmd, uint32_t* cmdLen, uint8_t* resp, uint32_t* respLen) override;
    // The pipe exchange. CKR_ARGUMENTS_BAD for a null reply or length pointer and for a
    // command longer than kPipeFrameMaxData, with nothing sent; CKR_DEVICE_ERROR when a
    // transfer fails or misses its deadline; then ParsePipeReply's results.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
    // As CPcscDeviceEx's, keeping the command and the whole reply, each cut to
    // kPipeKeptMax bytes.
    virtual uint16_t TransmitGetSW(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                   uint32_t timeoutMs);

    // GET DATA under the T=0 protocol control information, whatever the connect chose.
    uint32_t QueryPipeBasePath(std::wstring* basePath);

    bool IsConnected() const { return m_channel.IsConnected(); }
    bool HasContext() const { return m_channel.HasContext(); }
    bool PipesOpen() const { return m_write.IsOpen() || m_read.IsOpen(); }

  private:
    uint8_t m_keptCommand[kPipeKeptMax];
    uint8_t m_keptReply[kPipeKeptMax];
    uint32_t m_keptCommandLen = 0;
    uint32_t m_keptReplyLen = 0;
    CCardChannel m_channel;
    CPipeFile m_write;
    CPipeFile m_read;
};

} // namespace keydev
