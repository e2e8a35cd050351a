// The HID keys' report layouts and the reassembly of a reply from its chunks.
//
// A command or reply travels in 65-byte reports (report id 0 and 64 bytes), cut into
// chunks with a small header; multi-byte numbers are big-endian:
// - report A, plain: total (2), offset of the chunk (2), chunk length (2), 58 data bytes;
// - report B, the 64 bytes after the id encrypted as one block: total (2), offset (2), a
//   filler byte the receiver ignores, chunk length (1), 58 data bytes;
// - report C, output: flag (1), total (1, low 8 bits), chunk index (1), chunk length (1),
//   60 data bytes; its input reports carry the total in byte 2, the chunk length in
//   byte 4 and the data from byte 5.
// Zero bytes follow every chunk. In reports A and B a total of 0 means that the key has
// no reply ready yet.
//
// A reply is taken in a buffer of its own and handed to the caller only when it is
// whole, so a failed exchange writes nothing to the caller's buffer, and nothing ever
// lands behind the caller's capacity. Every check comes before any byte is taken, in
// this order: a chunk longer than its report carries, a total above the capacity
// (CKR_BUFFER_TOO_SMALL, the length handed out), a chunk that ends behind the total.
#pragma once

#include <cstdint>

#include "keydev/ByteArray.h"

namespace keydev {

const uint32_t kHidReportSize = 65;
const uint32_t kHidBlockSize = 64; // report B's encrypted part
const uint32_t kHidChunkMax = 58;  // reports A and B
const uint32_t kHidChunkMaxC = 60;
const uint32_t kHidTotalMaxC = 255; // report C's total is one byte
// One read of the report-A classes: room for 200 reports, and as many input buffers.
const uint32_t kHidReadBufferSize = 13000;
const uint32_t kHidInputBuffers = 200;

// The deadlines of an exchange, on the seam's clock. The report-A classes and the
// feature class are given no time-out by their callers:
// - a key has this long from the end of the command to the first chunk of its reply
//   (the slowest command of a key, an on-card key generation, ends well within it);
const uint32_t kHidReplyStartMs = 60000;
// - once the reply has begun, each further chunk comes within this time;
const uint32_t kHidReplyGapMs = 5000;
// - each report written is taken by the device within this time.
const uint32_t kHidWriteWaitMs = 5000;
// The pause between two polls of a key that has no reply ready.
const uint32_t kHidPollPauseMs = 1;
// GET RESPONSE rounds of the feature class after answers of just 61 xx.
const uint32_t kHidFeatureGetResponseMax = 16;

// The header fields of one chunk as a report carries them.
struct HidChunk {
    uint32_t total;
    uint32_t offset;
    uint32_t length;
    const uint8_t* data; // the report's data area
};

// Report A (65 bytes, zeroed first) with data[0..len) as the chunk at offset.
void BuildReportA(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t len, uint8_t* report);
HidChunk ParseReportA(const uint8_t* report);
// Bytes 1 and 2 both zero: a report A with no reply in it.
bool IsEmptyReportA(const uint8_t* report);

// Report B's 64-byte block before encryption.
void BuildBlockB(uint32_t total, uint32_t offset, uint8_t filler, const uint8_t* data, uint32_t len,
                 uint8_t* block);
HidChunk ParseBlockB(const uint8_t* block);

// Report C's starting flag: 0x00 for a command of more than 2 bytes that begins 84 20,
// 84 22 or E0 20, else 0x80. The last chunk of every command carries 0x80.
uint8_t ReportCFlag(const uint8_t* cmd, uint32_t cmdLen);
void BuildReportC(uint8_t flag, uint32_t total, uint32_t index, const uint8_t* data, uint32_t len,
                  uint8_t* report);

// The reply of one exchange in reports A or B: chunks may come in any order and more
// than once; the reply is whole once every byte up to its total has come.
class CHidReplyAssembler {
  public:
    // capacity: the caller's; lengthOnly: the caller asks for the length only, and the
    // capacity does not count.
    CHidReplyAssembler(uint32_t capacity, bool lengthOnly);
    CHidReplyAssembler(const CHidReplyAssembler&) = delete;
    CHidReplyAssembler& operator=(const CHidReplyAssembler&) = delete;

    // Takes one chunk (total above 0): 0, or the exchange's result: CKR_DEVICE_ERROR for
    // a chunk longer than chunkMax, one that ends behind the total or a total that differs
    // from the reply's; CKR_BUFFER_TOO_SMALL for a total above the capacity;
    // CKR_HOST_MEMORY. *progress tells whether the chunk brought bytes not seen before.
    uint32_t Add(const HidChunk& chunk, uint32_t chunkMax, bool* progress);

    bool Started() const { return m_started; }
    bool Complete() const { return m_started && m_covered == m_total; }
    uint32_t Total() const { return m_total; }
    const uint8_t* Data() const { return m_reply.Data(); }

    // The whole reply to the caller: the length always, the bytes when resp is not null.
    void HandOut(uint8_t* resp, uint32_t* respLen) const;

  private:
    uint32_t m_capacity;
    bool m_lengthOnly;
    bool m_started = false;
    uint32_t m_total = 0;
    uint32_t m_covered = 0;
    CByteArray m_reply;
    uint8_t m_seen[65536 / 8] = {}; // a bit per byte of the largest total
};

} // namespace keydev
