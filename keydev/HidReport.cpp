/*
 * Lays out and reads the chunk headers of the three report forms and puts replies together. A
 * sender calls a Build function for each chunk; a receiver of form A or B parses each report into
 * a HidChunk and feeds it to a CHidReplyAssembler until Complete() holds, then calls HandOut. The
 * Build functions trust the caller to keep len within the form's data area. A parsed chunk points
 * into its report, so it must be used before that buffer is filled again.
 */
#include "keydev/HidReport.h"

#include <cstring>

#include "keydev/DeviceResults.h"
#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

// The id byte counts here: 1 + 2 + 2 + 2 = 7, which leaves 58 of the 65 bytes for data.
const uint32_t kHeaderA = 7; // id, total, offset, length
const uint32_t kHeaderB = 6; // total, offset, filler, length
const uint32_t kHeaderC = 5; // id, flag, total, index, length

// Bits above the low 16 are dropped; 300 is stored as 01 2C.
void PutBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t Be16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

} // namespace

void BuildReportA(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t len, uint8_t* report)
{
    // Sets report id 0 and the zero tail behind a short chunk.
    std::memset(report, 0, kHidReportSize);
    PutBe16(report + 1, total);
    PutBe16(report + 3, offset);
    PutBe16(report + 5, len);
    // data may be null when len is 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (len)
        std::memcpy(report + kHeaderA, data, len);
}

// The fields are returned unchecked, so length can be up to 65535; Add compares it with the chunk
// limit before data is read.
HidChunk ParseReportA(const uint8_t* report)
{
    return HidChunk{Be16(report + 1), Be16(report + 3), Be16(report + 5), report + kHeaderA};
}

bool IsEmptyReportA(const uint8_t* report)
{
    return report[1] == 0 && report[2] == 0;
}

void BuildBlockB(uint32_t total, uint32_t offset, uint8_t filler, const uint8_t* data, uint32_t len,
                 uint8_t* block)
{
    std::memset(block, 0, kHidBlockSize);
    PutBe16(block, total);
    PutBe16(block + 2, offset);
    block[4] = filler;
    block[5] = static_cast<uint8_t>(len);
    if (len)
        std::memcpy(block + kHeaderB, data, len);
}

HidChunk ParseBlockB(const uint8_t* block)
{
    return HidChunk{Be16(block), Be16(block + 2), block[5], block + kHeaderB};
}

uint8_t ReportCFlag(const uint8_t* cmd, uint32_t cmdLen)
{
    // The key takes these commands (secure-messaging class bytes) as a chain of chunks.
    static const uint8_t kChained[][2] = {{0x84, 0x20}, {0x84, 0x22}, {0xE0, 0x20}};
    if (cmdLen > 2) {
        for (const auto& start : kChained) {
            if (cmd[0] == start[0] && cmd[1] == start[1])
                return 0x00;
        }
    }
    return 0x80;
}

void BuildReportC(uint8_t flag, uint32_t total, uint32_t index, const uint8_t* data, uint32_t len,
                  uint8_t* report)
{
    std::memset(report, 0, kHidReportSize);
    report[1] = flag;
    // SendToCOS allows at most 255 bytes, so its totals and its indexes, at most 4, fit one byte.
    report[2] = static_cast<uint8_t>(total);
    report[3] = static_cast<uint8_t>(index);
    report[4] = static_cast<uint8_t>(len);
    if (len)
        std::memcpy(report + kHeaderC, data, len);
}

CHidReplyAssembler::CHidReplyAssembler(uint32_t capacity, bool lengthOnly)
    : m_capacity(capacity), m_lengthOnly(lengthOnly)
{
}

uint32_t CHidReplyAssembler::Add(const HidChunk& chunk, uint32_t chunkMax, bool* progress)
{
    *progress = false;
    if (chunk.length > chunkMax)
        return CKR_DEVICE_ERROR;
    if (!m_lengthOnly && chunk.total > m_capacity) {
        // Kept so that Total() can give the needed length, although no reply has started.
        m_total = chunk.total;
        return CKR_BUFFER_TOO_SMALL;
    }
    // Parsed fields are at most 65535 each, so the 32-bit sum cannot wrap.
    if (chunk.offset + chunk.length > chunk.total)
        return CKR_DEVICE_ERROR;
    if (m_started && chunk.total != m_total)
        return CKR_DEVICE_ERROR;
    // The first accepted chunk fixes the total and sizes the buffer; later chunks must agree with
    // it.
    if (!m_started) {
        if (!m_reply.Resize(chunk.total))
            return CKR_HOST_MEMORY;
        m_total = chunk.total;
        m_started = true;
    }
    // Counts a byte only when its bit is first set, so a repeated chunk cannot make the reply look
    // whole. Byte 58 is bit 2 of m_seen[7].
    for (uint32_t i = chunk.offset; i < chunk.offset + chunk.length; ++i) {
        uint8_t& bits = m_seen[i / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        if (!(bits & bit)) {
            bits |= bit;
            ++m_covered;
            *progress = true;
        }
    }
    if (chunk.length)
        std::memcpy(m_reply.Data() + chunk.offset, chunk.data, chunk.length);
    return 0;
}

// Call it only once Complete() holds: m_total can also come from a total that was refused, for
// which m_reply has no bytes.
void CHidReplyAssembler::HandOut(uint8_t* resp, uint32_t* respLen) const
{
    PutOut(m_reply.Data(), m_total, resp, respLen);
}

} // namespace keydev
