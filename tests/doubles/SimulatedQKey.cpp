/*
 * Plays the device end of a pass-through exchange in memory: a write call hands over a command,
 * and the next read call collects the reply prepared for it. Control checks and logs the request,
 * TakeCommand strips the session frame if there is one, Answer works out the plain reply, and
 * TakeCommand frames that again and parks it in m_pendingReply. The tail of a split reply waits in
 * m_restData until GET RESPONSE drains it. Most wrong requests are noted as faults and still
 * answered. One mutex guards the logs and protocol state; the private helpers run with it already
 * held.
 */
#include "doubles/SimulatedQKey.h"

#include <algorithm>
#include <cstring>
#include <memory>

#define OPENSSL_SUPPRESS_DEPRECATED // single-block DES under a key that changes per block
#include <openssl/bn.h>
#include <openssl/des.h>

#include "support/Hex.h"

using testing_support::FromHex;

namespace {

// The key's own 1024-bit pair, made with the openssl tool for these tests.
const char kModulus[] =
    "C948FF6037E2103B7B3A52E4A3DDC455DAAF4766C9798A378DDD8BC941A6672B3ED043D312F231A63973828A250124BA"
    "3F960CD01994C3C0CADE0E220DC2066BC9817CABAED1BB0B4D678C0B32DF702A93F80AF7A2ABF7247D27692B1F9FF6F2"
    "907D3187404838F5D8BAF04F46272335D930702F5CA07421E6C2F08D12C491AF";
const char kPrivateExponent[] =
    "468545BBBF387BB96B3E0EE6BE26A76FF0F3320FE80CA6093AB1E114BCE48106DCB5F8DD4DA8FF0E1ED8C26685FA7594"
    "AF4C71E6C2DFA509B9C9BCA7DFAC17B531D7EC434591BB010FF6BFE4B20CDB661F5F5EEBFC7B7F38DB78EAF57004F516"
    "B630640BEF1C456E3DCAC8C53C7BA3545FEE45F6639EB64910E9E73A82384761";
const char kPublicExponent[] = "00010001";

const DWORD kPassThrough = 0x4D004;
const uint8_t kCdb[16] = {0xFF, 'V', 'O', 'L', 'S', 'K', 0x00, 0x00, 0x00, 0x55, 0, 0, 0, 0, 0, 0};
const uint8_t kGetKey[5] = {0x00, 0x47, 0x47, 0x4B, 0x80};

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would run into
    // the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> Sw(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// Key-chained single DES, as the key does it: K(1) = session key, K(i+1) = C(i) XOR
// session key, in both directions.
std::vector<uint8_t> Chain(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, bool bEncrypt)
{
    // Input is taken in whole 8-byte blocks; a shorter tail would stay zero here. The callers pass
    // multiples of 8.
    std::vector<uint8_t> out(in.size());
    DES_cblock k;
    std::copy(key.begin(), key.begin() + 8, k);
    for (size_t i = 0; i + 8 <= in.size(); i += 8) {
        DES_key_schedule ks;
        // A chained key is cipher bytes XOR session key, so its parity is arbitrary and it may
        // even be a weak key. The checking variant could refuse it.
        DES_set_key_unchecked(&k, &ks);
        DES_cblock block, result;
        std::copy(in.begin() + i, in.begin() + i + 8, block);
        DES_ecb_encrypt(&block, &result, &ks, bEncrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::copy(result, result + 8, out.begin() + i);
        // The next key comes from the ciphertext in both directions: the output when encrypting,
        // the input when decrypting. That is why the result gets a buffer of its own.
        const uint8_t* cipher = bEncrypt ? result : block;
        for (int j = 0; j < 8; ++j)
            k[j] = cipher[j] ^ key[j];
    }
    return out;
}

} // namespace

const CSessionPublicKey& CSimulatedQKey::PublicKey()
{
    // Built on the first call and shared afterwards. The copies take their length from the decoded
    // hex, so the constants must match the sizes of the two arrays.
    static const CSessionPublicKey s_key = [] {
        CSessionPublicKey key;
        const auto n = FromHex(kModulus);
        const auto e = FromHex(kPublicExponent);
        std::copy(n.begin(), n.end(), key.modulus);
        std::copy(e.begin(), e.end(), key.exponent);
        return key;
    }();
    return s_key;
}

CSimulatedQKey::CSimulatedQKey()
{
    // The returned value goes back in the destructor, so doubles whose lifetimes overlap must be
    // destroyed in reverse order of construction.
    m_previous = SetKeyCdromIo(this);
}

CSimulatedQKey::~CSimulatedQKey()
{
    SetKeyCdromIo(m_previous);
}

std::vector<CSimulatedQKey::CRequest> CSimulatedQKey::Requests() const
{
    // Returned as a copy made under the lock, so a test can read it while another thread is inside
    // a control call.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

std::vector<std::vector<uint8_t>> CSimulatedQKey::Commands() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_commands;
}

std::vector<DWORD> CSimulatedQKey::Sleeps() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sleeps;
}

