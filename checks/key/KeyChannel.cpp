/*
 * Sends APDU commands to a key through SCSI pass-through requests and returns the reply data and
 * status word. SendApdu encodes a command and hands it to SendRawApdu, which splits the status
 * word off what ScsiExchange gathered over one or more calls of ExchangeOnce. Each such exchange
 * is a write phase followed by a read phase, both built in the one m_request buffer, so a channel
 * can run only one exchange at a time. The device must be open first; OpenCdromSession then
 * fetches a session key, after which commands are padded and encrypted and replies decrypted until
 * EndSession.
 */
#include "checks/key/KeyChannel.h"

#include <ntddscsi.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// The channel uses the single-block DES calls; they are deprecated in OpenSSL 3 but
// are exactly what one 8-byte block under a changing key needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "checks/key/KeyCdromIo.h"
#include "checks/state/Edition.h"
#include "framework/String.h"

namespace {

// The request as the table of the pass-through header gives it (a 32-bit build).
static_assert(sizeof(SCSI_PASS_THROUGH) == 44, "pass-through header");
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12, "pass-through header");
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16, "pass-through header");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20, "pass-through header");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24, "pass-through header");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28, "pass-through header");

// Layout of m_request: the 44-byte header, sense data in bytes 48 to 71, and the transferred data
// from byte 80 on.
const uint32_t kSenseOffset = 48;
const uint8_t kSenseLength = 24;
const uint32_t kDataOffset = 80;
static_assert(kDataOffset + kKeyReplyReadSize <= kKeyRequestSize, "the read fits the request");

// The key maker's vendor command block, the same in both phases: 0xFF, "VOLSK", 0, 0, 0, 0x55.
const uint8_t kVendorCdb[10] = {0xFF, 'V', 'O', 'L', 'S', 'K', 0x00, 0x00, 0x00, 0x55};

// A phase that fails every time waits four times between its five attempts: 800 ms in all for a
// write and 40 ms for a read, on top of the time the calls take.
const int kPhaseAttempts = 5;
const DWORD kWriteRetryWaitMs = 200;
const DWORD kReadRetryWaitMs = 10;
const uint32_t kFrameBlock = 64;
// Also the size of the RSA modulus that the raw operation works with.
const uint32_t kGetKeyAnswerSize = 128;

// Exactly 2 * nSize hex digits; false otherwise (the bytes are then all zero).
bool BytesFromHex(const char* pszHex, uint8_t* pOut, size_t nSize)
{
    std::memset(pOut, 0, nSize);
    if (std::strlen(pszHex) != 2 * nSize)
        return false;
    for (size_t i = 0; i < nSize; ++i) {
        const int hi = HexDigitValue(pszHex[2 * i]), lo = HexDigitValue(pszHex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            std::memset(pOut, 0, nSize);
            return false;
        }
        // The first digit is the high half: "4B" gives 4 << 4 | 11, which is 0x4B.
        pOut[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// An unusable edition value leaves an all-zero key, with which every set-up fails.
CSessionPublicKey EditionSessionPublicKey()
{
    CSessionPublicKey key;
    if (!BytesFromHex(EDITION_SESSION_KEY_MODULUS, key.modulus, sizeof(key.modulus)) ||
        !BytesFromHex(EDITION_SESSION_KEY_EXPONENT, key.exponent, sizeof(key.exponent)))
        std::memset(&key, 0, sizeof(key));
    return key;
}

// Null selects the edition's key. The pointer is not owned, so a key set here must stay alive
// while channels may use it.
std::atomic<const CSessionPublicKey*> g_pSessionPublicKey{nullptr};

// These deleters let unique_ptr release the OpenSSL objects on each early return of RawRsaPublic.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// The raw RSA public-key operation without padding on a 128-byte big-endian number below
// the modulus; the result is 128 bytes, left-filled with zeros.
bool RawRsaPublic(const CSessionPublicKey& key, const uint8_t in[kGetKeyAnswerSize],
                  uint8_t out[kGetKeyAnswerSize])
{
    std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(key.modulus, sizeof(key.modulus), nullptr));
    std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(key.exponent, sizeof(key.exponent), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || BN_is_zero(n.get()) || BN_is_zero(e.get()))
        return false;
    // The builder refers to the two numbers without copying them until OSSL_PARAM_BLD_to_param
    // runs, so n and e must live at least that long.
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1)
        return false;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    // Encryption without padding is plain m^e mod n, the same arithmetic that undoes a private-key
    // operation. OpenSSL refuses an input that is not below the modulus, and the call then fails.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
        return false;
    size_t outLen = kGetKeyAnswerSize;
    if (EVP_PKEY_encrypt(ctx.get(), out, &outLen, in, kGetKeyAnswerSize) != 1)
        return false;
    return outLen == kGetKeyAnswerSize;
}

// Put together byte by byte, so the pointer needs no alignment: 00 02 00 00 reads as 512.
uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Width of an encoded Lc or Le: absent, one byte, or three bytes.
uint32_t LengthFieldSize(uint32_t n)
{
    return n == 0 ? 0 : n <= 255 ? 1 : 3;
}

// Writes the width that LengthFieldSize counts, high byte first, and returns the position after
// it: 200 becomes C8, 300 becomes 00 01 2C, and 0 writes nothing. The two functions must change
// together, or the size check in EncodeApdu no longer matches what is written.
uint8_t* PutLengthField(uint8_t* p, uint32_t n)
{
    if (n == 0)
        return p;
    if (n <= 255) {
        *p++ = static_cast<uint8_t>(n);
        return p;
    }
    *p++ = static_cast<uint8_t>(n >> 16);
    *p++ = static_cast<uint8_t>(n >> 8);
    *p++ = static_cast<uint8_t>(n);
    return p;
}

} // namespace

