// The serial key (device type 26): a key that offers a serial port, over Bluetooth's
// serial port profile, and exchanges each command in the serial frame (ComFrame.h). The
// device path names the port ("\\.\COM7").
//
// Every wait is bounded by the port's time-outs: a write by 20 ms a byte plus 5 s, a read
// attempt by kComReadTotalMs, and the reply is read in at most four failed attempts, so a
// silent key ends an exchange after about kComReadAttempts * kComReadTotalMs.
#pragma once

#include <cstdint>

#include "keydev/KeyDevice.h"
#include "keydev/SerialPort.h"

namespace keydev {

const uint32_t kComBaudRate = 115200;
const uint32_t kComInputQueue = 1024;
const uint32_t kComOutputQueue = 256;
const uint32_t kComReadIntervalMs = 100;
const uint32_t kComReadTotalMs = 6000;
const uint32_t kComWriteMultiplierMs = 20;
const uint32_t kComWriteConstantMs = 5000;
// The chunks of a write, and what a reply may hold.
const uint32_t kComChunk = 300;
const uint32_t kComReplyBuffer = 300;
const uint32_t kComReadAttempts = 4;
// The read phase ends as soon as more than this has arrived.
const uint32_t kComEnoughBytes = 14;
// A write that took no byte without a system error code: its time-out passed
// (ERROR_TIMEOUT).
const uint32_t kComWriteNoProgress = 1460;

class CComDevice : public CKeyDevice {
  public:
    explicit CComDevice(const wchar_t* path);
    ~CComDevice() override;

    // Opens and sets up the port, closing an open one first: 0, or 0x30 when it cannot
    // be opened or its time-outs cannot be set.
    uint32_t Open() override;
    // Always 0.
    uint32_t Close() override;
    // 7 for a null command or length pointer or a length of 0; 0x20 for a command the
    // frame cannot carry; the system's error code (or kComWriteNoProgress) when a write
    // fails, with the reply length 0; 0x30 when no valid reply arrives.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
    // Empties both queues of the port, then reads and drops what still comes in.
    void PurgeComPort();

    serial::PortHandle Port() const { return m_port; }
    uint32_t BaudRate() const { return m_baudRate; }

  private:
    serial::PortHandle m_port;
    uint32_t m_baudRate;
};

} // namespace keydev
