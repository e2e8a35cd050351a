// One command and its reply through the SCSI pass-through of a key's virtual CD-ROM. The
// command goes in the data phase of a SCSI command with the key maker's command block
// (write phase), the reply comes back with a second one (read phase). Each phase is one
// IOCTL_SCSI_PASS_THROUGH call whose input and output are the same request buffer: a
// 32-bit SCSI_PASS_THROUGH header, the sense area and the data area. The request is
// built and read here byte by byte, so this file has no Windows dependency; the device
// calls go through IDeviceIo.
#pragma once

#include <cstdint>

#include "keydev/DeviceIo.h"

namespace keydev {

const uint32_t kIoctlScsiPassThrough = 0x4D004;
const uint32_t kScsiCdbSize = 10;
const uint32_t kScsiRequestSize = 16976;
const uint32_t kScsiDataOffset = 80; // DataBufferOffset: header, sense area, padding
const uint32_t kScsiDataAreaSize = kScsiRequestSize - kScsiDataOffset;
const uint32_t kScsiReadLength = 4160; // what a read phase asks for: the longest reply
const uint32_t kScsiWriteAttempts = 10;
const uint32_t kScsiWriteRetryMs = 10000;
const uint32_t kScsiReadAttempts = 5;
const uint32_t kScsiReadRetryMs = 10;

// Offsets in the request (SCSI_PASS_THROUGH on a 32-bit system).
const uint32_t kSptLength = 0;          // 2 bytes: 44, the header's size
const uint32_t kSptTargetId = 4;        // 1
const uint32_t kSptCdbLength = 6;       // 10
const uint32_t kSptSenseInfoLength = 7; // 24
const uint32_t kSptDataIn = 8;          // 0 to the device, 1 from it
const uint32_t kSptTransferLength = 12; // 4 bytes; the driver writes back what it moved
const uint32_t kSptTimeOut = 16;        // 4 bytes, seconds
const uint32_t kSptDataOffset = 20;     // 4 bytes
const uint32_t kSptSenseOffset = 24;    // 4 bytes
const uint32_t kSptCdb = 28;            // 16 bytes
const uint32_t kSptHeaderSize = 44;
const uint32_t kSptSenseSize = 24;
const uint32_t kSptSenseAt = 48;

// What sets one device family's exchange apart from another's.
struct ScsiExchangeForm {
    uint8_t writeCdb[kScsiCdbSize];
    uint8_t readCdb[kScsiCdbSize];
    // The function trace "SendToCOS" and the Send:/Recv: debug lines.
    bool traced;
};

// FF "VOLSK" 00 00 00 55 in both phases, traced.
const ScsiExchangeForm& VendorExchangeForm();

// Zeroes the request and fills it for one phase; the data (write phase) goes to the data
// area. dataLen must fit kScsiDataAreaSize.
void BuildScsiRequest(uint8_t* request, bool dataIn, const uint8_t* cdb, uint32_t transferLength,
                      uint32_t timeoutMs, const uint8_t* data, uint32_t dataLen);
// DataTransferLength as the driver left it.
uint32_t ScsiTransferLength(const uint8_t* request);

// The requests' fields are little-endian.
void PutLe16(uint8_t* p, uint16_t v);
void PutLe32(uint8_t* p, uint32_t v);

// The exchange: 10 write attempts 10 s apart, then 5 read attempts 10 ms apart; the reply
// is the data area with the length the driver reports. Results: 0; CKR_ARGUMENTS_BAD for
// a command longer than the data area (nothing sent) or a null respLen (after both
// phases); CKR_DEVICE_ERROR when a phase fails or the driver reports more than was read;
// CKR_BUFFER_TOO_SMALL with the length stored when the reply does not fit.
uint32_t ScsiExchange(IDeviceIo& io, DeviceHandle device, const ScsiExchangeForm& form, const uint8_t* cmd,
                      uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, uint32_t timeoutMs);

} // namespace keydev