// On entry *pnLength is the capacity of pOut; it becomes the encoded length on success only.
// Returns 0, or 1 for null pointers, an Lc that differs from the data size, a length over 24 bits
// or a buffer that is too small.
int EncodeApdu(const KeyApdu& apdu, uint8_t* pOut, uint32_t* pnLength)
{
    if (!pOut || !pnLength)
        return 1;
    const uint32_t capacity = *pnLength;
    // Clearing the buffer also supplies the fifth byte of a bare header, which no later line
    // writes.
    std::memset(pOut, 0, capacity);
    // Three length bytes carry 24 bits; a larger length would be sent truncated.
    if (apdu.Lc != apdu.data.size() || apdu.Lc > 0xFFFFFF || apdu.Le > 0xFFFFFF)
        return 1;
    // With Lc 300 and Le 4 this is 4 + 3 + 300 + 1 = 308 bytes.
    uint64_t need = 4 + LengthFieldSize(apdu.Lc) + static_cast<uint64_t>(apdu.Lc) + LengthFieldSize(apdu.Le);
    if (need < 5)
        need = 5; // a bare header gets a fifth byte 0x00
    if (need > capacity)
        return 1;
    uint8_t* p = pOut;
    *p++ = static_cast<uint8_t>(apdu.CLA);
    *p++ = static_cast<uint8_t>(apdu.INS);
    *p++ = static_cast<uint8_t>(apdu.P1);
    *p++ = static_cast<uint8_t>(apdu.P2);
    p = PutLengthField(p, apdu.Lc);
    if (apdu.Lc) {
        std::memcpy(p, apdu.data.data(), apdu.Lc);
        p += apdu.Lc;
    }
    PutLengthField(p, apdu.Le);
    *pnLength = static_cast<uint32_t>(need);
    return 0;
}

// A key that was set wins over the edition's. The edition's hex texts are decoded once, at the
// first call that finds no set key, and the result is kept for the rest of the run.
const CSessionPublicKey& SessionPublicKey()
{
    if (const CSessionPublicKey* p = g_pSessionPublicKey.load())
        return *p;
    static const CSessionPublicKey s_edition = EditionSessionPublicKey();
    return s_edition;
}

const CSessionPublicKey* SetSessionPublicKey(const CSessionPublicKey* pKey)
{
    return g_pSessionPublicKey.exchange(pKey);
}

