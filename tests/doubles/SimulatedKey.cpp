/*
 * Answers SCSI pass-through control calls the way a key would: a request is checked field by
 * field, and a command in it goes to a simulated card. Control takes a request and passes direct
 * ones to ControlDirect; a write runs Write, which takes off the frame, unwraps the command, asks
 * Card for a reply and stores both as an exchange. The read after it copies out the reply of the
 * last exchange, so a write has to come first. Commands and replies are encrypted under m_session,
 * which a set-up answer replaces once its last part is out. Departures from the format are
 * collected as violations.
 */
#include "doubles/SimulatedKey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The low-level DES calls are deprecated in OpenSSL 3 but still the plainest way to run
// one block under one key, which the key chain needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "keydev/Port.h"

namespace {

// The wire format, written out here on its own rather than taken from the library.
const uint32_t kIoctl = 0x4D004;
const uint32_t kIoctlDirect = 0x4D014;
// A direct request is 44 bytes of header and command block plus 32 bytes of sense area. Its data
// lies in a separate buffer, whose 4-byte address stands at offset 20.
const uint32_t kDirectRequest = 76;
const uint32_t kDirectBufferAt = 20;
// In a buffered request the sense area takes bytes 48 to 71, padding runs up to 80, and the data
// follows in the same buffer.
const uint32_t kHeader = 80;
// Leaves 16976 - 80 = 16896 bytes of data for one write.
const uint32_t kLargestRequest = 16976;
const uint32_t kReadLength = 4160;
const uint8_t kVendorCdb[10] = {0xFF, 0x56, 0x4F, 0x4C, 0x53,
                                0x4B, 0x00, 0x00, 0x00, 0x55}; // FF "VOLSK" .. 55
const uint8_t kFrameTag = 0x43;
const uint32_t kErrorInvalidHandle = 6;
const uint32_t kErrorFileNotFound = 2;
const uint32_t kErrorNotReady = 21;

// Built byte by byte, so neither alignment nor the host's byte order matters. The casts come
// before the shifts because a byte promoted to int could overflow when shifted by 24. The bytes 04
// D0 04 00 give 0x4D004.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An empty range counts as zero.
bool AllZero(const uint8_t* p, uint32_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The unchecked key set-up is needed: chain keys come from an XOR with ciphertext, so their parity
// bits are arbitrary and a checking call could refuse them. Input and output go through local
// blocks, so the two may be the same memory.
void DesBlock(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock block;
    std::memcpy(block, in, 8);
    DES_cblock result;
    DES_ecb_encrypt(&block, &result, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, result, 8);
}

// The key must hold at least 24 bytes, taken as three DES keys in order; the length is not checked
// here.
void Des3Block(bool encrypt, const Bytes& key, const uint8_t* in, uint8_t* out)
{
    DES_key_schedule ks[3];
    for (int i = 0; i < 3; ++i) {
        DES_cblock k;
        std::memcpy(k, &key[8 * i], 8);
        DES_set_key_unchecked(&k, &ks[i]);
    }
    DES_cblock block;
    std::memcpy(block, in, 8);
    DES_cblock result;
    DES_ecb3_encrypt(&block, &result, &ks[0], &ks[1], &ks[2], encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, result, 8);
}

// The commands of the session-key set-ups, which the library always sends in plain.
const Bytes kSetUpCommands[] = {
    {0x00, 0x47, 0x47, 0x4B, 0x80},
    {0x80, 0x47, 0x47, 0x4B, 0x80},
    {0x80, 0xFE, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x80},
    {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00},
};
// Picked by position, so entry 3 must remain this command. It has to stand below the array, since
// objects at namespace scope in one file are initialised in the order they are defined.
const Bytes kSelectMasterFile = kSetUpCommands[3];

// Compares whole commands. Write depends on this for the third entry: it is 8 bytes long, so by
// its length alone it would pass for one encrypted block.
bool IsSetUpCommand(const Bytes& wire)
{
    return std::find(std::begin(kSetUpCommands), std::end(kSetUpCommands), wire) != std::end(kSetUpCommands);
}

// The format may use up to two conversions, and they must be %lu or %lx to match unsigned long. An
// unused second argument is ignored, and text beyond 159 characters is cut.
std::string Format(const char* format, unsigned long a, unsigned long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

} // namespace

// Encrypts the first block under the session key and each later one under the previous ciphertext
// XOR the session key. The 0x80 is added even to whole blocks: 5 bytes grow to 8, but 8 bytes grow
// to 16, and an empty input gives one block.
Bytes SimWrap(const Bytes& key, const Bytes& plain)
{
    Bytes padded = plain;
    padded.push_back(0x80);
    while (padded.size() % 8)
        padded.push_back(0x00);
    Bytes out(padded.size());
    uint8_t k[8];
    std::memcpy(k, key.data(), 8);
    for (size_t off = 0; off < padded.size(); off += 8) {
        DesBlock(true, k, &padded[off], &out[off]);
        // The XOR uses the session key itself, not the running k, so a block's key depends on just
        // the ciphertext before it.
        for (int i = 0; i < 8; ++i)
            k[i] = out[off + i] ^ key[i];
    }
    return out;
}

// Undoes SimWrap. It fails on empty input, on a partial block and on bad padding, and leaves
// *plain untouched then.
bool SimUnwrap(const Bytes& key, const Bytes& wrapped, Bytes* plain)
{
    if (wrapped.empty() || wrapped.size() % 8)
        return false;
    Bytes out(wrapped.size());
    uint8_t k[8];
    std::memcpy(k, key.data(), 8);
    for (size_t off = 0; off < wrapped.size(); off += 8) {
        DesBlock(false, k, &wrapped[off], &out[off]);
        // Takes the ciphertext, as SimWrap does; using the decrypted block here would garble
        // everything after the first block.
        for (int i = 0; i < 8; ++i)
            k[i] = wrapped[off + i] ^ key[i];
    }
    // Walks back over the zeros to the 0x80 marker. With 90 00 80 00 00 00 00 00, n stops at 3 and
    // two bytes remain. Eight or more zeros are refused, because padding adds at most seven after
    // the marker.
    size_t n = out.size();
    while (n > 0 && out[n - 1] == 0x00)
        --n;
    if (n == 0 || out[n - 1] != 0x80 || out.size() - n >= 8)
        return false;
    out.resize(n - 1);
    *plain = out;
    return true;
}

// Encrypts each block on its own with no chaining, so equal plain blocks give equal ciphertext.
// Just the padding differs between the modes.
Bytes SimDes3Wrap(const Bytes& key, const Bytes& plain, SimPadding padding)
{
    Bytes padded = plain;
    if (padding == SimPadding::Iso) {
        padded.push_back(0x80);
        while (padded.size() % 8)
            padded.push_back(0x00);
    } else {
        // Fills up with n bytes of value n: 5 bytes get 03 03 03. When the input is already whole
        // blocks, n is 8; Counted then adds a full block of 08, and the remaining mode adds
        // nothing.
        const size_t n = 8 - plain.size() % 8;
        if (padding == SimPadding::Counted || n != 8)
            padded.insert(padded.end(), n, static_cast<uint8_t>(n));
    }
    Bytes out(padded.size());
    for (size_t off = 0; off < padded.size(); off += 8)
        Des3Block(true, key, &padded[off], &out[off]);
    return out;
}

bool SimDes3Unwrap(const Bytes& key, const Bytes& wrapped, SimPadding padding, Bytes* plain)
{
    if (wrapped.empty() || wrapped.size() % 8)
        return false;
    Bytes out(wrapped.size());
    for (size_t off = 0; off < wrapped.size(); off += 8)
        Des3Block(false, key, &wrapped[off], &out[off]);
    size_t n = out.size();
    if (padding == SimPadding::Iso) {
        while (n > 0 && out[n - 1] == 0x00)
            --n;
        if (n == 0 || out[n - 1] != 0x80 || out.size() - n >= 8)
            return false;
        out.resize(n - 1);
    } else {
        // The last byte says how many padding bytes there are. Its range is tested before the
        // count, which keeps out.end() - v inside the buffer, as that holds at least 8 bytes. A
        // value of 8 is valid just for Counted, the mode that can add a whole block.
        const uint8_t v = out.back();
        const uint8_t largest = padding == SimPadding::Counted ? 8 : 7;
        if (v < 1 || v > largest || std::count(out.end() - v, out.end(), v) != v)
            return false;
        out.resize(n - v);
    }
    *plain = out;
    return true;
}

CSimulatedKey::CSimulatedKey(const std::wstring& path) : m_path(path) {}

// Frames apply to SimBlocks::Framed alone; with other blocks the flag is dropped.
void CSimulatedKey::UseBlocks(SimBlocks blocks, bool frames)
{
    m_blocks = blocks;
    m_frames = blocks == SimBlocks::Framed && frames;
}

// Changes the length prefix of one reply, not its bytes. Dress uses it up with the next reply,
// even where the blocks carry no prefix.
void CSimulatedKey::AnnounceNextLength(uint32_t length)
{
    m_announce = true;
    m_announcedLength = length;
}

// Takes effect with the next command. Write looks at the key to see whether a session runs, so an
// empty key means plain traffic whatever the kind.
void CSimulatedKey::StartSession(const Bytes& key, SimSession kind)
{
    m_session.kind = kind;
    m_session.key = key;
}

// Prepares an answer that Card gives when exactly this command arrives; the session starts after
// that. keyOffset plus the length of sessionKey must not exceed 128, or the copy runs past the
// block.
void CSimulatedKey::AnswerGetKey(const Bytes& command, const CTestRsaKey& card, const Bytes& sessionKey,
                                 uint32_t keyOffset, SimSession kind)
{
    Bytes block(128);
    // Filler from a counter, so a test run repeats exactly: counter 1 gives 9E, counter 2 gives
    // 3C.
    for (uint8_t& b : block)
        b = static_cast<uint8_t>((m_randomCounter++ * 0x9E3779B1u) >> 24);
    // A leading zero keeps the block, read as a number, below a 128-byte modulus. With keyOffset 0
    // the session key overwrites it, and its own first byte must then be small enough.
    block[0] = 0x00;
    std::copy(sessionKey.begin(), sessionKey.end(), block.begin() + keyOffset);
    m_setUp.command = command;
    m_setUp.answer = card.PrivateRaw(block);
    m_setUp.answer.push_back(0x90);
    m_setUp.answer.push_back(0x00);
    m_setUp.session.kind = kind;
    m_setUp.session.key = sessionKey;
}

// Builds a PKCS #1 type 2 block: 00 02, nonzero padding, 00, payload. A 24-byte payload gets 101
// padding bytes, so the parts add up to 2 + 101 + 1 + 24 = 128.
void CSimulatedKey::AnswerSelect(const CTestRsaKey& library, const Bytes& payload)
{
    Bytes block = {0x00, 0x02};
    while (block.size() < 128 - 1 - payload.size()) {
        const uint8_t b = static_cast<uint8_t>((m_randomCounter++ * 0x9E3779B1u) >> 24);
        block.push_back(b ? b : 0x5A); // padding bytes are never zero
    }
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    m_setUp.command = kSelectMasterFile;
    m_setUp.answer = library.PublicRaw(block);
    m_setUp.answer.push_back(0x90);
    m_setUp.answer.push_back(0x00);
    m_setUp.session.kind = SimSession::Des3CountedPad;
    // With a payload under 24 bytes the key stays empty, and SessionIfAnswerOut then starts no
    // session; the answer still goes out.
    m_setUp.session.key.clear();
    if (payload.size() >= 24)
        m_setUp.session.key.assign(payload.begin(), payload.begin() + 24);
}

bool CSimulatedKey::Unwrap(const Session& session, const Bytes& wire, Bytes* apdu)
{
    switch (session.kind) {
    case SimSession::Des:
        return SimUnwrap(session.key, wire, apdu);
    case SimSession::Des3IsoPad:
        return SimDes3Unwrap(session.key, wire, SimPadding::Iso, apdu);
    case SimSession::Des3CountedPad:
        return SimDes3Unwrap(session.key, wire, SimPadding::Counted, apdu);
    }
    return false;
}

// Both triple-DES kinds use the Reply padding here, whichever padding their commands carry.
Bytes CSimulatedKey::WrapReply(const Session& session, const Bytes& reply)
{
    if (session.kind == SimSession::Des)
        return SimWrap(session.key, reply);
    return SimDes3Wrap(session.key, reply, SimPadding::Reply);
}

// Waits until m_rest is empty, so the GET RESPONSE commands that fetch a split set-up answer still
// run under the old session. Clearing m_pending keeps the switch from happening twice.
void CSimulatedKey::SessionIfAnswerOut()
{
    if (!m_pending.key.empty() && m_rest.empty()) {
        m_session = m_pending;
        m_pending = Session();
    }
}

CSimulatedKey::~CSimulatedKey() = default;

void CSimulatedKey::SplitRepliesAfter(uint32_t firstPart)
{
    m_firstPart = firstPart;
}

// Exchanges count from 0. The first `after` matching attempts pass, and the next `attempts` of
// them fail with this error.
void CSimulatedKey::FailAttempts(uint32_t exchange, Phase phase, uint32_t attempts, uint32_t error,
                                 uint32_t after)
{
    m_failures.push_back(Failure{exchange, phase, attempts, error, after});
}

// Alters the transfer length written back by the next read, while the data copied stays the same.
void CSimulatedKey::ReportNextLength(uint32_t length)
{
    m_reportLength = true;
    m_reportedLength = length;
}

std::vector<Bytes> CSimulatedKey::Apdus() const
{
    std::vector<Bytes> apdus;
    for (const Exchange& e : m_exchanges)
        apdus.push_back(e.apdu);
    return apdus;
}

uint64_t CSimulatedKey::SleptMs() const
{
    uint64_t total = 0;
    for (uint32_t ms : m_sleeps)
        total += ms;
    return total;
}

// Gives one value per request, read from the four bytes at offset 16. A request whose recorded
// bytes are too short gives 0, so the positions still match m_requests.
std::vector<uint32_t> CSimulatedKey::TimeOutValues() const
{
    std::vector<uint32_t> values;
    for (const Request& r : m_requests)
        values.push_back(r.bytes.size() >= 20 ? Le32(&r.bytes[16]) : 0);
    return values;
}

// The handle is the object's own address, which CloseDevice and Control compare with. A second
// open is noted as a violation but succeeds.
keydev::DeviceHandle CSimulatedKey::OpenDevice(const wchar_t* path)
{
    if (!path || m_path != path) {
        keydev::port::SetLastErrorCode(kErrorFileNotFound);
        return keydev::NoDevice();
    }
    if (m_open)
        Violation("opened while already open");
    m_open = true;
    ++m_opens;
    return this;
}

void CSimulatedKey::CloseDevice(keydev::DeviceHandle device)
{
    if (device != this || !m_open) {
        Violation("closed a handle that is not open");
        return;
    }
    m_open = false;
    ++m_closes;
}

// Covers the first 12 bytes, which both request kinds share. The checks do not stop at the first
// mismatch, so one bad request can leave several violations.
void CSimulatedKey::CheckCommonHeader(const uint8_t* req, uint8_t cdbLength)
{
    auto expect = [this](bool ok, const std::string& what) {
        if (!ok)
            Violation(what);
    };
    expect(req[0] == 44 && req[1] == 0, "Length is not 44");
    expect(req[2] == 0, "ScsiStatus is not 0");
    expect(req[3] == 0, "PathId is not 0");
    expect(req[4] == 1, "TargetId is not 1");
    expect(req[5] == 0, "Lun is not 0");
    expect(req[6] == cdbLength, Format("CdbLength is not %lu", cdbLength));
    expect(req[7] == 24, "SenseInfoLength is not 24");
    expect(req[8] <= 1, "DataIn is neither 0 nor 1");
    expect(AllZero(req + 9, 3), "bytes 9 to 11 are not zero");
}

// Succeeds if no check added a violation, the common ones included. The caller must have made sure
// that inSize is at least 80, because the subtractions below are unsigned.
bool CSimulatedKey::CheckHeader(const uint8_t* req, uint32_t inSize, bool* dataIn)
{
    const size_t before = m_violations.size();
    auto expect = [this](bool ok, const char* what) {
        if (!ok)
            Violation(what);
    };
    CheckCommonHeader(req, 10);
    expect(Le32(req + 20) == kHeader, "DataBufferOffset is not 80");
    expect(Le32(req + 24) == 48, "SenseInfoOffset is not 48");
    if (m_blocks == SimBlocks::Framed) {
        // The read carries the length of the write before it.
        const uint8_t n = req[8] == 1 ? m_writtenLength : static_cast<uint8_t>(inSize - kHeader);
        // The seven bytes not listed are zero and are compared too. A 13-byte write must carry FA
        // 3A 0D and the read after it FA 08 0D; from 256 bytes on, just the low byte of the length
        // appears.
        const uint8_t framed[10] = {0xFA, static_cast<uint8_t>(req[8] == 1 ? 0x08 : 0x3A), n};
        expect(std::memcmp(req + 28, framed, sizeof(framed)) == 0,
               req[8] == 1 ? "the read block is not FA 08 and the written length"
                           : "the write block is not FA 3A and the written length");
    } else {
        expect(std::memcmp(req + 28, kVendorCdb, sizeof(kVendorCdb)) == 0,
               "the command block is not the vendor's");
    }
    expect(AllZero(req + 38, 6), "the command block is not followed by zeros");
    expect(AllZero(req + 44, kHeader - 44), "the sense area and padding are not zero");
    *dataIn = req[8] == 1;
    const uint32_t transfer = Le32(req + 12);
    if (*dataIn) {
        expect(transfer == kReadLength, "a read does not ask for 4160 bytes");
        expect(inSize == kHeader + kReadLength, "a read is not 4240 bytes");
        expect(AllZero(req + kHeader, inSize - kHeader), "the data area of a read is not zero");
    } else {
        if (transfer != inSize - kHeader)
            Violation(
                Format("a write of %lu bytes carries DataTransferLength %lu", inSize - kHeader, transfer));
    }
    return m_violations.size() == before;
}

// Uses up one planned failure for this attempt. With after 1 and attempts 2, the first attempt
// passes, the second and third fail, and the fourth passes. An entry that lets the attempt pass
// does not end the search, so a later entry can still fail it.
bool CSimulatedKey::TakeFailure(uint32_t exchange, Phase phase, uint32_t* error)
{
    for (Failure& f : m_failures) {
        if (f.exchange == exchange && f.phase == phase && f.left > 0) {
            if (f.passing > 0) {
                --f.passing;
                continue;
            }
            --f.left;
            *error = f.error;
            return true;
        }
    }
    return false;
}

bool CSimulatedKey::Control(keydev::DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* returned)
{
    uint8_t* req = static_cast<uint8_t*>(in);
    Request record{Bytes(), outSize, false};
    // Recorded ahead of the checks, so refused requests show up as well. One that is null or too
    // large is kept with empty bytes.
    if (req && inSize <= kLargestRequest)
        record.bytes.assign(req, req + inSize);
    m_requests.push_back(record);
    auto fail = [](uint32_t error) {
        keydev::port::SetLastErrorCode(error);
        return false;
    };
    if (device != this || !m_open) {
        Violation("a control call on a handle that is not open");
        return fail(kErrorInvalidHandle);
    }
    if (m_blocks == SimBlocks::Direct)
        return ControlDirect(code, req, inSize, out, outSize, returned);
    // A wrong code is noted and the request goes on. Mismatched buffers below end the call, since
    // the header checks would read outside them.
    if (code != kIoctl)
        Violation(Format("control code %lx is not IOCTL_SCSI_PASS_THROUGH", code));
    if (!req || in != out || inSize != outSize || !returned || inSize < kHeader || inSize > kLargestRequest) {
        Violation(Format("request buffers do not match: in %lu, out %lu bytes", inSize, outSize));
        return fail(kErrorInvalidHandle);
    }
    bool dataIn = false;
    if (!CheckHeader(req, inSize, &dataIn))
        return fail(kErrorNotReady);
    // Comes after the header check, so requests are still checked while the key fails them all.
    if (m_silentError)
        return fail(m_silentError);

    uint32_t error = 0;
    if (!dataIn) {
        // A write is numbered by the exchanges stored so far, because Write has not added its own
        // yet. A failed write adds none, so its retry has the same number.
        if (TakeFailure(static_cast<uint32_t>(m_exchanges.size()), Phase::Write, &error))
            return fail(error);
        *returned = inSize;
        m_writtenLength = static_cast<uint8_t>(inSize - kHeader);
        m_requests.back().ok = Write(Bytes(req + kHeader, req + inSize));
        return m_requests.back().ok ? true : fail(kErrorNotReady);
    }
    // Also protects the size() - 1 and back() that follow from an empty list.
    if (!m_replyPending) {
        Violation("a read with no command before it");
        return fail(kErrorNotReady);
    }
    // The reply stays pending when a read is made to fail, so the read can be tried again.
    if (TakeFailure(static_cast<uint32_t>(m_exchanges.size() - 1), Phase::Read, &error))
        return fail(error);
    m_requests.back().ok = Read(req, returned);
    return true;
}

bool CSimulatedKey::Write(const Bytes& data)
{
    Exchange e;
    e.wire = data;
    Bytes command = data;
    if (m_frames) {
        // The size test comes first, as the other tests index into the data. A 5-byte command
        // arrives as 43 00 05 and then its bytes.
        if (data.size() < 3 || data[0] != kFrameTag || data[1] != 0x00 ||
            data[2] != static_cast<uint8_t>(data.size() - 3)) {
            Violation("a write is not framed as 43 00 length command");
            return false;
        }
        command.assign(data.begin() + 3, data.end());
    }
    // The reply goes back under the session the command came in, even when the card
    // moves on to a new one with this reply.
    const Session session = m_session;
    // A command counts as wrapped when a session runs, it is whole blocks and it is not a set-up
    // command. m_nextTakenPlain overrides this for one command and is cleared whether or not it
    // made a difference.
    e.secure = !session.key.empty() && !command.empty() && command.size() % 8 == 0 &&
               !IsSetUpCommand(command) && !m_nextTakenPlain;
    m_nextTakenPlain = false;
    if (e.secure) {
        // On failure no exchange is stored, so the card does not see the command.
        if (!Unwrap(session, command, &e.apdu)) {
            Violation("a wrapped command does not unwrap");
            return false;
        }
    } else {
        e.apdu = command;
    }
    e.reply = Card(e.apdu);
    // Wrapping comes before Dress, so the length prefix counts ciphertext: 90 00 in a Des session
    // becomes 8 bytes and is announced as 8.
    e.replyWire = Dress(e.secure && !m_nextInPlain ? WrapReply(session, e.reply) : e.reply);
    m_nextInPlain = false;
    m_exchanges.push_back(e);
    m_replyPending = true;
    return true;
}

// Puts the length in front as the block kind needs: the low byte after 55 AA in frames, two bytes
// with the high one first in direct blocks. A 258-byte reply gives 02 in a frame and 01 02 in a
// direct block.
Bytes CSimulatedKey::Dress(const Bytes& reply)
{
    const uint32_t length = m_announce ? m_announcedLength : static_cast<uint32_t>(reply.size());
    m_announce = false;
    Bytes dressed;
    if (m_frames) {
        dressed = {0x55, 0xAA, static_cast<uint8_t>(length)};
    } else if (m_blocks == SimBlocks::Direct) {
        dressed = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    }
    dressed.insert(dressed.end(), reply.begin(), reply.end());
    return dressed;
}

// Like CheckHeader, for requests whose data lies elsewhere: the command block has 6 bytes, and the
// sense area starts at 44, not 48.
bool CSimulatedKey::CheckDirectHeader(const uint8_t* req, bool* dataIn)
{
    const size_t before = m_violations.size();
    auto expect = [this](bool ok, const char* what) {
        if (!ok)
            Violation(what);
    };
    CheckCommonHeader(req, 6);
    expect(Le32(req + kDirectBufferAt) != 0, "DataBuffer is null");
    expect(Le32(req + 24) == 44, "SenseInfoOffset is not 44");
    *dataIn = req[8] == 1;
    expect(req[28] == (*dataIn ? 0xF2 : 0xF1),
           *dataIn ? "a read's command block is not F2" : "a write's command block is not F1");
    expect(AllZero(req + 29, 15), "the command block is not followed by zeros");
    expect(AllZero(req + 44, kDirectRequest - 44), "the sense area is not zero");
    const uint32_t transfer = Le32(req + 12);
    expect(transfer > 0, "DataTransferLength is 0");
    // 257 is the two length bytes that Dress adds plus 255 bytes of reply.
    if (*dataIn)
        expect(transfer <= 257, "a read asks for more than the length and 255 bytes");
    return m_violations.size() == before;
}

bool CSimulatedKey::ControlDirect(uint32_t code, uint8_t* req, uint32_t inSize, void* out, uint32_t outSize,
                                  uint32_t* returned)
{
    auto fail = [](uint32_t error) {
        keydev::port::SetLastErrorCode(error);
        return false;
    };
    if (code != kIoctlDirect)
        Violation(Format("control code %lx is not IOCTL_SCSI_PASS_THROUGH_DIRECT", code));
    if (!req || req != out || inSize != kDirectRequest || outSize != kDirectRequest || !returned) {
        Violation(
            Format("a direct request is not 76 bytes in and out: in %lu, out %lu bytes", inSize, outSize));
        return fail(kErrorInvalidHandle);
    }
    // Has to come before the address is read back: the field holds 4 bytes, and a wider pointer
    // would have lost its upper half.
    if (sizeof(void*) != 4) {
        Violation("a direct request's 4-byte buffer address needs a 32-bit process");
        return fail(kErrorNotReady);
    }
    bool dataIn = false;
    if (!CheckDirectHeader(req, &dataIn))
        return fail(kErrorNotReady);
    if (m_silentError)
        return fail(m_silentError);

    uint8_t* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Le32(req + kDirectBufferAt)));
    const uint32_t transfer = Le32(req + 12);
    uint32_t error = 0;
    *returned = kDirectRequest;
    if (!dataIn) {
        if (TakeFailure(static_cast<uint32_t>(m_exchanges.size()), Phase::Write, &error))
            return fail(error);
        m_requests.back().ok = Write(Bytes(buffer, buffer + transfer));
        return m_requests.back().ok ? true : fail(kErrorNotReady);
    }
    if (!m_replyPending) {
        Violation("a read with no command before it");
        return fail(kErrorNotReady);
    }
    if (TakeFailure(static_cast<uint32_t>(m_exchanges.size() - 1), Phase::Read, &error))
        return fail(error);
    // Checked before the copy, since the reply overwrites the buffer.
    if (!AllZero(buffer, transfer))
        Violation("the reply buffer of a read is not zero");
    const Bytes& wire = m_exchanges.back().replyWire;
    // A reply longer than the buffer is cut to the requested length, and the header then reports
    // the cut length unless a test has set another.
    const uint32_t n = std::min<uint32_t>(transfer, static_cast<uint32_t>(wire.size()));
    if (n)
        std::memcpy(buffer, wire.data(), n);
    PutLe32(req + 12, m_reportLength ? m_reportedLength : n);
    m_reportLength = false;
    m_requests.back().ok = true;
    return true;
}

