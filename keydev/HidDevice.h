// A key attached as a USB human-interface device (types 3 and 39): commands and replies
// travel as output and input reports A (HidReport.h) through writes to one handle of the
// device and reads from another. The device path is opened three times: for writing, for
// reading (with room for 200 queued input reports) and, as the inherited device handle,
// for both. The two report handles are opened for overlapped I/O so that every wait for
// the key has a limit; the exchange takes no time-out from its caller.
//
// The crypt and secure classes build on it: their reading of a reply differs only in
// how one input report reads (ReplyReader).
#pragma once

#include "keydev/HidIo.h"
#include "keydev/HidReport.h"
#include "keydev/HidTransfer.h"
#include "keydev/KeyDevice.h"

namespace keydev {

class CHidDevice : public CKeyDevice {
  public:
    explicit CHidDevice(const wchar_t* path, IHidIo& io = SystemHidIo());
    ~CHidDevice() override;

    // Closes everything first, then opens the write handle, the read handle (and sets its
    // 200 input buffers) and the device handle: 0, or CKR_DEVICE_ERROR (or the base
    // open's result) with every handle of this call closed again.
    uint32_t Open() override;
    // Closes the read and write handles, then the device handle; always 0.
    uint32_t Close() override;
    // The command as reports A on the write handle, the reply from the read handle; the
    // time-out is not used (the deadlines of HidReport.h hold). A write or read that the
    // system fails gives its error code with the reply length 0.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

    // The handles SendToCOS uses; null while closed.
    virtual DeviceHandle GetReadHandle();
    virtual DeviceHandle GetWriteHandle();

  protected:
    // How the reply's input reports read.
    class CReplyReader {
      public:
        // True when this read carries no reply yet, told by its first report.
        virtual bool NothingYet(const uint8_t* firstReport) = 0;
        // 0 with the report's chunk (total 0: no reply in this report), or a failure.
        virtual uint32_t Read(const uint8_t* report, HidChunk* chunk) = 0;

      protected:
        ~CReplyReader() = default;
    };

    // Reports A: NothingYet when bytes 1 and 2 of the read's first report are zero.
    class CPlainReader : public CReplyReader {
      public:
        bool NothingYet(const uint8_t* firstReport) override;
        uint32_t Read(const uint8_t* report, HidChunk* chunk) override;
    };

    IHidIo& Hid() { return m_hid; }

    // Writes one report within kHidWriteWaitMs: 0, the system's error code (the reply
    // length then 0) or CKR_DEVICE_ERROR when the device did not take it in time.
    uint32_t WriteReport(DeviceHandle device, CHidTransfer& transfer, const uint8_t* report,
                         uint32_t* respLen);
    // Reads until the reply is whole, polling while the key has none ready, within the
    // deadlines: 0, or the failure (the reply's length handed out with
    // CKR_BUFFER_TOO_SMALL; 0 after a read the system failed).
    uint32_t ReceiveReply(DeviceHandle device, CHidTransfer& transfer, CReplyReader& reader,
                          CHidReplyAssembler& reply, uint32_t* respLen);

  private:
    void CloseReportHandles();

    IHidIo& m_hid;
    DeviceHandle m_write = nullptr;
    DeviceHandle m_read = nullptr;
};

// A failed system call's error as a transport result: never 0.
uint32_t SystemFailure(uint32_t error);

} // namespace keydev