CKeyChannel::~CKeyChannel()
{
    Close();
    EndSession();
}

// Closes a device that is still open, but leaves the session state as it was. Both
// INVALID_HANDLE_VALUE and null count as a failed open.
bool CKeyChannel::Open(const char* pszPath)
{
    Close();
    m_hKeyDevice = KeyCdromIo().Open(pszPath);
    return m_hKeyDevice != INVALID_HANDLE_VALUE && m_hKeyDevice != nullptr;
}

// Resetting the handle makes a second call do nothing. The session key stays in place; only
// EndSession wipes it.
void CKeyChannel::Close()
{
    if (m_hKeyDevice != INVALID_HANDLE_VALUE && m_hKeyDevice != nullptr)
        KeyCdromIo().Close(m_hKeyDevice);
    m_hKeyDevice = INVALID_HANDLE_VALUE;
}

// Takes a copy of exactly 8 bytes; wiping the source is left to the caller.
void CKeyChannel::StartSession(const uint8_t key[8])
{
    std::memcpy(m_sessionKey, key, sizeof(m_sessionKey));
    m_bSessionOn = true;
}

void CKeyChannel::EndSession()
{
    m_bSessionOn = false;
    // SecureZeroMemory is used because a plain memset of memory that is not read again may be
    // optimised away.
    SecureZeroMemory(m_sessionKey, sizeof(m_sessionKey));
}

// Each 8-byte block has a DES key of its own: the first uses the session key, and each later one
// the previous cipher block XORed with the session key. Both directions take the key from the
// cipher text, so decryption rebuilds the same sequence. Bytes past the last whole block are
// neither read nor written: of 20 bytes, 16 are processed.
void CKeyChannel::ChainFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength, bool bEncrypt) const
{
    DES_cblock key;
    std::memcpy(key, m_sessionKey, sizeof(key));
    DES_key_schedule schedule;
    for (uint32_t i = 0; i + 8 <= nLength; i += 8) {
        // Copied first: in and out may be the same, and the cipher block gives the next key.
        DES_cblock in, out;
        std::memcpy(in, pIn + i, sizeof(in));
        DES_set_key_unchecked(&key, &schedule); // parity is neither checked nor adjusted
        DES_ecb_encrypt(&in, &out, &schedule, bEncrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(pOut + i, out, sizeof(out));
        const uint8_t* cipher = bEncrypt ? out : in;
        // A cipher byte 0x5A with a session key byte 0x0F gives 0x55 as the next key byte.
        for (int j = 0; j < 8; ++j)
            key[j] = cipher[j] ^ m_sessionKey[j];
        // Only the plain text side is wiped; the cipher text goes over the wire anyway.
        SecureZeroMemory(bEncrypt ? in : out, sizeof(in));
    }
    SecureZeroMemory(&schedule, sizeof(schedule));
    SecureZeroMemory(key, sizeof(key));
}

void CKeyChannel::EncryptFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength) const
{
    ChainFrames(pIn, pOut, nLength, true);
}

void CKeyChannel::DecryptFrames(const uint8_t* pIn, uint8_t* pOut, uint32_t nLength) const
{
    ChainFrames(pIn, pOut, nLength, false);
}

// Returns 1 on success and 0 when the result does not fit, leaving *pnOutLength alone then.
// Without a session the bytes are passed through unpadded. In a session they are filled up to a
// multiple of 64: 5 bytes become 64, and 64 become 128, since the marker needs room even after a
// full block.
int CKeyChannel::PadAndEncrypt(const uint8_t* pData, uint32_t nLength, uint8_t* pOut, uint32_t nCapacity,
                               uint32_t* pnOutLength) const
{
    if (!m_bSessionOn) {
        if (nLength > nCapacity)
            return 0;
        std::memmove(pOut, pData, nLength);
        *pnOutLength = nLength;
        return 1;
    }
    // 1 to 64 bytes are always added.
    const uint64_t framed = static_cast<uint64_t>(nLength) + (kFrameBlock - nLength % kFrameBlock);
    if (framed > nCapacity)
        return 0;
    std::memmove(pOut, pData, nLength);
    pOut[nLength] = 0x80;
    // For a length such as 63 the marker is already the last byte and this clears nothing.
    std::memset(pOut + nLength + 1, 0, static_cast<size_t>(framed - nLength - 1));
    EncryptFrames(pOut, pOut, static_cast<uint32_t>(framed));
    *pnOutLength = static_cast<uint32_t>(framed);
    return 1;
}

