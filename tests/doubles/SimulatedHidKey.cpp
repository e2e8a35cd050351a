/*
 * Simulates a USB HID key behind the library's port of Windows HID calls, with handles, overlapped
 * transfers and a clock that moves without real waiting. A report that is written or set as a
 * feature goes through TakeReport to a parser for its format, which collects chunks in m_incoming
 * until the command is whole. Command then unwraps it if a session asks for that, gets the card's
 * reply, and Answer cuts the reply into reports queued for later reads or feature requests. No
 * thread runs: a pending transfer makes progress only when the caller waits for it. Misuse of
 * handles, records or the wire format is noted as a violation, mostly without stopping the
 * exchange.
 */
#include "doubles/SimulatedHidKey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>

// The low-level DES calls are deprecated in OpenSSL 3 but still the plainest way to run
// one block under one key, which the key chain needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "doubles/SimulatedKey.h"
#include "keydev/Port.h"

using keydev::DeviceHandle;
using keydev::HidAccess;
using keydev::HidRecord;
using keydev::HidShare;
using keydev::HidWait;

namespace {

// The wire format, written out here on its own rather than taken from the library.
const uint32_t kReport = 65;
// What 65 bytes leave after the report id and six header bytes: 65 - 1 - 6 = 58. Sealed reports
// have a header of the same size.
const uint32_t kChunkA = 58;
// Here the header has four one-byte fields: 65 - 1 - 4 = 60.
const uint32_t kChunkC = 60;
const Bytes kGetKey = {0x00, 0x47, 0x47, 0x4B, 0x80};

// Windows error codes, which Fail stores as the last error for the caller to read.
const uint32_t kErrorFileNotFound = 2;
const uint32_t kErrorAccessDenied = 5;
const uint32_t kErrorInvalidHandle = 6;
const uint32_t kErrorGenFailure = 31;
const uint32_t kErrorSharingViolation = 32;
const uint32_t kErrorInvalidParameter = 87;
const uint32_t kErrorOperationAborted = 995;
const uint32_t kErrorIoIncomplete = 996;
const uint32_t kErrorIoPending = 997;

uint32_t Be16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Keeps the low 16 bits only.
void PutBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// True for n = 0, so a report filled by its chunk passes the zero-tail checks.
bool AllZero(const uint8_t* p, uint32_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Both values reach snprintf as unsigned long, so a format may use %lu or %lx and nothing
// narrower; values it does not name are ignored. Text is cut at 159 characters.
std::string Format(const char* format, unsigned long a = 0, unsigned long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

// Ignores case, as Windows does with device paths.
bool SameText(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

void DesBlock(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_key_schedule schedule;
    // The unchecked call skips the parity and weak-key tests, which chain keys, being XORs of
    // ciphertext and key, would not generally pass.
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock block;
    std::memcpy(block, in, 8);
    DES_cblock result;
    DES_ecb_encrypt(&block, &result, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, result, 8);
}

// A report A whose header and zero tail hold together (ciphertext never does).
bool LooksLikeReportA(const uint8_t* r)
{
    const uint32_t total = Be16(r + 1);
    const uint32_t offset = Be16(r + 3);
    const uint32_t len = Be16(r + 5);
    // The order of the conditions matters: len is bounded before kChunkA - len is computed, which
    // would otherwise wrap round. GET KEY passes with total 5, offset 0, length 5 and 53 zero
    // bytes.
    return total > 0 && len <= kChunkA && offset + len <= total && AllZero(r + 7 + len, kChunkA - len);
}

} // namespace

const wchar_t CSimulatedHidKey::kDefaultPath[] =
    L"\\\\?\\hid#vid_fff1&pid_0003#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Runs DES block by block: the first under the key itself, each later one under the previous
// ciphertext block XORed with that same original key. The key needs 8 bytes. Only whole blocks are
// processed, so of 20 input bytes the last 4 come out as zero.
Bytes SimChain(const Bytes& key, const Bytes& in, bool encrypt)
{
    Bytes out(in.size());
    uint8_t k[8];
    std::memcpy(k, key.data(), 8);
    for (size_t off = 0; off + 8 <= in.size(); off += 8) {
        DesBlock(encrypt, k, &in[off], &out[off]);
        // The ciphertext is the output when encrypting and the input when decrypting; taking it
        // from the right side gives both directions the same sequence of keys.
        const uint8_t* cipher = encrypt ? &out[off] : &in[off];
        for (int i = 0; i < 8; ++i)
            k[i] = cipher[i] ^ key[i];
    }
    return out;
}

CSimulatedHidKey::CSimulatedHidKey(SimHidWire wire, const std::wstring& path, uint16_t vendorId,
                                   uint16_t productId)
    : m_wire(wire), m_path(path), m_vendorId(vendorId), m_productId(productId)
{
}

CSimulatedHidKey::~CSimulatedHidKey() = default;

void CSimulatedHidKey::AnswerGetKey(const CTestRsaKey& card, const Bytes& sessionKey, SimHidSession kind)
{
    // The session key leads the block; a first byte below 0x80 keeps the block below
    // every 1024-bit modulus.
    if (sessionKey.empty() || sessionKey[0] >= 0x80)
        Violation("a test session key must start below 0x80");
    // The filler depends on the index alone, so the same key gives the same block each time.
    Bytes block(128);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>((i * 0x9E3779B1u) >> 24);
    std::copy(sessionKey.begin(), sessionKey.end(), block.begin());
    m_getKeyAnswer = card.PrivateRaw(block);
    m_getKeyAnswer.push_back(0x90);
    m_getKeyAnswer.push_back(0x00);
    // Prepared but not begun: Command starts the session after the answer to GET KEY has been
    // encoded.
    m_getKeySession = kind;
    m_getKeySessionKey = sessionKey;
}

// With Reports each 64-byte report body is sealed; with Apdu whole commands and replies are
// wrapped before being cut into chunks. Replies already queued keep their old encoding.
void CSimulatedHidKey::StartSession(const Bytes& key, SimHidSession kind)
{
    m_session = kind;
    m_sessionKey = key;
}

// Clears the records a test inspects, not the key's state: queued replies, session and open
// handles stay. m_opens also runs on, so planned open failures keep counting from the first open.
void CSimulatedHidKey::ForgetTraffic()
{
    m_writes.clear();
    m_featuresSet.clear();
    m_apdus.clear();
    m_blocks.clear();
    m_reads = 0;
    m_cancels = 0;
}

uint32_t CSimulatedHidKey::OpenHandles() const
{
    return static_cast<uint32_t>(
        std::count_if(m_handles.begin(), m_handles.end(), [](const Handle& h) { return h.open; }));
}

uint32_t CSimulatedHidKey::LiveRecords() const
{
    return static_cast<uint32_t>(m_records.size());
}

// Describes the open handles in the order they were opened, for instance "read shared overlapped
// 64 buffers". The buffer count appears only once it has been set.
std::vector<std::string> CSimulatedHidKey::HandleModes() const
{
    std::vector<std::string> modes;
    for (const Handle& h : m_handles) {
        if (!h.open)
            continue;
        std::string m = h.access == HidAccess::Read    ? "read"
                        : h.access == HidAccess::Write ? "write"
                                                       : "read-write";
        m += h.share == HidShare::None ? " exclusive" : " shared";
        if (h.overlapped)
            m += " overlapped";
        if (h.inputBuffers)
            m += " " + std::to_string(h.inputBuffers) + " buffers";
        modes.push_back(m);
    }
    return modes;
}

std::vector<uint32_t> CSimulatedHidKey::SleepLengths() const
{
    return m_sleepLengths;
}

void CSimulatedHidKey::Sleep(uint32_t ms)
{
    // Keeps the distinct lengths sorted: sleeps of 20, 5 and 20 leave 5 and 20.
    const auto at = std::lower_bound(m_sleepLengths.begin(), m_sleepLengths.end(), ms);
    if (at == m_sleepLengths.end() || *at != ms)
        m_sleepLengths.insert(at, ms);
    Advance(ms);
}

// Only the simulated clock moves, here and when a wait times out, so long timeouts cost a test
// nothing.
void CSimulatedHidKey::Advance(uint32_t ms)
{
    m_now += ms;
    m_elapsed += ms;
}

// Returns false so that a call can set the error and leave in one statement.
bool CSimulatedHidKey::Fail(uint32_t error)
{
    keydev::port::SetLastErrorCode(error);
    return false;
}

DeviceHandle CSimulatedHidKey::Open(const wchar_t* path, HidAccess access, HidShare share, bool overlapped)
{
    // Counts failed attempts as well, so a planned failure names the attempt by its place among
    // all opens, from 0.
    const uint32_t index = m_opens++;
    m_openedPaths.push_back(path ? path : L"");
    for (const OpenFailure& f : m_failOpens) {
        if (f.index == index) {
            Fail(f.error);
            return keydev::NoDevice();
        }
    }
    if (!path || !SameText(path, m_path)) {
        Fail(kErrorFileNotFound);
        return keydev::NoDevice();
    }
    // An exclusive handle on either side blocks the second open: an exclusive request fails while
    // a shared handle is open, and the other way round.
    for (const Handle& h : m_handles) {
        if (h.open && (h.share == HidShare::None || share == HidShare::None)) {
            Fail(kErrorSharingViolation);
            return keydev::NoDevice();
        }
    }
    m_handles.push_back(Handle{access, share, overlapped, true, 0});
    // The element's address is the handle, so the container must not move its elements as it
    // grows. Closed entries stay in it, so an old handle cannot match a new one.
    return &m_handles.back();
}

DeviceHandle CSimulatedHidKey::OpenDevice(const wchar_t* path)
{
    return Open(path, HidAccess::ReadWrite, HidShare::ReadWrite, false);
}

DeviceHandle CSimulatedHidKey::OpenHid(const wchar_t* path, HidAccess access, HidShare share, bool overlapped)
{
    return Open(path, access, share, overlapped);
}

// Compares addresses without reading through the given pointer, so a stale or foreign handle can
// be passed. Sets no last error; that is left to the caller.
CSimulatedHidKey::Handle* CSimulatedHidKey::Live(DeviceHandle device, const char* call)
{
    for (Handle& h : m_handles) {
        if (&h == device && h.open)
            return &h;
    }
    Violation(std::string(call) + " on a handle that is not open");
    return nullptr;
}

// Also a pure address comparison; each record is allocated on its own, so its address does not
// change while others come and go.
CSimulatedHidKey::Record* CSimulatedHidKey::RecordOf(HidRecord record, const char* call)
{
    for (const auto& r : m_records) {
        if (r.get() == record)
            return r.get();
    }
    Violation(std::string(call) + " with a record that was never made or is freed");
    return nullptr;
}

void CSimulatedHidKey::CloseDevice(DeviceHandle device)
{
    Handle* h = Live(device, "CloseHandle");
    if (!h)
        return;
    for (const auto& r : m_records) {
        if (r->handle == h && r->state == State::Pending)
            Violation("a handle closed while a transfer on it goes on");
    }
    // Marked, not removed: later use is then recognised as use of a closed handle, and records
    // that point to this entry stay valid.
    h->open = false;
}

bool CSimulatedHidKey::Control(DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*)
{
    Violation("a device control call on a HID key");
    return Fail(kErrorInvalidParameter);
}

// The starting state counts: a record made signalled satisfies WaitRecord even before a transfer
// has used it.
HidRecord CSimulatedHidKey::NewRecord(bool signalled)
{
    m_records.emplace_back(new Record());
    m_records.back()->signalled = signalled;
    return m_records.back().get();
}

void CSimulatedHidKey::FreeRecord(HidRecord record)
{
    Record* r = RecordOf(record, "FreeRecord");
    if (!r)
        return;
    if (r->state == State::Pending)
        Violation("a record freed while its transfer goes on");
    m_records.erase(std::find_if(m_records.begin(), m_records.end(),
                                 [r](const std::unique_ptr<Record>& p) { return p.get() == r; }));
}

// Checks handle, access, record and size in that order, then logs the report, and only then
// applies planned failures. A write that fails by plan is therefore still in m_writes.
bool CSimulatedHidKey::WriteReport(DeviceHandle device, const uint8_t* report, uint32_t size,
                                   HidRecord record, uint32_t* written)
{
    *written = 0;
    Handle* h = Live(device, "WriteFile");
    if (!h)
        return Fail(kErrorInvalidHandle);
    if (h->access == HidAccess::Read) {
        Violation("a write on a handle opened for reading only");
        return Fail(kErrorAccessDenied);
    }
    if (m_wire == SimHidWire::Feature)
        Violation("an output report to a key that takes feature reports");
    // A plain handle may write without a record; an overlapped one must bring a known record, or
    // the write is refused below.
    Record* r = record ? RecordOf(record, "WriteFile") : nullptr;
    if (h->overlapped && !r) {
        Violation("a write on an overlapped handle without a record");
        return Fail(kErrorInvalidParameter);
    }
    if (r && r->state != State::Idle)
        Violation("a record used again before its last transfer was collected");
    if (size != kReport || !report) {
        Violation(Format("a report of %lu bytes written", size));
        return Fail(kErrorInvalidParameter);
    }
    const Bytes bytes(report, report + size);
    m_writes.push_back(bytes);
    // Works once: cleared before returning, so the next write goes through.
    if (m_failWrite) {
        const uint32_t e = m_failWrite;
        m_failWrite = 0;
        return Fail(e);
    }
    if (m_hangWrites || m_pendWrites) {
        // Without a record there is nothing to wait on later, so the call fails where a real one
        // would block, and the test can end.
        if (!r) {
            Violation("a synchronous write to a key that never takes it waits for ever");
            return Fail(kErrorGenFailure);
        }
        *r = Record{false, State::Pending, false, h, nullptr, 0, bytes, 0, false, 0};
        // Pending means accepted: the report is kept in the record and reaches the card in
        // WaitRecord, not now.
        return Fail(kErrorIoPending);
    }
    TakeReport(bytes, m_wire == SimHidWire::ReportC ? Mode::C : Mode::A);
    // Even a transfer that ends at once occupies its record until TransferResult collects it;
    // using the record before that is a violation.
    if (r)
        *r = Record{true, State::Ended, false, h, nullptr, 0, Bytes(), size, true, 0};
    *written = size;
    return true;
}

// Hands over whole reports only and returns their byte count. A 200-byte buffer has room for 200 /
// 65 = 3, further limited by m_reportsPerRead; one below 65 bytes gets nothing.
uint32_t CSimulatedHidKey::Deliver(uint8_t* buffer, uint32_t size)
{
    uint32_t n = 0;
    const uint32_t room = std::min(size / kReport, m_reportsPerRead);
    while (n < room && !m_input.empty()) {
        std::memcpy(buffer + n * kReport, m_input.front().data(), kReport);
        m_input.pop_front();
        ++n;
    }
    // A busy key does not stay quiet: it fills an empty queue's read with one "nothing yet"
    // report, sealed if the session seals reports.
    if (n == 0 && room > 0 && m_silence == Silence::Busy) {
        const Bytes nothing = NothingYet(m_session == SimHidSession::Reports ? Mode::B : Mode::A);
        std::memcpy(buffer, nothing.data(), kReport);
        n = 1;
    }
    return n * kReport;
}

// Writes into the buffer given when the read began, so that buffer must live until the transfer
// has ended.
void CSimulatedHidKey::EndRead(Record& r)
{
    r.bytes = Deliver(r.buffer, r.size);
    r.ok = true;
    r.state = State::Ended;
    r.signalled = true;
}

bool CSimulatedHidKey::ReadReports(DeviceHandle device, uint8_t* buffer, uint32_t size, HidRecord record,
                                   uint32_t* read)
{
    *read = 0;
    ++m_reads;
    Handle* h = Live(device, "ReadFile");
    if (!h)
        return Fail(kErrorInvalidHandle);
    if (h->access == HidAccess::Write) {
        Violation("a read on a handle opened for writing only");
        return Fail(kErrorAccessDenied);
    }
    Record* r = record ? RecordOf(record, "ReadFile") : nullptr;
    if (h->overlapped && !r) {
        Violation("a read on an overlapped handle without a record");
        return Fail(kErrorInvalidParameter);
    }
    if (r && r->state != State::Idle)
        Violation("a record used again before its last transfer was collected");
    if (m_failRead) {
        const uint32_t e = m_failRead;
        m_failRead = 0;
        return Fail(e);
    }
    const bool ready = !m_input.empty() || m_silence == Silence::Busy;
    // m_pendReads makes a read pend even though data is ready, which exercises the caller's
    // waiting path.
    if (ready && !m_pendReads) {
        const uint32_t n = Deliver(buffer, size);
        if (r)
            *r = Record{true, State::Ended, true, h, buffer, size, Bytes(), n, true, 0};
        *read = n;
        return true;
    }
    // Fails instead of blocking, as no other thread could ever bring data.
    if (!r) {
        Violation("a synchronous read of a key with nothing to send waits for ever");
        return Fail(kErrorGenFailure);
    }
    *r = Record{false, State::Pending, true, h, buffer, size, Bytes(), 0, false, 0};
    return Fail(kErrorIoPending);
}

HidWait CSimulatedHidKey::WaitRecord(HidRecord record, uint32_t ms)
{
    Record* r = RecordOf(record, "WaitForSingleObject");
    if (!r)
        return HidWait::Failed;
    // Pending transfers finish here: a read once there is something to deliver, a write unless
    // writes are set to hang.
    if (r->state == State::Pending) {
        if (r->read && (!m_input.empty() || m_silence == Silence::Busy)) {
            EndRead(*r);
        } else if (!r->read && !m_hangWrites) {
            // The card sees the report only now, so its reply cannot be queued before the first
            // wait on the write.
            TakeReport(r->report, m_wire == SimHidWire::ReportC ? Mode::C : Mode::A);
            r->bytes = kReport;
            r->ok = true;
            r->state = State::Ended;
            r->signalled = true;
        }
    }
    // Waiting does not reset the signal; it stays until the record starts another transfer that
    // pends.
    if (r->signalled)
        return HidWait::Signalled;
    // The full timeout passes on the simulated clock, as nothing can arrive in the middle of a
    // wait.
    Advance(ms);
    return HidWait::TimedOut;
}

// Ends pending transfers on this handle as aborted and signals them, but their records must still
// be collected. A cancelled write never reaches the card, and input already queued stays for the
// next read.
bool CSimulatedHidKey::CancelTransfers(DeviceHandle device)
{
    Handle* h = Live(device, "CancelIo");
    if (!h)
        return Fail(kErrorInvalidHandle);
    ++m_cancels;
    for (const auto& r : m_records) {
        if (r->handle == h && r->state == State::Pending) {
            r->state = State::Ended;
            r->ok = false;
            r->error = kErrorOperationAborted;
            r->bytes = 0;
            r->signalled = true;
        }
    }
    return true;
}

bool CSimulatedHidKey::TransferResult(DeviceHandle device, HidRecord record, bool wait, uint32_t* bytes)
{
    *bytes = 0;
    Handle* h = Live(device, "GetOverlappedResult");
    Record* r = RecordOf(record, "GetOverlappedResult");
    if (!h || !r)
        return Fail(kErrorInvalidParameter);
    if (r->handle != h)
        Violation("the result of a transfer asked on another handle");
    // Without wait the transfer stays pending and can be asked for again. With wait, one
    // zero-length wait gives it the chance to finish; if it does not, it never would.
    if (r->state == State::Pending) {
        if (!wait)
            return Fail(kErrorIoIncomplete);
        if (WaitRecord(record, 0) != HidWait::Signalled) {
            Violation("a wait for a transfer that never ends");
            return Fail(kErrorOperationAborted);
        }
    }
    if (r->state == State::Idle) {
        Violation("the result of no transfer asked for");
        return Fail(kErrorInvalidParameter);
    }
    // Collecting the result is what frees the record for its next transfer, whether this one
    // succeeded or not.
    r->state = State::Idle;
    *bytes = r->bytes;
    return r->ok ? true : Fail(r->error);
}

bool CSimulatedHidKey::FlushQueue(DeviceHandle device)
{
    if (!Live(device, "HidD_FlushQueue"))
        return Fail(kErrorInvalidHandle);
    // Drops replies waiting for ReadReports; those queued for feature requests are kept apart and
    // stay.
    m_input.clear();
    return true;
}

bool CSimulatedHidKey::SetNumInputBuffers(DeviceHandle device, uint32_t count)
{
    Handle* h = Live(device, "HidD_SetNumInputBuffers");
    if (!h)
        return Fail(kErrorInvalidHandle);
    if (m_failInputBuffers)
        return Fail(kErrorInvalidParameter);
    h->inputBuffers = count;
    return true;
}

bool CSimulatedHidKey::GetFeature(DeviceHandle device, uint8_t* report, uint32_t size)
{
    if (!Live(device, "HidD_GetFeature"))
        return Fail(kErrorInvalidHandle);
    if (m_wire != SimHidWire::Feature)
        Violation("a feature request to a key that takes output reports");
    ++m_featureRequests;
    if (size != kReport || !report || report[0] != 0) {
        Violation("a feature request that is not 65 bytes for report id 0");
        return Fail(kErrorInvalidParameter);
    }
    if (m_failFeatures)
        return Fail(kErrorGenFailure);
    // With nothing queued the request still succeeds and returns an all-zero report, which the
    // caller has to recognise as "not ready" and ask again.
    Bytes answer = NothingYet(Mode::Feature);
    if (!m_features.empty()) {
        answer = m_features.front();
        m_features.pop_front();
    }
    std::memcpy(report, answer.data(), kReport);
    return true;
}

bool CSimulatedHidKey::SetFeature(DeviceHandle device, const uint8_t* report, uint32_t size)
{
    if (!Live(device, "HidD_SetFeature"))
        return Fail(kErrorInvalidHandle);
    if (m_wire != SimHidWire::Feature)
        Violation("a feature report to a key that takes output reports");
    if (size != kReport || !report) {
        Violation(Format("a feature report of %lu bytes", size));
        return Fail(kErrorInvalidParameter);
    }
    const Bytes bytes(report, report + size);
    // Logged before the planned failure, so a test can see a report the card never acted on.
    m_featuresSet.push_back(bytes);
    if (m_failFeatures)
        return Fail(kErrorGenFailure);
    TakeReport(bytes, Mode::Feature);
    return true;
}

bool CSimulatedHidKey::GetAttributes(DeviceHandle device, keydev::HidAttributes* attributes)
{
    if (!Live(device, "HidD_GetAttributes"))
        return Fail(kErrorInvalidHandle);
    *attributes = keydev::HidAttributes{m_vendorId, m_productId, 0x0100};
    return true;
}

bool CSimulatedHidKey::HidGuid(keydev::DeviceGuid* guid)
{
    // GUID_DEVINTERFACE_HID
    *guid = keydev::DeviceGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    return true;
}

void CSimulatedHidKey::TakeReport(const Bytes& report, Mode mode)
{
    if (report[0] != 0)
        Violation(Format("report id %lu", report[0]));
    // Report C is fixed by the wire. On the A wire a sealing session still admits plain reports,
    // told apart by their header and zero tail. Feature reports are always read as plain.
    if (mode == Mode::C) {
        TakeChunkC(report.data());
    } else if (mode == Mode::A && m_session == SimHidSession::Reports && !LooksLikeReportA(report.data())) {
        TakeBlockB(report.data());
    } else {
        TakeChunkA(report.data(), mode);
    }
}

void CSimulatedHidKey::TakeChunkA(const uint8_t* r, Mode mode)
{
    const uint32_t total = Be16(r + 1);
    const uint32_t offset = Be16(r + 3);
    const uint32_t len = Be16(r + 5);
    // The first chunk fixes the total that later chunks are held against.
    if (!m_incoming.active)
        m_incoming = Incoming{Bytes(), total, 0, 0x80, true};
    if (total != m_incoming.total)
        Violation(Format("a chunk with total %lu in a command of %lu bytes", total, m_incoming.total));
    if (offset != m_incoming.next)
        Violation(Format("a chunk at offset %lu where %lu was due", offset, m_incoming.next));
    // The inner min keeps the subtraction from wrapping when the offset lies past the end. A
    // command of 130 bytes is due as 58, 58 and 14 bytes at offsets 0, 58 and 116.
    const uint32_t due = std::min(kChunkA, m_incoming.total - std::min(m_incoming.total, offset));
    if (len != due || len == 0)
        Violation(Format("a chunk of %lu bytes where %lu were due", len, due));
    // Bounds what is copied to the report, whatever length the header states.
    const uint32_t n = std::min(len, kChunkA);
    if (!AllZero(r + 7 + n, kChunkA - n))
        Violation("report A: the bytes after the chunk are not zero");
    m_incoming.data.insert(m_incoming.data.end(), r + 7, r + 7 + n);
    m_incoming.next = offset + n;
    // An empty chunk also closes the command, since it could never bring it nearer its end.
    if (m_incoming.next >= m_incoming.total || n == 0) {
        m_incoming.active = false;
        Command(m_incoming.data, mode);
    }
}

// The 64 bytes after the report id are opened to total, offset, a filler byte, a one-byte length
// and 58 bytes of data. The chain starts afresh from the session key in each report, so a block
// can be opened without its predecessors.
void CSimulatedHidKey::TakeBlockB(const uint8_t* r)
{
    Block block{Bytes(r + 1, r + kReport), Bytes()};
    block.plain = SimChain(m_sessionKey, block.sealed, false);
    // Keeps the sealed and the opened form, before any check, so that a test can examine a faulty
    // block too.
    m_blocks.push_back(block);
    const uint8_t* p = block.plain.data();
    const uint32_t total = Be16(p);
    const uint32_t offset = Be16(p + 2);
    const uint32_t len = p[5];
    if (p[4] >= 100)
        Violation(Format("report B: filler byte %lu is not below 100", p[4]));
    if (!m_incoming.active)
        m_incoming = Incoming{Bytes(), total, 0, 0x80, true};
    if (total != m_incoming.total)
        Violation(Format("a block with total %lu in a command of %lu bytes", total, m_incoming.total));
    if (offset != m_incoming.next)
        Violation(Format("a block at offset %lu where %lu was due", offset, m_incoming.next));
    const uint32_t due = std::min(kChunkA, m_incoming.total - std::min(m_incoming.total, offset));
    if (len != due || len == 0)
        Violation(Format("a block chunk of %lu bytes where %lu were due", len, due));
    const uint32_t n = std::min(len, kChunkA);
    if (!AllZero(p + 6 + n, kChunkA - n))
        Violation("report B: the bytes after the chunk are not zero");
    m_incoming.data.insert(m_incoming.data.end(), p + 6, p + 6 + n);
    m_incoming.next = offset + n;
    if (m_incoming.next >= m_incoming.total || n == 0) {
        m_incoming.active = false;
        Command(m_incoming.data, Mode::B);
    }
}

// Total, index and length are single bytes, so a command has at most 255 bytes. The third field
// counts chunks, not bytes.
void CSimulatedHidKey::TakeChunkC(const uint8_t* r)
{
    const uint8_t flag = r[1];
    const uint32_t total = r[2];
    const uint32_t index = r[3];
    const uint32_t len = r[4];
    if (!m_incoming.active) {
        m_incoming = Incoming{Bytes(), total, 0, 0x80, true};
        // Bytes 5 and 6 are the first two of the command. For these three openings the chunks
        // before the last carry flag 0x00; for other commands all carry 0x80.
        const bool chained =
            total > 2 && ((r[5] == 0x84 && (r[6] == 0x20 || r[6] == 0x22)) || (r[5] == 0xE0 && r[6] == 0x20));
        m_incoming.flag = chained ? 0x00 : 0x80;
    }
    if (total != m_incoming.total)
        Violation(Format("a C chunk with total %lu in a command of %lu bytes", total, m_incoming.total));
    if (index != m_incoming.next)
        Violation(Format("C chunk index %lu where %lu was due", index, m_incoming.next));
    // The byte position comes from the data collected so far, because the chunk index does not
    // give it.
    const uint32_t received = static_cast<uint32_t>(m_incoming.data.size());
    const uint32_t due = std::min(kChunkC, m_incoming.total - std::min(m_incoming.total, received));
    if (len != due || len == 0)
        Violation(Format("a C chunk of %lu bytes where %lu were due", len, due));
    const uint32_t n = std::min(len, kChunkC);
    // The last chunk is due with 0x80 in either case: 150 bytes opening with 84 20 come as 60, 60
    // and 30 bytes flagged 00, 00 and 80.
    const bool last = received + n >= m_incoming.total;
    const uint8_t flagDue = last ? 0x80 : m_incoming.flag;
    if (flag != flagDue)
        Violation(Format("C chunk flag %02lx where %02lx was due", flag, flagDue));
    if (!AllZero(r + 5 + n, kChunkC - n))
        Violation("report C: the bytes after the chunk are not zero");
    m_incoming.data.insert(m_incoming.data.end(), r + 5, r + 5 + n);
    ++m_incoming.next;
    if (last || n == 0) {
        m_incoming.active = false;
        Command(m_incoming.data, Mode::C);
    }
}

void CSimulatedHidKey::Command(const Bytes& command, Mode mode)
{
    Bytes apdu = command;
    // Only an Apdu session wraps here, recognised by a length that is a multiple of 8; under a
    // Reports session the chunks were already opened in TakeBlockB.
    const bool wrapped =
        m_session == SimHidSession::Apdu && !command.empty() && command.size() % 8 == 0 && command != kGetKey;
    if (wrapped && !SimUnwrap(m_sessionKey, command, &apdu))
        Violation("a wrapped command does not unwrap");
    m_apdus.push_back(apdu);
    Bytes reply = Card(apdu);
    if (wrapped)
        reply = SimWrap(m_sessionKey, reply);
    // Must precede StartSession below: the answer that carries the key is encoded under the old
    // state, and the new session applies from the next command.
    Answer(reply, mode);
    if (apdu == kGetKey && !m_getKeyAnswer.empty())
        StartSession(m_getKeySessionKey, m_getKeySession);
}

Bytes CSimulatedHidKey::Card(const Bytes& apdu)
{
    // The prepared answer takes precedence over the applet, which otherwise gets GET KEY like any
    // other command.
    if (apdu == kGetKey && !m_getKeyAnswer.empty())
        return m_getKeyAnswer;
    return m_applet ? m_applet(apdu) : Bytes{0x6D, 0x00};
}

void CSimulatedHidKey::Answer(const Bytes& reply, Mode mode)
{
    // Silence swallows the reply only; the command has been logged and the applet has run.
    if (m_silence != Silence::None)
        return;
    const uint32_t room = mode == Mode::C ? kChunkC : kChunkA;
    const uint32_t total = static_cast<uint32_t>(reply.size());
    std::vector<SimChunk> chunks;
    // An empty reply is still announced by one empty chunk in format C, while the other formats
    // queue no chunk for it.
    if (reply.empty() && mode == Mode::C)
        chunks.push_back(SimChunk{0, 0, 0, Bytes()});
    // The position field is a byte offset, or a chunk index in format C. A 130-byte reply becomes
    // 58, 58 and 14 bytes at 0, 58 and 116, or 60, 60 and 10 bytes with indexes 0, 1 and 2.
    for (uint32_t off = 0, index = 0; off < total; off += room, ++index) {
        const uint32_t len = std::min(room, total - off);
        chunks.push_back(SimChunk{total, mode == Mode::C ? index : off, len,
                                  Bytes(reply.begin() + off, reply.begin() + off + len)});
    }
    // The hook alters one reply. It is moved out and cleared before it runs, so it may install a
    // successor for the next one.
    if (m_shape) {
        auto shape = m_shape;
        m_shape = nullptr;
        shape(chunks);
    }
    std::deque<Bytes>& queue = mode == Mode::Feature ? m_features : m_input;
    // Queued ahead of the chunks, so the reader has to skip this many empty reports before each
    // reply.
    for (uint32_t i = 0; i < m_busyReports; ++i)
        queue.push_back(NothingYet(mode));
    for (const SimChunk& chunk : chunks)
        queue.push_back(Encode(chunk, mode));
}

// Writes the header as the chunk states it, even where a hook made it disagree with the data; only
// the copied data is limited to the room in the report.
Bytes CSimulatedHidKey::Encode(const SimChunk& c, Mode mode)
{
    Bytes r(kReport, 0);
    switch (mode) {
    case Mode::A:
    case Mode::Feature:
        PutBe16(&r[1], c.total);
        PutBe16(&r[3], c.offset);
        PutBe16(&r[5], c.length);
        std::copy(c.data.begin(), c.data.begin() + std::min<size_t>(c.data.size(), kChunkA), r.begin() + 7);
        break;
    case Mode::B: {
        Bytes block(64, 0);
        PutBe16(&block[0], c.total);
        PutBe16(&block[2], c.offset);
        // The remainder keeps the filler below 100, the limit TakeBlockB checks for, and makes it
        // vary: after 17 comes 17 * 31 + 17 = 544, so 44.
        m_filler = (m_filler * 31 + 17) % 100;
        block[4] = static_cast<uint8_t>(m_filler);
        block[5] = static_cast<uint8_t>(c.length);
        std::copy(c.data.begin(), c.data.begin() + std::min<size_t>(c.data.size(), kChunkA),
                  block.begin() + 6);
        const Bytes sealed = SimChain(m_sessionKey, block, true);
        std::copy(sealed.begin(), sealed.end(), r.begin() + 1);
        break;
    }
    case Mode::C:
        // Replies carry 0x80 in each chunk; the 0x00 flag is used for commands only.
        r[1] = 0x80;
        r[2] = static_cast<uint8_t>(c.total);
        r[3] = static_cast<uint8_t>(c.offset);
        r[4] = static_cast<uint8_t>(c.length);
        std::copy(c.data.begin(), c.data.begin() + std::min<size_t>(c.data.size(), kChunkC), r.begin() + 5);
        break;
    }
    return r;
}

Bytes CSimulatedHidKey::NothingYet(Mode mode)
{
    // A sealed report cannot simply be zeros, as they would decrypt to noise. A zero header is
    // sealed instead, and the changing filler makes successive ones differ.
    if (mode == Mode::B)
        return Encode(SimChunk{0, 0, 0, Bytes()}, Mode::B);
    return Bytes(kReport, 0);
}