std::vector<std::string> CSimulatedQKey::Opened() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_opened;
}

std::vector<std::string> CSimulatedQKey::Faults() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_faults;
}

size_t CSimulatedQKey::ControlCalls() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.size();
}

int CSimulatedQKey::OpenHandles() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_openHandles.size());
}

bool CSimulatedQKey::SessionOn() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bSessionOn;
}

void CSimulatedQKey::Fault(const std::string& what)
{
    // Takes no lock itself: the callers hold m_lock, and locking a std::mutex twice on one thread
    // is not allowed.
    m_faults.push_back(what);
}

HANDLE CSimulatedQKey::Open(const char* pszPath)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const std::string path = pszPath ? pszPath : "";
    // Logged before the refusal below, so failed attempts show up in Opened too. A null path is
    // logged as an empty string.
    m_opened.push_back(path);
    if (unopenable.count(path)) {
        m_lastError = openError;
        return INVALID_HANDLE_VALUE;
    }
    // Handles are just a rising counter and are not reused, so a second close of the same one is
    // noticed.
    HANDLE h = reinterpret_cast<HANDLE>(m_nextHandle++);
    m_openHandles.insert(h);
    return h;
}

void CSimulatedQKey::Close(HANDLE hDevice)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_openHandles.erase(hDevice))
        Fault("close of a handle that is not open");
}

DWORD CSimulatedQKey::LastError()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastError;
}

void CSimulatedQKey::Sleep(DWORD dwMilliseconds)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Returns at once; a caller's retry delays are recorded without costing test time.
    m_sleeps.push_back(dwMilliseconds);
}

void CSimulatedQKey::CheckHeader(const uint8_t* p, bool bRead, DWORD nInSize, DWORD nOutSize)
{
    const uint32_t length = Le32(p + 12);
    // The offsets are those of the 32-bit SCSI_PASS_THROUGH: 28 bytes of fields and a 16-byte Cdb
    // make 44. The sense area at 48 takes 24 bytes, up to 72, and the data area starts at 80.
    if ((p[0] | p[1] << 8) != 44)
        Fault("Length");
    if (p[2] || p[3] || p[5])
        Fault("ScsiStatus, PathId or Lun");
    if (p[4] != 1)
        Fault("TargetId");
    if (p[6] != 10)
        Fault("CdbLength");
    if (p[7] != 24)
        Fault("SenseInfoLength");
    // Alignment padding between DataIn and DataTransferLength; it is zero only if the caller
    // cleared the structure.
    if (p[9] || p[10] || p[11])
        Fault("bytes 9-11");
    if (Le32(p + 16) != 10)
        Fault("TimeOutValue");
    if (Le32(p + 20) != 80)
        Fault("DataBufferOffset");
    if (Le32(p + 24) != 48)
        Fault("SenseInfoOffset");
    if (std::memcmp(p + 28, kCdb, sizeof(kCdb)) != 0)
        Fault("Cdb");
    // One fault covers the whole range, however many of its bytes are set.
    for (int i = 44; i < 80; ++i) {
        if (p[i]) {
            Fault("bytes 44-79");
            break;
        }
    }
    if (nInSize != nOutSize)
        Fault("in and out sizes differ");
    if (nInSize != 80 + length)
        Fault("in size is not 80 + DataTransferLength");
    if (bRead) {
        if (length != 4160)
            Fault("read phase DataTransferLength");
        else if (std::any_of(p + 80, p + 80 + length, [](uint8_t b) { return b != 0; }))
            Fault("read phase data area not zeroed");
    } else if (length == 0 || length > 4096) {
        Fault("write phase DataTransferLength");
    }
}