bool CSimulatedKey::Read(uint8_t* req, uint32_t* returned)
{
    const Bytes& wire = m_exchanges.back().replyWire;
    uint32_t n = static_cast<uint32_t>(wire.size());
    if (n > kReadLength) {
        Violation("the card answered more than one read carries");
        n = kReadLength;
    }
    if (n)
        std::memcpy(req + kHeader, wire.data(), n);
    // The header may carry a false length, while *returned counts the bytes really copied.
    const uint32_t reported = m_reportLength ? m_reportedLength : n;
    m_reportLength = false;
    PutLe32(req + 12, reported);
    *returned = kHeader + n;
    // Each reply can be read once; another read without a new command is a violation.
    m_replyPending = false;
    return true;
}

Bytes CSimulatedKey::Card(const Bytes& apdu)
{
    const bool getResponse =
        apdu.size() == 5 && apdu[0] == 0x00 && apdu[1] == 0xC0 && apdu[2] == 0 && apdu[3] == 0;
    // With nothing left to fetch, GET RESPONSE is treated like any other command. Otherwise it
    // must ask for exactly the announced count, or for 0x80 after 61 00. A wrong length is noted
    // and served all the same.
    if (getResponse && !m_rest.empty()) {
        const uint32_t expected = m_announced ? m_announced : 0x80;
        if (apdu[4] != expected)
            Violation(
                Format("GET RESPONSE asks for %lu bytes where %lu were to be asked for", apdu[4], expected));
        // A length byte of 0 asks for 256 bytes.
        const Bytes part = NextPart(apdu[4] ? apdu[4] : 256);
        SessionIfAnswerOut();
        return part;
    }
    // Any other command drops the unread rest and the waiting session, so a set-up abandoned
    // halfway starts nothing.
    m_rest.clear();
    m_pending = Session();
    if (!m_setUp.command.empty() && apdu == m_setUp.command) {
        ++m_setUpAnswers;
        // Split must run before SessionIfAnswerOut, because it fills m_rest. An answer that fits
        // in one part switches the session at once, but Write still wraps it under the session it
        // copied earlier.
        const Bytes first = Split(m_setUp.answer);
        m_pending = m_setUp.session;
        SessionIfAnswerOut();
        return first;
    }
    return Split(m_applet ? m_applet(apdu) : BuiltIn(apdu));
}