// pOut must have room for nCount bytes, which ExchangeOnce checks beforehand. Returns 0 when
// memory runs out or no padding marker is found; an empty reply during a session fails in this way
// too.
int CKeyChannel::DecryptAndUnpad(const uint8_t* pIn, uint32_t nCount, uint8_t* pOut,
                                 uint32_t* pnOutLength) const
{
    if (!m_bSessionOn || nCount % 8 != 0) {
        // A short plain reply (an error status) is read as it came, even in a session.
        std::memmove(pOut, pIn, nCount);
        *pnOutLength = nCount;
        return 1;
    }
    // Decrypting into a separate buffer leaves pOut untouched when the padding turns out to be
    // missing.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[nCount ? nCount : 1]);
    if (!work)
        return 0;
    DecryptFrames(pIn, work.get(), nCount);
    uint32_t end = nCount;
    // The marker is the last non-zero byte, so data that itself ends in 00 or 80 survives: 90 00
    // 80 00 00 00 00 00 stops with end at 3 and yields the two bytes 90 00.
    while (end > 0 && work[end - 1] == 0x00)
        --end;
    const bool padded = end > 0 && work[end - 1] == 0x80;
    if (padded) {
        std::memcpy(pOut, work.get(), end - 1);
        *pnOutLength = end - 1;
    }
    SecureZeroMemory(work.get(), nCount);
    return padded ? 1 : 0;
}

// Builds the complete request afresh. nLength must already be bounded by the caller, because the
// data starts 80 bytes into m_request and no check is made here.
void CKeyChannel::FillRequest(bool bRead, const uint8_t* pData, uint32_t nLength, DWORD dwTimeoutMs)
{
    std::memset(m_request, 0, sizeof(m_request));
    auto* spt = reinterpret_cast<SCSI_PASS_THROUGH*>(m_request);
    spt->Length = sizeof(SCSI_PASS_THROUGH);
    spt->TargetId = 1;
    spt->CdbLength = sizeof(kVendorCdb);
    spt->SenseInfoLength = kSenseLength;
    spt->DataIn = bRead ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    spt->DataTransferLength = nLength;
    spt->TimeOutValue = dwTimeoutMs / 1000; // seconds
    spt->DataBufferOffset = kDataOffset;
    spt->SenseInfoOffset = kSenseOffset;
    std::memcpy(spt->Cdb, kVendorCdb, sizeof(kVendorCdb));
    if (!bRead)
        std::memcpy(m_request + kDataOffset, pData, nLength);
}

// Returns 0, or the Win32 error of the last attempt, which is never 0. A read passes null for
// pData, since FillRequest copies data for writes only.
uint32_t CKeyChannel::RunPhase(bool bRead, const uint8_t* pData, uint32_t nLength, DWORD dwTimeoutMs)
{
    CKeyCdromIo& io = KeyCdromIo();
    const DWORD size = kDataOffset + nLength;
    for (int attempt = 1;; ++attempt) {
        // The same buffer serves as input and output, so an earlier attempt may have changed it;
        // it is rebuilt before each try.
        FillRequest(bRead, pData, nLength, dwTimeoutMs);
        DWORD returned = 0;
        if (io.Control(m_hKeyDevice, IOCTL_SCSI_PASS_THROUGH, m_request, size, m_request, size, &returned))
            return 0;
        // Fetched before the wait, because later calls can replace the thread's last error.
        const DWORD error = io.LastError();
        if (attempt == kPhaseAttempts) {
            // A failure whose last error is 0 must still read as one.
            return error ? error : ERROR_GEN_FAILURE;
        }
        io.Sleep(bRead ? kReadRetryWaitMs : kWriteRetryWaitMs);
    }
}