BOOL CSimulatedQKey::Control(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD nInSize, void* pOut,
                             DWORD nOutSize, DWORD* pnReturned)
{
    std::function<void()> during;
    {
        // The hook is copied under the lock but called after its release, so that it can call
        // Requests, SessionOn and the like, which take the same mutex.
        std::lock_guard<std::mutex> hold(m_lock);
        during = onControl;
    }
    if (during)
        during();

    std::lock_guard<std::mutex> hold(m_lock);
    auto* p = static_cast<uint8_t*>(pIn);
    if (!m_openHandles.count(hDevice))
        Fault("control call on a handle that is not open");
    if (dwCode != kPassThrough)
        Fault("control code");
    if (pIn != pOut)
        Fault("input and output are not the same buffer");
    // Without a full header there is nothing to parse, so this request is refused, where the
    // mismatches above are only recorded.
    if (!p || nInSize < 80) {
        Fault("request shorter than its header");
        m_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // 1 is the read phase and 0 the write phase; a larger value is a fault and is then handled as
    // a write.
    const bool bRead = p[8] == 1;
    if (p[8] > 1)
        Fault("DataIn");
    CheckHeader(p, bRead, nInSize, nOutSize);
    // The header is copied now because a read phase later overwrites its length field in the same
    // buffer.
    CRequest request{bRead, Le32(p + 12), nInSize, nOutSize, std::vector<uint8_t>(p, p + 80), {}};
    // The data stop at the end of the buffer: a declared length of 64 in a 100-byte request yields
    // 20 bytes.
    if (!bRead)
        request.data.assign(p + 80, p + std::min<DWORD>(nInSize, 80 + request.nDataTransferLength));
    m_requests.push_back(request);

    if (!bRead) {
        // A failed write is logged as a request but never reaches TakeCommand, so session and
        // pending reply stay as they were. With failWrites at 2, the third attempt gets through.
        if (failWrites > 0) {
            --failWrites;
            m_lastError = writeError;
            return FALSE;
        }
        TakeCommand(request.data.data(), static_cast<uint32_t>(request.data.size()));
        if (pnReturned)
            *pnReturned = 80;
        return TRUE;
    }
    // The pending reply is kept, so a repeated read can still collect it.
    if (failReads > 0) {
        --failReads;
        m_lastError = readError;
        return FALSE;
    }
    if (!m_bReplyPending)
        Fault("read phase without a command");
    const size_t room = nOutSize - 80;
    const size_t n = std::min(room, m_pendingReply.size());
    std::copy(m_pendingReply.begin(), m_pendingReply.begin() + n, p + 80);
    // Only the length field can be falsified; the returned count below stays true. A 2-byte reply
    // normally gives 2 here and 82 there.
    PutLe32(p + 12, reportedLength >= 0 ? static_cast<uint32_t>(reportedLength) : static_cast<uint32_t>(n));
    if (pnReturned)
        *pnReturned = static_cast<DWORD>(80 + n);
    // Each reply can be read once; another read without a new command is a fault.
    m_bReplyPending = false;
    m_pendingReply.clear();
    return TRUE;
}

void CSimulatedQKey::TakeCommand(const uint8_t* pData, uint32_t nLength)
{
    std::vector<uint8_t> command(pData, pData + nLength);
    bool bFramed = false;
    // Tested before the session check, so it works during a session as well. Five bytes are no
    // multiple of 64, so it can't be a frame.
    if (command.size() == sizeof(kGetKey) && std::equal(command.begin(), command.end(), kGetKey)) {
        m_bSessionOn = false; // GET KEY starts over, in plain
        m_bSessionStarting = false;
    } else if (m_bSessionOn) {
        // Commands turned away here or for bad padding below do not appear in Commands. An empty
        // one passes this test and fails the padding test.
        if (command.size() % 64 != 0) {
            m_pendingReply = Sw(kPlainDuringSession);
            m_bReplyPending = true;
            return;
        }
        std::vector<uint8_t> plain = Chain(sessionKey, command, false);
        size_t end = plain.size();
        // Padding is one 0x80 followed by zeros. For 00 C0 00 00 80 80 00 ..., the zeros go, end
        // is 6, and dropping a single 0x80 keeps the Le byte 80.
        while (end > 0 && plain[end - 1] == 0)
            --end;
        if (end == 0 || plain[end - 1] != 0x80) {
            m_pendingReply = Sw(kUndecryptableFrame);
            m_bReplyPending = true;
            return;
        }
        plain.resize(end - 1);
        command = plain;
        bFramed = true;
    }
    m_commands.push_back(command);
    bool bStartSession = false;
    std::vector<uint8_t> reply = Answer(command, bStartSession);
    if (bFramed) {
        // Answer has already run, so a forced status or a garbage frame replaces the reply but not
        // the command's effects, such as a drained m_restData.
        if (plainStatusInSession) {
            reply = Sw(plainStatusInSession);
        } else if (garbageFrames) {
            // Stripping the zeros from this block ends at 05 and not at 80, so the receiver finds
            // no padding mark.
            reply = Chain(sessionKey, {0x90, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, true);
        } else {
            // The mark is added even to a full block: 6 bytes become 8, and 8 become 16.
            reply.push_back(0x80);
            while (reply.size() % 8)
                reply.push_back(0x00);
            reply = Chain(sessionKey, reply, true);
        }
    }
    m_pendingReply = reply;
    m_bReplyPending = true;
    // The session starts once the whole GET KEY answer is out, GET RESPONSE rounds included.
    if (bStartSession)
        m_bSessionStarting = true;
    // With replyChunk at 100, the GET KEY answer leaves 28 bytes waiting, so the GET RESPONSE that
    // fetches them is still plain.
    if (m_bSessionStarting && m_restData.empty()) {
        m_bSessionStarting = false;
        m_bSessionOn = true;
    }
}

std::vector<uint8_t> CSimulatedQKey::GetKeyAnswer()
{
    // The 128-byte block whose first 8 bytes are the session key, raised to the
    // private exponent.
    std::vector<uint8_t> block(128, 0x5A);
    // The block must be a smaller number than the modulus, or the public operation gives back a
    // reduced value. The default key's first byte 01 against the modulus's C9 ensures that.
    std::copy(sessionKey.begin(), sessionKey.end(), block.begin());
    const auto n = FromHex(kModulus);
    const auto d = FromHex(kPrivateExponent);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* bd = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    BIGNUM* bm = BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr);
    BIGNUM* bc = BN_new();
    std::vector<uint8_t> answer(128);
    // Pads with zeros at the front, so a result that happens to be short still fills 128 bytes.
    if (!BN_mod_exp(bc, bm, bd, bn, ctx) || BN_bn2binpad(bc, answer.data(), 128) != 128)
        Fault("GET KEY answer");
    BN_free(bc);
    BN_free(bm);
    BN_free(bd);
    BN_free(bn);
    BN_CTX_free(ctx);
    return answer;
}

std::vector<uint8_t> CSimulatedQKey::NextPart(size_t nLe)
{
    size_t n = std::min(nLe, m_restData.size());
    if (replyChunk)
        n = std::min(n, replyChunk);
    std::vector<uint8_t> part(m_restData.begin(), m_restData.begin() + n);
    m_restData.erase(m_restData.begin(), m_restData.begin() + n);
    // Only the last part carries the command's own status; earlier ones say 61 and the remaining
    // count, 28 bytes left being 61 1C. More than 255 doesn't fit in the byte and is sent as 0.
    if (m_restData.empty()) {
        const auto sw = Sw(m_restStatus);
        part.insert(part.end(), sw.begin(), sw.end());
    } else {
        part.push_back(0x61);
        part.push_back(zeroLengthSw2 || m_restData.size() > 255 ? 0
                                                                : static_cast<uint8_t>(m_restData.size()));
    }
    return part;
}

std::vector<uint8_t> CSimulatedQKey::Answer(const std::vector<uint8_t>& apdu, bool& bStartSession)
{
    if (endless61)
        return {0x61, 0x00};
    if (apdu.size() != 5)
        return Sw(0x6700);
    const uint32_t header = static_cast<uint32_t>(apdu[0]) << 24 | apdu[1] << 16 | apdu[2] << 8 | apdu[3];
    const size_t le = apdu[4];

    if (header == 0x00C00000) { // GET RESPONSE
        if (m_restData.empty())
            return Sw(0x6985);
        // Recomputes what the previous 61xx announced. Le must repeat it, or be 0x80 if no length
        // was given; a wrong Le is a fault but is still used.
        const size_t announced = zeroLengthSw2 || m_restData.size() > 255 ? 0 : m_restData.size();
        if (le != (announced ? announced : 0x80))
            Fault("GET RESPONSE Le " + std::to_string(le));
        return NextPart(le);
    }

    std::vector<uint8_t> data;
    uint16_t status;
    if (header == 0x0047474B && le == 0x80) { // GET KEY
        if (!knowsGetKey)
            return Sw(0x6D00);
        data = GetKeyAnswer();
        data.resize(getKeyAnswerLength);
        status = getKeyStatus;
        // A changed status or length leaves the key in plain mode, as no usable session key was
        // handed out.
        bStartSession = status == 0x9000 && data.size() == 128;
    } else if (header == 0x80FC0200 && le == 4) { // key signature
        data = signature;
        status = signatureStatus;
    } else {
        return Sw(0x6D00);
    }

    // An accepted command drops what is left of an earlier split reply; the rejections above leave
    // it in place.
    m_restData.clear();
    if (replyChunk && data.size() > replyChunk) {
        m_restData.assign(data.begin() + replyChunk, data.end());
        m_restStatus = status;
        data.resize(replyChunk);
        data.push_back(0x61);
        data.push_back(zeroLengthSw2 || m_restData.size() > 255 ? 0
                                                                : static_cast<uint8_t>(m_restData.size()));
        return data;
    }
    const auto sw = Sw(status);
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}