// Stands in when no applet is set: one fixed command gets 90 00, 00 84 00 00 gets the requested
// number of bytes and 90 00, and the rest get 6D 00.
Bytes CSimulatedKey::BuiltIn(const Bytes& apdu)
{
    const Bytes reset = {0x57, 0x52, 0x53, 0x54, 0x00};
    if (apdu == reset)
        return {0x90, 0x00};
    if (apdu.size() == 5 && apdu[0] == 0x00 && apdu[1] == 0x84 && apdu[2] == 0 && apdu[3] == 0) {
        const uint32_t n = apdu[4] ? apdu[4] : 256;
        Bytes reply;
        // The counter runs on between calls, so consecutive challenges differ.
        for (uint32_t i = 0; i < n; ++i)
            reply.push_back(static_cast<uint8_t>(0xC0 + m_challengeCounter++));
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    }
    return {0x6D, 0x00};
}

// Holds back what exceeds m_firstPart, but just for replies ending in 90 00; others go out whole.
// With m_firstPart 16, a reply of 128 bytes and 90 00 becomes 16 bytes and 61 70, with 112 bytes
// left in m_rest.
Bytes CSimulatedKey::Split(const Bytes& reply)
{
    const size_t n = reply.size();
    if (n < 2 || reply[n - 2] != 0x90 || reply[n - 1] != 0x00 || n - 2 <= m_firstPart)
        return reply;
    Bytes first(reply.begin(), reply.begin() + m_firstPart);
    m_rest.assign(reply.begin() + m_firstPart, reply.end() - 2);
    // One status byte cannot hold 256 or more, so 0 stands for that.
    m_announced = m_rest.size() >= 256 ? 0 : static_cast<uint32_t>(m_rest.size());
    first.push_back(0x61);
    first.push_back(static_cast<uint8_t>(m_announced));
    return first;
}

// Sends up to le bytes of the rest and then either the new remainder or the 90 00 that Split took
// off. With 300 bytes left and le 128, the part ends in 61 AC for the remaining 172.
Bytes CSimulatedKey::NextPart(uint32_t le)
{
    const size_t n = std::min<size_t>(le, m_rest.size());
    Bytes part(m_rest.begin(), m_rest.begin() + n);
    m_rest.erase(m_rest.begin(), m_rest.begin() + n);
    if (m_rest.empty()) {
        part.push_back(0x90);
        part.push_back(0x00);
    } else {
        m_announced = m_rest.size() >= 256 ? 0 : static_cast<uint32_t>(m_rest.size());
        part.push_back(0x61);
        part.push_back(static_cast<uint8_t>(m_announced));
    }
    return part;
}