// Returns 0, a KEYCH code or a Win32 error from a phase. *pnReplyLength is set on success and for
// KEYCH_BUFFER_TOO_SMALL; other failures leave it alone.
uint32_t CKeyChannel::ExchangeOnce(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply,
                                   uint32_t nCapacity, uint32_t* pnReplyLength, DWORD dwTimeoutMs)
{
    uint8_t framed[kKeyFramingSize];
    uint32_t framedLength = 0;
    // One write phase carries the whole command; a longer one is refused.
    if (!PadAndEncrypt(pCommand, nLength, framed, sizeof(framed), &framedLength) ||
        framedLength > kKeyMaxFramedSize)
        return KEYCH_DATA_LEN_RANGE;
    uint32_t result = RunPhase(false, framed, framedLength, dwTimeoutMs);
    if (result)
        return result;
    result = RunPhase(true, nullptr, kKeyReplyReadSize, dwTimeoutMs);
    if (result)
        return result;

    // The driver puts the number of bytes really transferred in place of the requested length, and
    // this is the only source for the size of the reply.
    const uint32_t length = ReadLe32(m_request + offsetof(SCSI_PASS_THROUGH, DataTransferLength));
    // The driver cannot have read more than was asked: a longer length is a device
    // fault, and nothing is copied.
    if (length > kKeyReplyReadSize)
        return KEYCH_DEVICE_ERROR;
    // The comparison uses the length as received, still encrypted and padded, so in a session the
    // caller needs more room than the plain reply takes.
    if (nCapacity < length) {
        *pnReplyLength = length;
        return KEYCH_BUFFER_TOO_SMALL;
    }
    uint8_t work[kKeyReplyReadSize];
    std::memcpy(work, m_request + kDataOffset, length);
    uint32_t produced = 0;
    if (!DecryptAndUnpad(work, length, pReply, &produced))
        return KEYCH_GENERAL_ERROR;
    *pnReplyLength = produced;
    return 0;
}

// *pnReplyLength is the capacity on entry. On success it is the length of all data plus the final
// two status bytes; if the first reply does not fit, it is the length that reply needs.
uint32_t CKeyChannel::ScsiExchange(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply,
                                   uint32_t* pnReplyLength, DWORD dwTimeoutMs)
{
    if (!pReply || !pnReplyLength || (!pCommand && nLength))
        return KEYCH_ARGUMENTS_BAD;
    const uint32_t capacity = *pnReplyLength;
    uint32_t length = 0;
    const uint32_t result = ExchangeOnce(pCommand, nLength, pReply, capacity, &length, dwTimeoutMs);
    if (result) {
        if (result == KEYCH_BUFFER_TOO_SMALL)
            *pnReplyLength = length;
        return result;
    }
    // 61xx: more data waits. Each GET RESPONSE reply goes over the 61 xx bytes, so the
    // data of all rounds stand one after the other, followed by the last status word.
    for (uint32_t rounds = 0; length >= 2 && pReply[length - 2] == 0x61; ++rounds) {
        if (rounds == kKeyMaxContinuations)
            return KEYCH_DEVICE_ERROR; // a key that never stops answering 61xx
        const uint8_t sw2 = pReply[length - 1];
        // Status 6110 asks for 16 bytes. A second byte of zero names no amount, so 128 are asked
        // for.
        const uint8_t getResponse[5] = {0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(sw2 ? sw2 : 0x80)};
        // With AA BB 61 02 in the buffer, 2 bytes are kept; a next reply CC DD 90 00 lands on the
        // 61 and leaves AA BB CC DD 90 00, length 6.
        const uint32_t kept = length - 2;
        uint32_t more = 0;
        // Each round may use only the room left behind the kept data. A failure here, even for
        // lack of room, is reported as a device error, since part of the reply has already been
        // taken.
        if (ExchangeOnce(getResponse, sizeof(getResponse), pReply + kept, capacity - kept, &more,
                         kKeyExchangeTimeoutMs))
            return KEYCH_DEVICE_ERROR;
        length = kept + more;
    }
    *pnReplyLength = length;
    return 0;
}

// Returns the key's status word, or an SW_ code of the channel when there is none to pass on. A
// null pnReplyLength drops the data; a null pReply with a length pointer reports just the size.
uint16_t CKeyChannel::SendRawApdu(const uint8_t* pCommand, uint32_t nLength, uint8_t* pReply,
                                  uint32_t* pnReplyLength, DWORD dwTimeoutMs)
{
    // A local buffer takes the framing and status bytes, so the caller's buffer needs room for the
    // data alone.
    uint8_t reply[kKeyRawReplySize];
    uint32_t length = sizeof(reply);
    if (ScsiExchange(pCommand, nLength, reply, &length, dwTimeoutMs) != 0 || length < 2)
        return SW_EXCHANGE_FAILED;
    const uint16_t sw = static_cast<uint16_t>(reply[length - 2] << 8 | reply[length - 1]);
    const uint32_t dataLength = length - 2;
    if (pnReplyLength) {
        // The key's own status word is not returned in this case; the caller gets the size needed
        // instead.
        if (pReply && *pnReplyLength < dataLength) {
            *pnReplyLength = dataLength;
            return SW_REPLY_TOO_LONG;
        }
        if (pReply)
            std::memcpy(pReply, reply, dataLength);
        *pnReplyLength = dataLength;
    }
    return sw;
}

// A command that EncodeApdu refuses for any reason comes back as SW_APDU_TOO_LONG, with nothing
// sent.
uint16_t CKeyChannel::SendApdu(const KeyApdu& apdu, uint8_t* pReply, uint32_t* pnReplyLength)
{
    uint8_t encoded[kKeyEncodeSize];
    uint32_t length = sizeof(encoded);
    if (EncodeApdu(apdu, encoded, &length) != 0)
        return SW_APDU_TOO_LONG;
    return SendRawApdu(encoded, length, pReply, pnReplyLength, kKeyExchangeTimeoutMs);
}

// Returns 0 both for an encrypted session and for a key that works in plain, so the result alone
// does not tell which is in force. On any other outcome the session stays off.
uint32_t CKeyChannel::OpenCdromSession()
{
    EndSession(); // GET KEY itself runs in plain
    uint8_t answer[kGetKeyAnswerSize];
    uint32_t length = sizeof(answer);
    const uint16_t sw = SendApdu(KeyApdu(0x00, 0x47, 0x47, 0x4B, 0x80), answer, &length);
    if (sw == 0x6D00)
        return 0; // the key does not know GET KEY: a plain session
    uint32_t result = KEYCH_DEVICE_ERROR;
    uint8_t block[kGetKeyAnswerSize];
    // The answer must fill all 128 bytes, because RawRsaPublic reads that many whatever length
    // arrived.
    if (sw == 0x9000 && length == kGetKeyAnswerSize && RawRsaPublic(SessionPublicKey(), answer, block)) {
        StartSession(block); // the session key is the first 8 bytes
        result = 0;
    }
    SecureZeroMemory(block, sizeof(block));
    SecureZeroMemory(answer, sizeof(answer));
    return result;
}

// Returns 0 only when the key answers 0x9000, otherwise -1. When the device cannot be opened,
// signature is left untouched.
int ReadKeySignatureViaCdrom(const char* pszPath, uint8_t signature[4])
{
    CKeyChannel channel;
    if (!channel.Open(pszPath))
        return -1;
    channel.OpenCdromSession(); // without a session the key answers in plain
    // Filled before the exchange, so bytes the key does not deliver read as 0xFF.
    std::memset(signature, 0xFF, 4);
    // The capacity for data alone; a longer answer gives SW_REPLY_TOO_LONG and thus -1.
    uint32_t length = 4;
    const uint16_t sw = channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 0x04), signature, &length);
    channel.Close();
    channel.EndSession();
    return sw == 0x9000 ? 0 : -1;
}
